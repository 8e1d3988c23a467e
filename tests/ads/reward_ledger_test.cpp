// The reward ledger: today's awards of the signed-in player, newest first, with
// their state, redrawn while open.
#include <gtest/gtest.h>

#include "ads/ads_fixture.h"
#include "ads/award_reporting.h"
#include "ads/reward_ledger.h"

namespace pd::testing {

using ads::Award;
using ads::AwardKind;
using ads::AwardState;
using ads::GrantAdvertAward;
using ads::LedgerLine;
using ads::LedgerLineFor;

namespace {

// Grants awards, drives the menu, and compares the texts and colours in the open ledger with what
// the player should see. Each grant is followed by AwardsKept() before the rows are read, and the
// server's answer comes only when a test calls award_link_->Update() or queues a web reply. Rows()
// turns the panel's children into strings in display order, so comparing vectors also checks the
// newest-first order. The LedgerLine test at the end needs no scene and calls the formatting
// function directly.
class RewardLedgerTest : public AdsTest {
 protected:
  void SetUp() override { LoadMainAndData(); }
  // The rows as "source time state".
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (auto& row : h_.engine().Find("Content_RewardLedger")->children()) {
      // Destroyed rows can still be among the children after a redraw, and the spacer is no award;
      // either would add a false row.
      if (row->destroyed() || row->name() == "blankspacer") continue;
      auto texts = row->TextsInChildren();
      // The column order is fixed as source, time, state; at() throws if a row has fewer than
      // three texts.
      out.push_back(texts.at(0)->text + " " + texts.at(1)->text + " " + texts.at(2)->text);
    }
    return out;
  }
  void Open() {
    menu_->showTickets();
    // A failed ASSERT here returns from Open() only, so the calling test would go on with the
    // panel closed.
    ASSERT_TRUE(h_.Click("Button_RewardLedger"));
    h_.RunFrame();
  }
};

TEST_F(RewardLedgerTest, ListsTodaysAwardsNewestFirstAndFollowsTheirState) {
  Open();
  EXPECT_TRUE(CanvasEnabled("Canvas_RewardLedger"));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(h_.TextOf("RewardLedger_summary"), "No awards yet today");

  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob");  // 10:00 UTC
  AwardsKept();
  // Five minutes separate the two awards, so the rows read 10:00 and 10:05 and their order can be
  // told.
  h_.time().Advance(5 * 60);
  GrantAdvertAward(h_.engine(), AwardKind::kVideo, "video");
  AwardsKept();
  // The panel stays open; the new rows must appear without opening it again.
  h_.RunFrame();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Video 10:05 pending", "Audio ad 10:00 pending"}));
  EXPECT_EQ(h_.TextOf("RewardLedger_summary"), "2 today, 2 waiting for the server");

  // One Update() answers one award: the older row turns confirmed while the video stays pending
  // and on top.
  award_link_->Update();  // the game server answers the first
  h_.RunFrames(3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Video 10:05 pending", "Audio ad 10:00 confirmed"}));

  ASSERT_TRUE(h_.Click("Button_CloseRewardLedger"));
  EXPECT_FALSE(CanvasEnabled("Canvas_RewardLedger"));
}

TEST_F(RewardLedgerTest, EachStateHasItsColour) {
  // Confirmed over the game server, refused over the web, pending on the link.
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob");
  AwardsKept();
  award_link_->Update();
  h_.RunFrames(3);
  // The flag must be set before the odeeo grant, so that this award goes over the web and meets
  // the queued refusal; it is cleared again before the video is granted.
  library_->failed_to_connect_to_server = true;
  h_.web().QueueFor("/rodorEZ_ticket.php", FakeReply::Body("limit reached"));
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "odeeo");
  AwardsKept();
  h_.RunFrames(5);
  library_->failed_to_connect_to_server = false;
  GrantAdvertAward(h_.engine(), AwardKind::kVideo, "video");
  AwardsKept();
  Open();
  struct Case {
    std::string state;
    platform::Color colour;
  } cases[] = {
      {"pending", {255, 184, 0, 255}},
      {"not counted", {154, 160, 180, 255}},
      {"confirmed", {76, 208, 125, 255}},
  };
  std::vector<platform::Element*> rows;
  for (auto& row : h_.engine().Find("Content_RewardLedger")->children()) {
    if (!row->destroyed() && row->name() != "blankspacer") rows.push_back(row.get());
  }
  // The table below is indexed by row, newest first, so the counts must match before the loop
  // runs.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].state);
    platform::TextFacet* state = rows[i]->TextsInChildren().at(2);
    EXPECT_EQ(state->text, cases[i].state);
    EXPECT_EQ(state->color, cases[i].colour);
  }
}

TEST_F(RewardLedgerTest, OnlyTodayAndOnlyThisPlayer) {
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob");
  AwardsKept();
  library_->strings["id"] = "77";
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "odeeo");
  AwardsKept();
  library_->strings["id"] = "42";
  // A whole day leaves the clock at 10:00, so the date alone separates the video from the audiomob
  // award of the same player.
  h_.time().Advance(24 * 3600);  // the next day
  GrantAdvertAward(h_.engine(), AwardKind::kVideo, "video");
  AwardsKept();
  Open();
  EXPECT_EQ(Rows(), std::vector<std::string>{"Video 10:00 pending"});
}

// The tickets of the period that no advert brought: the puzzles solved and the
// referrals are on the list too.
TEST_F(RewardLedgerTest, PuzzleAndReferralTicketsAreListedToo) {
  player().medium = 1;
  player().Referral_Tickets = 2;
  Open();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Puzzle: Medium this period confirmed",
                                              "Referrals 2 tickets confirmed"}));
  // The summary counts rows, not tickets: one puzzle and two referral tickets make two rows.
  EXPECT_EQ(h_.TextOf("RewardLedger_summary"), "2 today, all confirmed");
}

TEST(LedgerLine, SaysWhatTheServerMadeOfIt) {
  struct Case {
    AwardKind kind;
    AwardState state;
    int offset_s;
    const char* expected;
  } cases[] = {
      {AwardKind::kAudio, AwardState::kPending, 0, "Audio ad 23:59 pending"},
      {AwardKind::kVideo, AwardState::kConfirmed, 3600, "Video 00:59 confirmed"},
      {AwardKind::kAudio, AwardState::kRefused, -5400, "Audio ad 22:29 not counted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Award a;
    a.kind = c.kind;
    a.state = c.state;
    // The offset is added before the time is cut to minutes: 23:59:30 plus 3600 s gives 00:59 on
    // the next day, and minus 5400 s gives 22:29. Seconds are dropped, not rounded.
    a.at = MakeUtc(2026, 12, 22, 23, 59, 30);
    LedgerLine line = LedgerLineFor(a, c.offset_s);
    EXPECT_EQ(line.source + " " + line.time + " " + line.state, c.expected);
  }
}

}  // namespace
}  // namespace pd::testing
