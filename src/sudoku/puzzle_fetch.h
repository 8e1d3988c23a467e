// Fetching the period's three puzzles ("/rodorEZ_fetch_sudoku.php"), offering the
// difficulty buttons by the solved flags, and showing the news panel. The main
// menu owns it (handing it an Owner); its task is restarted by name
// ("fetchSudoku") after a failed exchange.
#pragma once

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

 private:
  const Owner& owner_;
};

}  // namespace pd::sudoku
