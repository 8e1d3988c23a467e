// Fetching the period's three puzzles ("/rodorEZ_fetch_sudoku.php"), offering the
// difficulty buttons by the solved flags, and showing the news panel. The main
// menu owns it; its task is restarted by name ("fetchSudoku") after a failed
// exchange.
#pragma once

#include <array>
#include <string_view>

#include "base/result.h"
#include "platform/task.h"

namespace pd {

class MainMenu;

namespace sudoku {

using Cells = std::array<int, 81>;

// The grid under `key` ("Easy:") in the first record of a fetch reply: the value
// split at '#', its first 81 parts read as decimal integers 0 to 9 (parts after
// the 81st are ignored). Fails, naming the fault, when the key is missing, when
// fewer than 81 parts come, or when a part is not such a digit.
Result<Cells> ReadGrid(std::string_view record, std::string_view key);

class PuzzleFetch {
 public:
  explicit PuzzleFetch(MainMenu& menu) : menu_(menu) {}

  // fetchSudoku: one frame, the post, then the grids, the buttons and the news
  // panel (only while the News tab is the highlighted one: a player who moved
  // to another tab meanwhile is not taken back). A connection error or an empty
  // reply starts a fresh task at once. A grid that cannot be read keeps the one
  // fetched before, is logged, and its difficulty's button is not offered.
  Task Run();

 private:
  MainMenu& menu_;
};

}  // namespace sudoku
}  // namespace pd
