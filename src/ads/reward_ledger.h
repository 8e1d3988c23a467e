// The reward ledger: a small list, opened from the tickets panel, of the awards
// the signed-in player earned today on this device, each with its source, the
// local time and whether a server has confirmed it yet. It redraws itself while
// open whenever the award outbox changes, so a pending award turns confirmed in
// front of the player.
//
// A component on its panel ("Canvas_RewardLedger"); rows are instances of
// "Prefabs/RewardLedgerRow" (texts in order: source, time, state) in the panel's
// list "Content_RewardLedger".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ads/award_store.h"
#include "platform/component.h"

namespace pd::session {
struct Player;
}  // namespace pd::session

namespace pd::ads {

// The texts of one row.
struct LedgerLine {
  std::string source;  // "Audio ad", "Video"
  std::string time;    // local "HH:MM"
  std::string state;   // "pending", "confirmed", "not counted"
};
LedgerLine LedgerLineFor(const Award& award, int local_offset_seconds);
// The rows of the tickets the outbox does not carry: each puzzle solved this
// period, and the tickets from referrals.
std::vector<LedgerLine> OtherTicketLines(const session::Player& player);

class RewardLedger : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "RewardLedger";
  std::string_view type_name() const override { return kTypeName; }
  RewardLedger();

  void Update() override;

  // Fills the list and shows the panel.
  void Open();
  void Close();

 private:
  void Rebuild();
  bool shown() const;

  uint64_t drawn_revision_ = 0;
  bool drawn_ = false;
};

}  // namespace pd::ads
