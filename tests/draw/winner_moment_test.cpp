// The turn of a period on the client: the player's data and the results asked
// for anew (no stale tickets, counts or results after the draw), and the winner
// moment once the draw the player was in is decided.
#include <gtest/gtest.h>

#include "draw/winner_moment.h"
#include "menu/menu_fixture.h"
#include "session/data.h"

namespace pd::testing {

using draw::DecidedDraw;
using draw::FindDecidedDraw;
using draw::WinnerText;

namespace {

// The draw of 22/12/2026, as the reference back end sends it: the five shown
// fields, then seed, commitment and the period's end in epoch seconds.
const platform::UtcTime kNoon = MakeUtc(2026, 12, 22, 12, 0, 0);
const std::string kNoonEpoch = "1797940800";
std::string Record(const std::string& day, const std::string& name, const std::string& hidden,
                   const std::string& period) {
  return day + "#\u00A3100#7#" + name + "#" + hidden + "#seed#commitment#" + period;
}

TEST(WinnerMoment, TheDecidedDrawIsFoundByItsPeriodOrItsDay) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::optional<std::string> winner;
  } const cases[] = {
      {"by its period",
       {Record("21/12/2026", "Bo", "0", "1797854400"),
        Record("22/12/2026", "Ann%20Lee", "0", kNoonEpoch)},
       "Ann Lee"},
      {"the five shown fields only: by its day", {"22/12/2026#\u00A3100#7#Cy#0"}, "Cy"},
      {"a draw without a winner", {Record("22/12/2026", "", "1", kNoonEpoch)}, ""},
      {"not drawn yet", {Record("21/12/2026", "Bo", "0", "1797854400")}, std::nullopt},
      {"an empty list", {"", ""}, std::nullopt},
      {"the same day's date but another period",
       {Record("22/12/2026", "Bo", "0", "1")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<DecidedDraw> draw = FindDecidedDraw(c.records, kNoon);
    ASSERT_EQ(draw.has_value(), c.winner.has_value());
    if (!draw) continue;
    EXPECT_EQ(draw->winner, *c.winner);
    EXPECT_EQ(draw->prize, "\u00A3100");
  }
}

TEST(WinnerMoment, ThePopupSaysWhoWonAndWhetherItWasThePlayer) {
  EXPECT_EQ(WinnerText({"Zoe", "\u00A3100"}, "Zoe").title, "You won!");
  EXPECT_NE(WinnerText({"Zoe", "\u00A3100"}, "Zoe").body.find("\u00A3100"), std::string::npos);
  draw::WinnerLines other = WinnerText({"Ann", "\u00A3100"}, "Zoe");
  EXPECT_EQ(other.title, "The draw is done");
  EXPECT_EQ(other.body.rfind("Ann won \u00A3100.", 0), 0u) << other.body;
  EXPECT_NE(other.body.find("Not you"), std::string::npos);
  EXPECT_EQ(WinnerText({"", "\u00A3100"}, "Zoe").body, "Nobody won this draw.");
}

class PeriodTurnTest : public MenuTest {
 protected:
  // The menu up over the scripted link at 11:59:50 with the player's data in.
  void LoadBeforeNoon(int tickets) {
    h_.time().SetUtc(MakeUtc(2026, 12, 22, 11, 59, 50));
    link_->connect_result = true;
    LoadMain();
    session::Data::Instance().player.tickets = tickets;
    session::Data::Instance().player.DisplayName = "Zoe";
    library_->initial_data = true;
    h_.RunFrames(3);
    ASSERT_TRUE(menu_->intitial_data_loaded);
  }
  void Results(std::vector<std::string> records) {
    library_->leaderBoard = std::move(records);
    library_->leaderBoardArrived = true;
    h_.RunFrame();
  }
};

TEST_F(PeriodTurnTest, AtNoonTheDataAreAskedAnewAndTheResultsKeptAreDropped) {
  LoadBeforeNoon(3);
  library_->leaderBoard = {Record("21/12/2026", "Bo", "0", "1797854400")};  // yesterday's, kept
  const size_t asked = link_->initial_data_emails.size();
  h_.RunFor(5.0);
  EXPECT_EQ(link_->initial_data_emails.size(), asked);  // not yet noon
  h_.RunFor(6.0);
  // Past noon: the player's data again (tickets, adverts left, puzzles of the
  // new period), and no results list of the old period kept for the run.
  EXPECT_EQ(link_->initial_data_emails.size(), asked + 1);
  EXPECT_TRUE(library_->leaderBoard.empty());
  // Opening the results asks for them instead of showing the old list.
  const int requests = link_->results_requests;
  menu_->showResults();
  EXPECT_GT(link_->results_requests, requests);
}

TEST_F(PeriodTurnTest, TheWinnerMomentComesOnceTheDrawTheyWereInIsDecided) {
  LoadBeforeNoon(3);
  h_.RunFor(11.0);  // noon passes
  ASSERT_EQ(link_->results_requests, 0);
  h_.RunFor(3.5);  // the first ask, a few seconds after noon
  ASSERT_EQ(link_->results_requests, 1);
  // The back end has not drawn yet: the list waits off screen, and is asked again.
  Results({Record("21/12/2026", "Bo", "0", "1797854400")});
  EXPECT_FALSE(CanvasEnabled("Canvas_Winner"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Results"));
  h_.RunFor(5.5);
  ASSERT_EQ(link_->results_requests, 2);
  Results({Record("22/12/2026", "Ann", "0", kNoonEpoch),
           Record("21/12/2026", "Bo", "0", "1797854400")});
  EXPECT_TRUE(CanvasEnabled("Canvas_Winner"));
  EXPECT_EQ(h_.TextOf("Canvas_Winner_title"), "The draw is done");
  EXPECT_EQ(h_.TextOf("Winner_text").rfind("Ann won \u00A3100.", 0), 0u)
      << h_.TextOf("Winner_text");
  // Over the results, with their tab.
  EXPECT_TRUE(CanvasEnabled("Canvas_Results"));
  EXPECT_TRUE(ActiveSelf("Button_Results_Focus"));
  ASSERT_TRUE(h_.Click("Button_WinnerOk"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Winner"));
  h_.RunFor(30.0);
  EXPECT_EQ(link_->results_requests, 2);  // nothing more is awaited
}

TEST_F(PeriodTurnTest, APlayerWithoutTicketsHasNoMomentToWaitFor) {
  LoadBeforeNoon(0);
  h_.RunFor(20.0);
  EXPECT_EQ(link_->results_requests, 0);
  EXPECT_FALSE(CanvasEnabled("Canvas_Winner"));
}

TEST_F(PeriodTurnTest, AFocusGainPastNoonTurnsThePeriodToo) {
  LoadBeforeNoon(2);
  const size_t asked = link_->initial_data_emails.size();
  h_.engine().SetFocus(false);
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 13, 0, 0));  // away over noon, no frame ran
  h_.engine().SetFocus(true);
  EXPECT_EQ(link_->initial_data_emails.size(), asked + 1);
  h_.RunFor(3.5);
  EXPECT_EQ(link_->results_requests, 1);
}

// Over the web a ";" list (no draws yet) is no answer to keep for the run.
TEST_F(PeriodTurnTest, AListWithoutADrawIsAskedForAgainAtTheNextOpening) {
  link_->connect_result = false;
  LoadMain();
  h_.web().Queue(
      FakeReply::Body("id:42|displayname:Zoe|ref_code:1|audio:0|video:0|tickets:0|"
                      "first_login:1|easy:0|medium:0|hard:0|referrals:0|"
                      "referral_t:0|prize_money:100|device_problem:0;"));
  h_.RunFrames(4);
  ASSERT_TRUE(library_->failed_to_connect_to_server);
  h_.web().QueueFor("/rodorEZ_results.php", FakeReply::Body(";"));
  menu_->showResults();
  h_.RunFrames(4);
  EXPECT_EQ(h_.web().PostedTo("/rodorEZ_results.php").size(), 1u);
  menu_->showResults();
  h_.RunFrames(2);
  EXPECT_EQ(h_.web().PostedTo("/rodorEZ_results.php").size(), 2u);
}

}  // namespace
}  // namespace pd::testing
