/*
 * Fills the referral panel from the session's player data and copies the player's link. The shown
 * and the copied link both come from Link, so they agree as long as the code and base address
 * don't change in between.
 */
#include "lists/referral_panel.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/toast.h"
#include "session/data.h"
#include "session/number_format.h"

namespace pd::lists {

using session::Data;
using session::Player;

// The path brings its own slash, so the base should end without one: base "B" and code 42 give
// "B/tlm-ref?r=42".
std::string ReferralLink(std::string_view base_url, int ref_code) {
  return std::string(base_url) + "/tlm-ref?r=" + std::to_string(ref_code);
}

std::string ReferralPanel::Link() const {
  return ReferralLink(owner_.engine().settings().referral_base_url,
                      Data::Instance().player.Ref_Code);
}

void ReferralPanel::Fill() const {
  platform::Engine& engine = owner_.engine();
  const Player& player = Data::Instance().player;
  platform::SetText(engine, "Text_UserName", player.DisplayName);
  platform::SetText(engine, "referral_count", session::FormatN0(player.Referrals));
  platform::SetText(engine, "referral_tickets", session::FormatN0(player.Referral_Tickets));
  // Written without digit grouping, unlike the two counts above, so the code reads exactly as it
  // does in the link.
  platform::SetText(engine, "referral_code", std::to_string(player.Ref_Code));
  platform::SetText(engine, "referral_link", Link());
  platform::ShowCanvas(engine, "Canvas_Referrals", true);
}

// The link is built afresh from the session and not read back from the panel, so this doesn't
// depend on an earlier Fill.
void ReferralPanel::CopyLink() const {
  std::string link = Link();
  owner_.engine().clipboard().SetText(link);
  spdlog::info("referrals: link {} copied", link);
  platform::ShowToast(owner_.engine(), "Link copied");
}

}  // namespace pd::lists
