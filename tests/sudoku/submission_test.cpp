// The submission: its form, the retry, and the correct and wrong outcomes.
#include <gtest/gtest.h>

#include "sudoku_fixture.h"
#include "support/log_capture.h"

namespace pd::testing {

using session::Data;
using session::Player;

namespace {

class SubmissionTest : public SudokuTest {
 protected:
  // Submits and runs until the reply has been handled.
  void Submit(FakeReply reply) {
    h_.web().QueueFor(kSubmitPath, std::move(reply));
    size_t before = h_.web().PostedTo(kSubmitPath).size();
    menu_->sudoku_submit();
    h_.RunUntil(
        [&] {
          return h_.web().PostedTo(kSubmitPath).size() > before && menu_->live_task_count() == 0;
        },
        20);
  }
  // Writes the solution's digits into the open cells of the Easy board.
  void EnterSolution(const std::string& prefix = "sudoku_easy") {
    for (int k = 0; k < 81; ++k) {
      if (kPuzzle[static_cast<size_t>(k)] == 0)
        prefs().SetInt(prefix + std::to_string(k), kSolution[static_cast<size_t>(k)]);
    }
  }
};

TEST_F(SubmissionTest, CarriesTheDifficultyThePlayerEveryCellAndTheSession) {
  OpenEasy();  // stores the givens
  menu_->sudoku_entry(kOpenCell, 4);
  Submit(FakeReply::Body("wrong"));
  auto posts = h_.web().PostedTo(kSubmitPath);
  ASSERT_EQ(posts.size(), 1u);
  const wire::Form& form = posts[0].form;
  ASSERT_EQ(form.size(), 84u);  // the 83 fields and the session
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"difficulty", "Easy"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"player_id", "42"}));
  for (int k = 0; k < 81; ++k) {
    SCOPED_TRACE(k);
    int expected = kPuzzle[static_cast<size_t>(k)];
    if (k == kOpenCell - 1) expected = 4;
    EXPECT_EQ(form[static_cast<size_t>(k) + 2].first, std::to_string(k));
    EXPECT_EQ(form[static_cast<size_t>(k) + 2].second, std::to_string(expected));
  }
  EXPECT_EQ(form[83], (std::pair<std::string, std::string>{"session", "s3ss10n"}));
  // With no board only the difficulty (empty), the player and the session go.
  menu_->sudoku_active_difficulty = "";
  Submit(FakeReply::Body("wrong"));
  posts = h_.web().PostedTo(kSubmitPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].form,
            (wire::Form{{"difficulty", ""}, {"player_id", "42"}, {"session", "s3ss10n"}}));
}

TEST_F(SubmissionTest, ACorrectReplyMarksTheDifficultyAddsOneTicketAndShowsTheGem) {
  for (const sudoku::Difficulty& d : sudoku::Difficulties()) {
    SCOPED_TRACE(std::string(d.word));
    Data::Instance().player = Player{};
    player().tickets = 7;
    Fetch(FetchReply(kPuzzle, kPuzzle, kPuzzle));
    menu_->sudoku_active_difficulty = std::string(d.word);
    menu_->displaySudoku();
    EnterSolution(std::string(d.key_prefix));
    SetCanvas("Canvas_Sudoku_Complete", true);
    Submit(FakeReply::Body("correct"));
    EXPECT_EQ(player().*d.solved, 1);
    for (const sudoku::Difficulty& other : sudoku::Difficulties()) {
      if (&other != &d) {
        EXPECT_EQ(player().*other.solved, 0) << other.word;
      }
    }
    EXPECT_EQ(player().tickets, 8);
    EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Correct"));
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Complete"));
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Wrong"));
    // The display refresh shows the new count.
    EXPECT_EQ(h_.TextOf("ticket_count"), "You have <color=#FFB800>8</color> Tickets");
    // The solved board takes no more input, its Submit says so instead of
    // looking usable, and the next fetch offers it no more.
    EXPECT_FALSE(Tap(kOpenCell) && EntryOpen());
    EXPECT_FALSE(Interactable("Button_SudokuSubmitBoard"));
    EXPECT_EQ(h_.TextOf("Button_SudokuSubmitBoard_label"), "Solved");
    menu_->displaySudoku();  // opened again later: still so
    EXPECT_FALSE(Interactable("Button_SudokuSubmitBoard"));
    Fetch(FetchReply(kPuzzle, kPuzzle, kPuzzle));
    platform::Element* button = h_.engine().Find(std::string(d.button));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->button->interactable);
    menu_->close_sudoku_review();
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Correct"));
  }
  // One gem under "Canvas_Main" for each correct reply, showing "1".
  platform::Element* canvas = h_.engine().Find("Canvas_Main");
  ASSERT_NE(canvas, nullptr);
  size_t gems = 0;
  // "Correct!" stays readable: the gem rises above the popup, never over it
  // (both are placed on the whole screen: the popup a root, the gem on
  // "Canvas_Main", which fills it).
  const platform::Rect popup = h_.engine().FindIncludingInactive("Canvas_Sudoku_Correct")->rect;
  for (const auto& child : canvas->children()) {
    if (child->destroyed() || child->name() != "GemParticleRed") continue;
    ++gems;
    EXPECT_EQ(child->TextsInChildren().at(0)->text, "1");
    const platform::Rect gem = child->rect;
    EXPECT_LE(gem.y + gem.h, popup.y) << "the gem ends at " << gem.y + gem.h;
  }
  EXPECT_EQ(gems, sudoku::Difficulties().size());
}

TEST_F(SubmissionTest, AnyOtherReplyShowsTheWrongPanelAndKeepsTheBoardOpen) {
  for (const char* reply : {"wrong", "already solved", "sessionerror", "Correct"}) {
    SCOPED_TRACE(reply);
    player().tickets = 3;
    OpenEasy();
    Submit(FakeReply::Body(reply));
    EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Wrong"));
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Correct"));
    EXPECT_EQ(player().easy, 0);
    EXPECT_EQ(player().tickets, 3);
    menu_->close_sudoku_review();
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Wrong"));
    // Closing goes back to the board, not to the "Submit?" of the refused one.
    EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Complete"));
    EXPECT_TRUE(Interactable("Button_SudokuSubmitBoard"));
    ASSERT_TRUE(Tap(kOpenCell));
    EXPECT_TRUE(EntryOpen());
  }
}

TEST_F(SubmissionTest, ConnectionErrorsAndEmptyRepliesSubmitAgainReadingTheStoreAnew) {
  OpenEasy();
  h_.web().QueueFor(kSubmitPath, FakeReply::ConnectionError());
  menu_->sudoku_submit();
  h_.RunUntil([&] { return h_.web().PostedTo(kSubmitPath).size() == 1; }, 10);
  // The player changes a cell while the first post is out.
  prefs().SetInt("sudoku_easy2", 6);
  h_.web().QueueFor(kSubmitPath, FakeReply::Body("", 500));
  h_.web().QueueFor(kSubmitPath, FakeReply::Body("correct"));
  // Each restart waits first (0.25 s, then 0.5 s).
  h_.RunFor(menu::WebWatch::kFirstWait / 2);
  EXPECT_EQ(h_.web().PostedTo(kSubmitPath).size(), 1u);
  h_.RunUntil([&] { return menu_->live_task_count() == 0; }, 120);
  auto posts = h_.web().PostedTo(kSubmitPath);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].Field("2"), "0");
  EXPECT_EQ(posts[2].Field("2"), "6");
  EXPECT_EQ(player().easy, 1);
  EXPECT_EQ(player().tickets, 1);
}

}  // namespace
}  // namespace pd::testing
