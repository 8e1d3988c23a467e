// The main scene with the daily puzzles: the menu up over a scripted (connected)
// link, its start-up's puzzle fetch answered with empty boards and forgotten, so
// that nothing is posted until a test fetches the puzzles, and a known puzzle
// with its solution.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "menu/menu_fixture.h"
#include "platform/scene_edit.h"
#include "sudoku/puzzle_progress.h"

namespace pd::testing {

using Cells = std::array<int, 81>;

inline Cells CellsFrom(const std::string& digits) {
  Cells cells{};
  for (size_t k = 0; k < cells.size() && k < digits.size(); ++k) cells[k] = digits[k] - '0';
  return cells;
}

// A well-known puzzle and its only solution.
inline const Cells kPuzzle =
    CellsFrom("530070000600195000098000060800060003400803001700020006060000280000419005000080079");
inline const Cells kSolution =
    CellsFrom("534678912672195348198342567859761423426853791713924856961537284287419635345286179");
inline const Cells kEmpty{};

inline std::string GridList(const Cells& cells) {
  std::string out;
  for (size_t k = 0; k < cells.size(); ++k) out += (k ? "#" : "") + std::to_string(cells[k]);
  return out;
}

inline std::string FetchReply(const Cells& easy, const Cells& medium, const Cells& hard) {
  return "Easy:" + GridList(easy) + "|Medium:" + GridList(medium) + "|Hard:" + GridList(hard);
}

inline constexpr const char* kFetchPath = "/rodorEZ_fetch_sudoku.php";
inline constexpr const char* kSubmitPath = "/rodorEZ_submit_sudoku.php";

class SudokuTest : public MenuTest {
 protected:
  void SetUp() override {
    link_->connect_result = true;  // the data come over the link: no web post but the puzzles'
    LoadMain();
    AnswerStartUpPuzzleFetch();
  }

  platform::Preferences& prefs() { return h_.engine().prefs(); }

  // Runs the fetch task with `reply` (queued for the fetch path) to its end.
  void Fetch(const std::string& reply) {
    h_.web().QueueFor(kFetchPath, FakeReply::Body(reply));
    size_t before = h_.web().PostedTo(kFetchPath).size();
    menu_->retry("fetchSudoku");
    h_.RunUntil(
        [&] {
          return h_.web().PostedTo(kFetchPath).size() > before && menu_->live_task_count() == 0;
        },
        20);
  }
  // The puzzles as the fixture's board: `easy` for Easy, the known puzzle for the
  // others, then the Easy board opened.
  void OpenEasy(const Cells& easy = kPuzzle) {
    Fetch(FetchReply(easy, kPuzzle, kPuzzle));
    menu_->showSudokuEasy();
  }

  // A cell's entry and given texts, as the player sees them.
  std::string EntryText(int n) { return Texts(n)[0]->text; }
  std::string GivenText(int n) { return Texts(n)[1]->text; }
  int Stored(int n, const std::string& prefix = "sudoku_easy") {
    return prefs().GetInt(prefix + std::to_string(n - 1));
  }
  bool Tap(int n) { return h_.Click("s" + std::to_string(n)); }
  bool EntryOpen() { return CanvasEnabled("Canvas_Sudoku_Entry"); }
  // The first empty cell of kPuzzle (s3) and a given one (s1, a 5).
  static constexpr int kOpenCell = 3;
  static constexpr int kGivenCell = 1;

 private:
  std::vector<platform::TextFacet*> Texts(int n) {
    platform::Element* cell = h_.engine().FindIncludingInactive("s" + std::to_string(n));
    EXPECT_NE(cell, nullptr) << n;
    static platform::TextFacet none;
    std::vector<platform::TextFacet*> texts =
        cell ? sudoku::ChildTexts(*cell) : std::vector<platform::TextFacet*>{};
    while (texts.size() < 2) texts.push_back(&none);
    return texts;
  }
};

}  // namespace pd::testing
