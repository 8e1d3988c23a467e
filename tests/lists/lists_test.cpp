// The ticket leaderboard, the results and the referral panel on the real main
// scene, over the web fallback and over the game server: the record rules, the
// rows in record order, the player's own row, the results kept for the run, and
// the referral link.
#include <gtest/gtest.h>

#include "lists/prize_results.h"
#include "lists/referral_panel.h"
#include "lists/ticket_leaderboard.h"
#include "menu/menu_fixture.h"
#include "platform/recyclable_scroll_view.h"
#include "platform/scene_edit.h"
#include "session/web_reply.h"

namespace pd::testing {

using lists::DrawTimeLocalText;
using lists::LeaderboardRows;
using lists::LeaderRow;
using lists::ReferralLink;
using lists::ResultRow;
using lists::ResultRows;

using session::SplitRecords;

namespace {

// The rank is the record's position in the reply, counted before records without a name are
// dropped: in "120#Ann;;95#Bob%20B;" the empty second record uses up rank 2, so Bob B is third.
// Names are URL-decoded, with both %20 and + giving a space, and fields after the name are
// ignored.
TEST(LeaderboardRowsTest, RecordsWithoutANameAreSkippedButStillRanked) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<LeaderRow> rows;
  };
  const Case cases[] = {
      {"the reply 120#Ann;;95#Bob%20B;",
       SplitRecords("120#Ann;;95#Bob%20B;"),
       {{"1", "Ann", "120"}, {"3", "Bob B", "95"}}},
      {"a record of one field",
       {"7", "5#Cy", "3#D+E#extra"},
       {{"2", "Cy", "5"}, {"3", "D E", "3"}}},
      {"the figure shown as it comes", {"1,000#Ann"}, {{"1", "Ann", "1,000"}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeaderboardRows(c.records), c.rows);
  }
}

// Fields count from 0: the day, the prize, one that is not shown, the winner and the hidden mark.
// A record needs all five, and only the mark "1" hides it; "2" and "0" both show. The row puts the
// winner before the prize.
TEST(ResultRowsTest, HiddenAndShortRecordsGiveNoRow) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<ResultRow> rows;
  };
  // The pound sign is written as its two UTF-8 bytes, and the literal is split after them: a hex
  // escape takes every hex digit that follows, so "100" in the same literal would become part of
  // it.
  const Case cases[] = {
      {"shown",
       {"21/12/2026#\xC2\xA3"
        "100#12#Ann%20Lee#0"},
       {{"21/12/2026", "Ann Lee",
         "\xC2\xA3"
         "100"}}},
      {"field 4 is 1",
       {"20/12/2026#\xC2\xA3"
        "100#0##1"},
       {}},
      {"four fields",
       {"19/12/2026#\xC2\xA3"
        "100#3#Bob"},
       {}},
      {"field 4 anything else",
       {"a#b#c#D#2", "e#f#g#H#0#more"},
       {{"a", "D", "b"}, {"e", "H", "f"}}},
      {"the empty last record", {"a#b#c#D#0", ""}, {{"a", "D", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultRows(c.records), c.rows);
  }
}

// The draw is at 12:00 UTC on the given day. The local date is added only when it differs: 14
// hours ahead, noon on 31/12/2026 becomes 02:00 on 01/01/2027, while 10 hours behind is 02:00 on
// the same day. Text that is not exactly one real day/month/year date gives no value.
TEST(ResultRowsTest, EachDrawIsShownInThePlayersOwnTimeToo) {
  using namespace std::chrono;
  struct Case {
    const char* zone;
    int offset_seconds;
    const char* day;
    std::optional<std::string> local;
  };
  const Case cases[] = {
      {"UTC", 0, "21/12/2026", "12:00 your time"},
      {"India, half an hour off the hour", 5 * 3600 + 1800, "21/12/2026", "17:30 your time"},
      {"Hawaii, behind UTC", -10 * 3600, "21/12/2026", "02:00 your time"},
      {"Kiribati: the next day there", 14 * 3600, "31/12/2026", "01/01/2027 02:00 your time"},
      {"not a date: nothing added", 0, "yesterday", std::nullopt},
      {"no such day", 0, "31/02/2026", std::nullopt},
      {"more after the date", 0, "21/12/2026x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The conversion is passed in as a fixed offset, so the expected times do not depend on the
    // time zone of the machine running the test.
    auto to_local = [&](platform::UtcTime t) { return t + seconds(c.offset_seconds); };
    EXPECT_EQ(DrawTimeLocalText(c.day, to_local), c.local);
  }
}

// A code of 0 gets no special treatment; it is appended like any other.
TEST(ReferralLinkTest, IsTheBaseAddressThenTheCode) {
  EXPECT_EQ(ReferralLink("https://ref.example", 1234), "https://ref.example/tlm-ref?r=1234");
  EXPECT_EQ(ReferralLink("https://ref.example", 0), "https://ref.example/tlm-ref?r=0");
}

// Starts each test with the game-server link connected, so that is the route unless OverTheWeb is
// called before the panel is opened. The player's name is the one in the leaderboard replies,
// which lets a test look for the own row.
class ListsTest : public MenuTest {
 protected:
  ListsTest() {
    link_->connected = true;
    LoadMain();
    player().DisplayName = "Bob B";
  }
  void OverTheWeb() { library_->failed_to_connect_to_server = true; }
  // The shown rows of a list, each as its first three texts.
  std::vector<std::vector<std::string>> Rows(const char* list) {
    std::vector<std::vector<std::string>> rows;
    // Keeps only what a player would see as a row: destroyed and inactive children are passed over
    // as well. A row with fewer than three texts makes at() throw instead of being compared half
    // empty.
    for (auto& child : h_.Get(list).children()) {
      if (child->destroyed() || !child->active_self() || !child->image)
        continue;  // spacers have no image
      std::vector<platform::TextFacet*> texts = child->TextsInChildren();
      rows.push_back({texts.at(0)->text, texts.at(1)->text, texts.at(2)->text});
    }
    return rows;
  }
  size_t Posts(const char* path) { return h_.web().PostedTo(path).size(); }
  // n is the total since the start of the test, not the number of new requests: waiting for a
  // second request means passing 2. More than n also passes, so tests that forbid extra requests
  // compare Posts exactly.
  void UntilPosts(const char* path, size_t n) {
    ASSERT_TRUE(h_.RunUntil([&] { return Posts(path) >= n; }, 10)) << path << ": " << Posts(path);
  }
};

constexpr const char* kLeaderboardPath = "/rodorEZ_leaderboard.php";
constexpr const char* kResultsPath = "/rodorEZ_results.php";

// Follows one opening through a failed request, the wait, a second request and the finished list.
TEST_F(ListsTest, TheLeaderboardOverTheWebRetriesThenShowsItsRowsWithTheOwnRowMarked) {
  OverTheWeb();
  // Switched on beforehand, so the check after opening shows that opening the board hides it.
  SetCanvas("Canvas_TicketLeaderboard", true);
  menu_->showTicketLeaderboard();
  EXPECT_FALSE(CanvasEnabled("Canvas_TicketLeaderboard"));  // hidden until built
  UntilPosts(kLeaderboardPath, 1);
  EXPECT_TRUE(h_.web().PostedTo(kLeaderboardPath)[0].form.empty());
  h_.web().QueueFor(kLeaderboardPath, FakeReply::ConnectionError());
  // Enough frames for the error to be handled, but less than the first wait, so a second request
  // here would mean the wait was skipped.
  h_.RunFrames(2);
  EXPECT_EQ(Posts(kLeaderboardPath), 1u);  // asked again after the first wait, not at once
  h_.RunFor(menu::WebWatch::kFirstWait);
  UntilPosts(kLeaderboardPath, 2);
  h_.web().QueueFor(kLeaderboardPath, FakeReply::Body("120#Ann;;95#Bob%20B;"));
  h_.RunFrames(2);
  EXPECT_EQ(Rows("Content_TicketLeaderboard"),
            (std::vector<std::vector<std::string>>{{"1", "Ann", "120"}, {"3", "Bob B", "95"}}));
  EXPECT_TRUE(CanvasEnabled("Canvas_TicketLeaderboard"));
  // The web route must not ask the game server as well.
  EXPECT_EQ(link_->leaderboard_requests, 0);
  EXPECT_EQ(h_.TextOf("TicketLeaderboard_Empty"), "");
  // Bob B is the player: the second row is marked, the first is not.
  std::vector<platform::Element*> marks;
  // Both rows carry the mark and differ only in whether it is active, so two are expected and the
  // count is asserted before indexing.
  for (auto& child : h_.Get("Content_TicketLeaderboard").children()) {
    if (platform::Element* mark = child->FindDescendant("TicketLeaders_own")) marks.push_back(mark);
  }
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_FALSE(marks[0]->active_self());
  EXPECT_TRUE(marks[1]->active_self());
  menu_->closeLeaderboard();
  EXPECT_FALSE(CanvasEnabled("Canvas_TicketLeaderboard"));
}

// Filling the list and raising the arrival flag stands for the server's reply; the next fixed step
// sees the flag and builds the rows.
TEST_F(ListsTest, TheLeaderboardOverTheGameServerIsBuiltByThePoll) {
  menu_->showTicketLeaderboard();
  EXPECT_EQ(link_->leaderboard_requests, 1);
  EXPECT_EQ(Posts(kLeaderboardPath), 0u);
  library_->ticketBoard = {"30#Cy", "20#Dee"};
  library_->ticketBoardArrived = true;
  h_.engine().RunFixedStep();
  EXPECT_EQ(Rows("Content_TicketLeaderboard"),
            (std::vector<std::vector<std::string>>{{"1", "Cy", "30"}, {"2", "Dee", "20"}}));
  EXPECT_TRUE(CanvasEnabled("Canvas_TicketLeaderboard"));
  // An empty board says so.
  library_->ticketBoard = {};
  library_->ticketBoardArrived = true;
  h_.engine().RunFixedStep();
  EXPECT_TRUE(Rows("Content_TicketLeaderboard").empty());
  EXPECT_EQ(h_.TextOf("TicketLeaderboard_Empty"), "No tickets yet");
}

// Record i holds 10000 - i tickets for Player i+1, so rank and player number agree in every row:
// the first record is "10000#Player1", the last "1#Player10000". All records are kept as row data
// while fewer than 30 row elements exist.
TEST_F(ListsTest, TenThousandLeadersBuildAScreenfulOfRowsInRecordOrder) {
  std::vector<std::string> records;
  for (int i = 0; i < 10000; ++i)
    records.push_back(std::to_string(10000 - i) + "#Player" + std::to_string(i + 1));
  library_->ticketBoard = records;
  library_->ticketBoardArrived = true;
  h_.engine().RunFixedStep();
  EXPECT_EQ(menu_->ticket_leaderboard().rows().size(), 10000u);
  auto rows = Rows("Content_TicketLeaderboard");
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i + 1));
  // Scrolled far down, the same cells show the rows there, still in order.
  platform::Element& list = h_.Get("Content_TicketLeaderboard");
  // At 60 units a row, an offset of 300000 passes 5000 rows and puts rank 5001 at the top. The
  // accepted range of 4991 to 5001 leaves room for some cells kept above the visible part.
  list.scroll_y = 5000 * 60.0f;
  // The cells take on their new rows during a frame, so the list is read only after one has run.
  h_.RunFrame();
  rows = Rows("Content_TicketLeaderboard");
  ASSERT_FALSE(rows.empty());
  int first = std::stoi(rows[0][0]);
  EXPECT_GT(first, 4990);
  EXPECT_LE(first, 5001);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rank and name are compared separately, so a reused cell that updated only one of its texts
    // is caught.
    EXPECT_EQ(rows[i][0], std::to_string(first + static_cast<int>(i)));
    EXPECT_EQ(rows[i][1], "Player" + std::to_string(first + static_cast<int>(i)));
  }
}

