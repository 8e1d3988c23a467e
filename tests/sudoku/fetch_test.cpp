// The puzzle fetch: the three grids, the difficulty buttons by the solved flags,
// the news panel, the retry, and replies whose grids cannot be read.
#include <gtest/gtest.h>

#include "sudoku/puzzle_fetch.h"
#include "sudoku_fixture.h"
#include "support/log_capture.h"

namespace pd::testing {

using session::Data;
using session::Sudoku;

namespace {

class FetchTest : public SudokuTest {
 protected:
  bool Offered(const std::string& button) {
    platform::Element* e = h_.engine().Find(button);
    EXPECT_TRUE(e && e->button) << button;
    return e && e->button && e->button->interactable;
  }
  const Cells& Grid(const std::optional<Sudoku>& g) {
    EXPECT_TRUE(g);
    return g ? g->values : kEmpty;
  }
};

TEST_F(FetchTest, StoresTheGridsAndOffersTheUnsolvedDifficulties) {
  struct Case {
    int easy, medium, hard;
    bool offer_easy, offer_medium, offer_hard;
  };
  const Case cases[] = {
      {0, 0, 0, true, true, true},
      {0, 1, 0, true, false, true},
      {1, 1, 1, false, false, false},
      {2, 0, 0, true, true, true},  // only 1 means solved
  };
  // Opening cell 0 makes this grid differ from the other two, so grids stored under the wrong
  // difficulty would be noticed.
  Cells medium = kSolution;
  medium[0] = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.easy) + std::to_string(c.medium) + std::to_string(c.hard));
    player().easy = c.easy;
    player().medium = c.medium;
    player().hard = c.hard;
    // A board was open: the fetch hides every panel and shows the news.
    menu_->showSudokuHard();
    Fetch(FetchReply(kPuzzle, medium, kEmpty));
    EXPECT_EQ(Grid(Data::Instance().sudoku_grid_easy), kPuzzle);
    EXPECT_EQ(Grid(Data::Instance().sudoku_grid_medium), medium);
    EXPECT_EQ(Grid(Data::Instance().sudoku_grid_hard), kEmpty);
    EXPECT_EQ(Offered("Button_SudokuEasy"), c.offer_easy);
    EXPECT_EQ(Offered("Button_SudokuMedium"), c.offer_medium);
    EXPECT_EQ(Offered("Button_SudokuHard"), c.offer_hard);
    EXPECT_TRUE(CanvasEnabled("Canvas_News"));
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Board"));
    // The panel shown is the highlighted tab's.
    EXPECT_TRUE(ActiveSelf("Button_News_Focus"));
    EXPECT_FALSE(ActiveSelf("Button_News"));
  }
}

// Each is fetched again after its wait (0.25 s, then 0.5 s).
TEST_F(FetchTest, ConnectionErrorsAndEmptyRepliesFetchAgainAfterTheirWaits) {
  h_.web().QueueFor(kFetchPath, FakeReply::ConnectionError());
  h_.web().QueueFor(kFetchPath, FakeReply::Body("", 500));
  Fetch(FetchReply(kPuzzle, kPuzzle, kPuzzle));
  ASSERT_TRUE(h_.RunUntil([&] { return menu_->live_task_count() == 0; }, 120));
  EXPECT_EQ(h_.web().PostedTo(kFetchPath).size(), 3u);
  for (const auto& post : h_.web().PostedTo(kFetchPath)) EXPECT_TRUE(post.form.empty());
  EXPECT_EQ(Grid(Data::Instance().sudoku_grid_hard), kPuzzle);
  EXPECT_TRUE(CanvasEnabled("Canvas_News"));
}

