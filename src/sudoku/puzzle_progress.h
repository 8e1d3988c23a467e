// The three difficulties of the period's puzzles and where each keeps its state:
// the grid in Data, the solved flag in Player, the progress in the preference
// store under one int key per cell ("sudoku_easy0" to "sudoku_easy80"; 0 empty,
// 1 to 9 a digit). Shared by the board's types in this folder.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/data.h"

namespace pd::platform {
class Element;
class Engine;
class Preferences;
struct TextFacet;
}  // namespace pd::platform

namespace pd::sudoku {

inline constexpr int kCells = 81;

struct Difficulty {
  std::string_view word;        // "Easy": MainMenu.sudoku_active_difficulty, the reply's key
  std::string_view key_prefix;  // "sudoku_easy"
  std::string_view button;      // "Button_SudokuEasy"
  std::optional<session::Sudoku> session::Data::*grid;
  int session::Player::*solved;
};

// The board's own Submit button ("Button_SudokuSubmitBoard"): usable while the
// board of `d` is not solved, greyed out and saying "Solved" once it is, since
// a solved board takes no input and earns nothing more.
void ShowSubmitState(platform::Engine& engine, const Difficulty* d);

// Easy, Medium, Hard, in that order (the order of the fetch reply's grids).
const std::array<Difficulty, 3>& Difficulties();
// The difficulty named by `word` exactly; nullptr for any other text (no board).
const Difficulty* FindDifficulty(std::string_view word);

// The preference key of cell k (0 to 80): the prefix and k in decimal.
std::string CellKey(const Difficulty& d, int k);
// The cell element of cell number n (1 to 81): "s" + n.
std::string CellName(int n);
// The grid of `d` in Data; nullptr before the main menu created it.
const session::Sudoku* GridOf(const Difficulty& d);
// True when all 81 keys of `d` hold a digit.
bool AllCellsFilled(const platform::Preferences& prefs, const Difficulty& d);
// The progress of a new period goes: every cell of the three boards set to 0,
// with one save after each cell (its key in all three boards), as the store has
// always been written.
void ClearAllProgress(platform::Preferences& prefs);

// The text facets below `e` (not its own), depth first in child order: a cell's
// entry and given texts, a digit button's label.
std::vector<platform::TextFacet*> ChildTexts(platform::Element& e);

}  // namespace pd::sudoku