// An empty reply counts as no answer and is asked for again after the first wait. The second reply
// holds two records, but the one for 20/12/2026 has "1" in field 4, so a single row is expected.
TEST_F(ListsTest, ResultsOverTheWebAreBuiltAtTheNextPollStepAndKeptForTheRun) {
  OverTheWeb();
  menu_->showResults();
  EXPECT_TRUE(ActiveSelf("Button_Results_Focus"));
  UntilPosts(kResultsPath, 1);
  h_.web().QueueFor(kResultsPath, FakeReply::Body(""));  // empty: asked again, after a wait
  h_.RunFor(menu::WebWatch::kFirstWait);
  UntilPosts(kResultsPath, 2);
  h_.web().QueueFor(kResultsPath, FakeReply::Body("21/12/2026#\xC2\xA3"
                                                  "100#12#Ann%20Lee#0;20/12/2026#x#0##1;"));
  ASSERT_TRUE(h_.RunUntil([&] { return !library_->leaderBoard.empty(); }, 10));
  // The task only stored the list; the rows come with the next poll step.
  EXPECT_TRUE(library_->leaderBoardArrived);
  EXPECT_TRUE(Rows("Content_PrizeHistory").empty());
  EXPECT_FALSE(CanvasEnabled("Canvas_Results"));
  // The arrival flag is still raised at this point; this step builds the rows and shows the
  // canvas.
  h_.engine().RunFixedStep();
  EXPECT_EQ(Rows("Content_PrizeHistory"),
            (std::vector<std::vector<std::string>>{{"21/12/2026", "Ann Lee",
                                                    "\xC2\xA3"
                                                    "100"}}));
  EXPECT_TRUE(CanvasEnabled("Canvas_Results"));
  EXPECT_EQ(h_.TextOf("Results_Empty"), "");
  // Under the day, the draw (at 12:00 UTC) on the player's clock: the test's
  // virtual clock is at UTC.
  EXPECT_EQ(h_.TextOf("PrizeHistory_local"), "12:00 your time");
  // Opened again: the kept list, no request.
  menu_->showNews();
  // Another page is opened first, so this is a real reopening. The three frames give an unwanted
  // request time to go out before the count is checked to be still 2.
  menu_->showResults();
  h_.RunFrames(3);
  EXPECT_EQ(Posts(kResultsPath), 2u);
  EXPECT_EQ(Rows("Content_PrizeHistory").size(), 1u);
  EXPECT_TRUE(CanvasEnabled("Canvas_Results"));
}

