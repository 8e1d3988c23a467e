/*
 * Draws the player's awards of the current local day, then the period's puzzle and referral
 * tickets, as rows of a panel with a summary. Open rebuilds the rows before it shows the canvas;
 * while the canvas is enabled, Update rebuilds them when the store's revision differs from the one
 * last drawn. Each rebuild clears the list and makes the rows afresh from the outbox's store and
 * the session data.
 */
#include "ads/reward_ledger.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ads/award_outbox.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"

namespace pd::ads {

using session::FindLibrary;
using session::Library;

PD_REGISTER_COMPONENT(RewardLedger, "RewardLedger");

namespace {

constexpr std::string_view kList = "Content_RewardLedger";

// The offset is added before the floor, so the date is the local one: 23:30 UTC with an offset of
// 3600 falls on the next day.
std::chrono::sys_days LocalDay(platform::UtcTime t, int offset_seconds) {
  return std::chrono::floor<std::chrono::days>(t + std::chrono::seconds(offset_seconds));
}

}  // namespace

LedgerLine LedgerLineFor(const Award& award, int local_offset_seconds) {
  LedgerLine line;
  line.source = award.kind == AwardKind::kVideo ? "Video" : "Audio ad";
  // An award at 1797933600 (10:00 UTC) with an offset of 3600 reads "11:00"; seconds are cut off,
  // not rounded.
  platform::UtcTime local = award.at + std::chrono::seconds(local_offset_seconds);
  std::chrono::hh_mm_ss hms{local - std::chrono::floor<std::chrono::days>(local)};
  line.time = fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
  switch (award.state) {
    case AwardState::kPending:
      line.state = "pending";
      break;
    case AwardState::kConfirmed:
      line.state = "confirmed";
      break;
    case AwardState::kRefused:
      line.state = "not counted";
      break;
  }
  return line;
}

std::vector<LedgerLine> OtherTicketLines(const session::Player& player) {
  std::vector<LedgerLine> lines;
  const std::pair<const char*, int> puzzles[] = {{"Puzzle: Easy", player.easy},
                                                 {"Puzzle: Medium", player.medium},
                                                 {"Puzzle: Hard", player.hard}};
  for (const auto& [source, solved] : puzzles) {
    // Exactly 1 gives a row; 0 and other values are passed over.
    if (solved == 1) lines.push_back({source, "this period", "confirmed"});
  }
  if (player.Referral_Tickets > 0) {
    // One row stands for all referrals, such as "3 tickets".
    lines.push_back({"Referrals",
                     fmt::format("{} ticket{}", player.Referral_Tickets,
                                 player.Referral_Tickets == 1 ? "" : "s"),
                     "confirmed"});
  }
  return lines;
}

RewardLedger::RewardLedger() {
  Bind("Open", [this] { Open(); });
  Bind("Close", [this] { Close(); });
}

bool RewardLedger::shown() const {
  // An element without a canvas counts as not shown, so Update leaves it alone.
  return element().canvas && element().canvas->enabled;
}

void RewardLedger::Open() {
  Rebuild();
  platform::ShowCanvas(&element(), true);
}

void RewardLedger::Close() {
  platform::ShowCanvas(&element(), false);
}

void RewardLedger::Update() {
  if (!shown()) return;
  AwardOutbox* outbox = AwardOutbox::Find(engine());
  // drawn_ forces the first drawing whatever the revision is. Session data does not count here:
  // new puzzle or referral tickets appear with the next award change or Open.
  if (outbox && (!drawn_ || outbox->store().revision() != drawn_revision_)) Rebuild();
}

void RewardLedger::Rebuild() {
  platform::Engine& e = engine();
  AwardOutbox* outbox = AwardOutbox::Find(e);
  platform::Element* list = element().FindDescendant(kList);
  if (!outbox || !list) {
    if (!list) spdlog::warn("reward ledger: no list \"{}\" on its panel", kList);
    // Leaves before drawn_ is set, so a first drawing stays due and Update tries again while the
    // panel is shown.
    return;
  }
  drawn_ = true;
  drawn_revision_ = outbox->store().revision();
  for (const auto& child : list->children()) {
    if (child->name() != "blankspacer") e.Destroy(child.get());
  }
  Library* library = FindLibrary(e);
  // Without an id this is empty, which leaves out awards that name a player; the puzzle and
  // referral rows still follow.
  const std::string player = library ? library->String("id").value_or("") : "";
  platform::TimeSource& time = e.clock().source();
  platform::UtcTime now = e.clock().utc_now();
  const auto today = LocalDay(now, time.local_offset_seconds(now));
  int rows = 0, pending = 0;
  auto add_row = [&](const LedgerLine& line, AwardState state) {
    platform::Element* row = e.Instantiate("Prefabs/RewardLedgerRow", list);
    if (!row) return false;  // logged by Instantiate
    row->local_scale = platform::Vec3{1, 1, 1};
    row->local_position = platform::Vec3{0, 0, 0};
    auto texts = row->TextsInChildren();
    const std::string* values[] = {&line.source, &line.time, &line.state};
    // Texts are filled in the order the row holds them, and a row with fewer than three shows what
    // fits.
    for (size_t i = 0; i < texts.size() && i < 3; ++i) texts[i]->text = *values[i];
    if (texts.size() >= 3) {
      texts[2]->color = state == AwardState::kConfirmed ? platform::Color{76, 208, 125, 255}
                        : state == AwardState::kPending ? platform::Color{255, 184, 0, 255}
                                                        : platform::Color{154, 160, 180, 255};
    }
    // Counted once the row exists, so the summary agrees with what is on the panel.
    ++rows;
    if (state == AwardState::kPending) ++pending;
    return true;
  };
  const auto& awards = outbox->store().awards();
  // Newest first.
  for (auto it = awards.rbegin(); it != awards.rend(); ++it) {
    // The offset at the award's own time, not at now, so an award from before a clock change the
    // same day keeps the hour it was earned.
    int offset = time.local_offset_seconds(it->at);
    if (it->player != player || LocalDay(it->at, offset) != today) continue;
    // A failed row ends the loop, so a missing template is not logged again for each remaining
    // award.
    if (!add_row(LedgerLineFor(*it, offset), it->state)) break;
  }
  // The other tickets of the period, which the outbox does not carry: the
  // puzzles solved (the service graded them, so they count) and the referrals.
  for (const LedgerLine& line : OtherTicketLines(session::Data::Instance().player))
    add_row(line, AwardState::kConfirmed);
  std::string summary = rows == 0 ? std::string("No awards yet today")
                        : pending == 0
                            ? fmt::format("{} today, all confirmed", rows)
                            : fmt::format("{} today, {} waiting for the server", rows, pending);
  if (platform::Element* text = element().FindDescendant("RewardLedger_summary");
      text && text->text)
    text->text->text = summary;
}

}  // namespace pd::ads
