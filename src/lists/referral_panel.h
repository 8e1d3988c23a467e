// The referral panel ("Canvas_Referrals"): the player's name, referral figures,
// code and link, all from the last player-data load, and the link copied to the
// clipboard. The main menu owns it and forwards showReferrals (after its tab
// reset) and copy_ref_code here.
#pragma once

#include <string>
#include <string_view>

namespace pd::platform {
class Component;
}  // namespace pd::platform

namespace pd::lists {

// The referral base address followed by "/tlm-ref?r=" and the code in decimal.
std::string ReferralLink(std::string_view base_url, int ref_code);

class ReferralPanel {
 public:
  explicit ReferralPanel(const platform::Component& owner) : owner_(owner) {}

  // "Text_UserName", "referral_count", "referral_tickets" (digit grouping),
  // "referral_code", "referral_link", then "Canvas_Referrals" shown.
  void Fill() const;
  // copy_ref_code: the referral link onto the clipboard.
  void CopyLink() const;

 private:
  std::string Link() const;
  const platform::Component& owner_;
};

}  // namespace pd::lists
