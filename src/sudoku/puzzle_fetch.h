// Fetching the period's three puzzles ("/rodorEZ_fetch_sudoku.php"), offering the
// difficulty buttons by the solved flags, and showing the news panel. The main
// menu owns it (handing it an Owner); its task is restarted by name
// ("fetchSudoku") after a failed exchange.
#pragma once

#include <array>

#include "platform/task.h"
#include "sudoku/owner.h"
#include "sudoku/puzzle_grid.h"

namespace pd::sudoku {

class PuzzleFetch {
 public:
  explicit PuzzleFetch(const Owner& owner) : owner_(owner) {}

  // fetchSudoku: one frame, the post, then the grids, the buttons and the news
  // panel (only while the News tab is the highlighted one: a player who moved
  // to another tab meanwhile is not taken back). A connection error or an empty
  // reply starts a fresh task at once. A grid that cannot be read keeps the one
  // fetched before, is logged, and its difficulty's button is not offered.
  platform::Task Run();

  // The difficulty buttons by the solved flags as they are now: interactable
  // exactly when the last fetch read the difficulty's grid and it is not solved.
  // The start-up asks for the puzzles with the player's data, so their reply may
  // come first: the end of loading offers them again by the flags that came.
  void OfferUnsolved();

 private:
  const Owner& owner_;
  std::array<bool, 3> readable_{};  // the last fetch read that difficulty's grid
};

}  // namespace pd::sudoku