// Each opening before a list has arrived sends a request, hence two. Neither record gives a row,
// the first being hidden by its "1" and the second having only four fields, yet the list counts as
// arrived and the third opening sends nothing.
TEST_F(ListsTest, ResultsOverTheGameServerAreAskedForUntilAListArrives) {
  menu_->showResults();
  menu_->showResults();
  EXPECT_EQ(link_->results_requests, 2);
  library_->leaderBoard = {"a#b#c#D%2BE#1", "a#b#c#d"};  // nothing to show
  library_->leaderBoardArrived = true;
  h_.engine().RunFixedStep();
  EXPECT_TRUE(Rows("Content_PrizeHistory").empty());
  EXPECT_EQ(h_.TextOf("Results_Empty"), "No draws yet");
  EXPECT_TRUE(CanvasEnabled("Canvas_Results"));  // an empty panel is still shown
  menu_->showResults();
  EXPECT_EQ(link_->results_requests, 2);
}

// The referral count is shown with a thousands separator, 12500 as "12,500", while the code stays
// plain digits, as it does in the link.
TEST_F(ListsTest, TheReferralPanelShowsThePlayersFiguresAndCopiesTheLink) {
  // The base address and the player's figures are set before the panel opens, since the texts are
  // checked straight after opening without running a frame.
  h_.engine().mutable_settings().referral_base_url = "https://ref.example";
  player().Ref_Code = 1234;
  player().Referrals = 12500;
  player().Referral_Tickets = 7;
  menu_->showReferrals();
  EXPECT_EQ(h_.TextOf("Text_UserName"), "Bob B");
  EXPECT_EQ(h_.TextOf("referral_count"), "12,500");
  EXPECT_EQ(h_.TextOf("referral_tickets"), "7");
  EXPECT_EQ(h_.TextOf("referral_code"), "1234");
  EXPECT_EQ(h_.TextOf("referral_link"), "https://ref.example/tlm-ref?r=1234");
  EXPECT_TRUE(CanvasEnabled("Canvas_Referrals"));
  EXPECT_TRUE(ActiveSelf("Button_Referrals_Focus"));
  ASSERT_TRUE(h_.Click("Button_CopyRefCode"));
  // The clipboard must hold the whole link as displayed, although the button's name speaks of the
  // code.
  EXPECT_EQ(h_.engine().clipboard().GetText(), "https://ref.example/tlm-ref?r=1234");
  // The copy changes nothing on screen: a toast says it happened.
  EXPECT_TRUE(CanvasEnabled("Canvas_Toast"));
  EXPECT_EQ(h_.TextOf("Toast_text"), "Link copied");
}

}  // namespace
}  // namespace pd::testing