TEST_F(FetchTest, AGridThatCannotBeReadKeepsTheOneBeforeAndIsNotOffered) {
  std::string easy = GridList(kSolution), medium = GridList(kPuzzle), hard = GridList(kSolution);
  struct Case {
    const char* what;
    std::string reply;
    const char* unread;  // the difficulty whose grid stays and whose button is off
    const char* fault;   // what the log says
  };
  const Case cases[] = {
      {"80 numbers",
       "Easy:" + easy + "|Medium:" + medium.substr(0, medium.size() - 2) + "|Hard:" + hard,
       "Medium", "Medium: holds 80 numbers, not 81"},
      {"not an integer", "Easy:" + easy + "|Medium:" + medium + "|Hard:x" + hard.substr(1), "Hard",
       "Hard: cell 0 holds 'x'"},
      {"not a digit", "Easy:12" + easy.substr(1) + "|Medium:" + medium + "|Hard:" + hard, "Easy",
       "Easy: cell 0 holds '12'"},
      {"no key", "Medium:" + medium + "|Hard:" + hard, "Easy", "no Easy: in the reply"},
      {"empty value", "Easy:" + easy + "|Medium:|Hard:" + hard, "Medium",
       "Medium: holds 1 numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetch(FetchReply(kEmpty, kEmpty, kEmpty));
    LogCapture log;
    Fetch(c.reply);
    EXPECT_EQ(h_.web().PostedTo(kFetchPath).size(), 2u);  // no retry loop
    EXPECT_EQ(log.Count(c.fault), 1u) << log.text();
    const Cells expected[] = {kSolution, kPuzzle, kSolution};
    for (size_t i = 0; i < 3; ++i) {
      const sudoku::Difficulty& d = sudoku::Difficulties()[i];
      SCOPED_TRACE(std::string(d.word));
      bool unread = d.word == c.unread;
      EXPECT_EQ(Grid(Data::Instance().*d.grid), unread ? kEmpty : expected[i]);
      EXPECT_EQ(Offered(std::string(d.button)), !unread);
    }
    EXPECT_TRUE(CanvasEnabled("Canvas_News"));
    h_.web().ClearPosted();
  }
}

TEST_F(FetchTest, APlayerWhoMovedOnToAnotherTabStaysThere) {
  // Solving Easy makes the late reply's effect on the buttons visible: Easy goes off while Hard
  // stays on.
  player().easy = 1;
  menu_->retry("fetchSudoku");
  h_.RunFrames(2);  // posted, no reply yet
  ASSERT_EQ(h_.web().PostedTo(kFetchPath).size(), 1u);
  ASSERT_TRUE(h_.Click("Button_Tickets"));
  h_.web().QueueFor(kFetchPath, FakeReply::Body(FetchReply(kPuzzle, kPuzzle, kPuzzle)));
  // No live task means that the late reply has been handled, so the checks below see its final
  // effect.
  h_.RunUntil([&] { return menu_->live_task_count() == 0; }, 10);
  EXPECT_TRUE(CanvasEnabled("Canvas_Tickets"));
  EXPECT_FALSE(CanvasEnabled("Canvas_News"));
  EXPECT_TRUE(ActiveSelf("Button_Tickets_Focus"));
  // The puzzles and the buttons are up to date for when the player comes back.
  EXPECT_EQ(Grid(Data::Instance().sudoku_grid_hard), kPuzzle);
  EXPECT_FALSE(Offered("Button_SudokuEasy"));
  EXPECT_TRUE(Offered("Button_SudokuHard"));
}

TEST_F(FetchTest, PartsAfterThe81stAreIgnored) {
  // The extra 7 makes the list too long and the x is no number, yet neither may spoil the 81 cells
  // before them.
  Result<sudoku::Cells> cells = sudoku::ReadGrid("Easy:" + GridList(kPuzzle) + "#7#x", "Easy:");
  ASSERT_TRUE(cells) << cells.error().message;
  EXPECT_EQ(*cells, kPuzzle);
}

TEST_F(FetchTest, TheNewsTabFetchesAndTheEndOfLoadingOffersByTheFlagsThatCame) {
  // The tab's click: its panel switch, then checkConnection("fetchSudoku").
  EXPECT_TRUE(h_.Click("Button_Chat"));
  EXPECT_TRUE(h_.Click("Button_News"));
  h_.web().QueueFor(kFetchPath, FakeReply::Body(FetchReply(kPuzzle, kPuzzle, kPuzzle)));
  h_.RunFrames(5);
  EXPECT_EQ(h_.web().PostedTo(kFetchPath).size(), 1u);
  EXPECT_TRUE(CanvasEnabled("Canvas_News"));
  EXPECT_TRUE(Offered("Button_SudokuMedium"));
  // The player's data arrive over the link, after the puzzles that went with
  // their request: no fetch of its own, the difficulties offered by the flags
  // that came.
  player().medium = 1;
  library_->initial_data = true;
  h_.RunFrames(5);
  EXPECT_TRUE(menu_->intitial_data_loaded);
  EXPECT_EQ(h_.web().PostedTo(kFetchPath).size(), 1u);
  EXPECT_TRUE(Offered("Button_SudokuEasy"));
  EXPECT_FALSE(Offered("Button_SudokuMedium"));
  EXPECT_TRUE(Offered("Button_SudokuHard"));
  EXPECT_TRUE(CanvasEnabled("Canvas_News"));
}

}  // namespace
}  // namespace pd::testing
