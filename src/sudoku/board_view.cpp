/*
 * Draws the 81 cells of the active difficulty and styles them around the selected one. Opening a
 * difficulty records its word first, because drawing and selecting both look the difficulty up
 * again from the owner. Drawing fills the texts from the puzzle and the preferences, then goes
 * through the selection step, which rebuilds the digits from those two sources instead of reading
 * the texts back. Cells are numbered 0 to 80 here, while CellName takes 1 to 81, hence the added
 * one.
 */
#include "sudoku/board_view.h"

#include <string>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "sudoku/puzzle_progress.h"

namespace pd::sudoku {

using session::Sudoku;

namespace {

// Boxes compare by row and column divided by three: cells 0 and 10 lie at (0,0) and (1,1), both in
// box (0,0), so they share a unit. A cell also shares one with itself, so a search for clashes has
// to skip it.
bool SameUnit(int a, int b) {
  int ra = a / 9, ca = a % 9, rb = b / 9, cb = b % 9;
  return ra == rb || ca == cb || (ra / 3 == rb / 3 && ca / 3 == cb / 3);
}

}  // namespace

void BoardView::Open(std::string_view word) {
  owner_.sudoku_active_difficulty = std::string(word);
  platform::SetText(owner_.component.engine(), "sudoku_difficulty", word);
  Display();
}

void BoardView::Display() {
  platform::Engine& engine = owner_.component.engine();
  platform::ShowCanvas(engine, "Canvas_Sudoku_Complete", false);
  platform::ShowCanvas(engine, "Canvas_Sudoku_Entry", false, platform::Quiet::kYes);
  const Difficulty* d = FindDifficulty(owner_.sudoku_active_difficulty);
  const Sudoku* grid = d ? GridOf(*d) : nullptr;
  platform::Preferences& prefs = engine.prefs();
  int missing = 0;
  for (int k = 0; k < kCells; ++k) {
    platform::Element* cell = engine.Find(CellName(k + 1));
    std::vector<platform::TextFacet*> texts =
        cell ? ChildTexts(*cell) : std::vector<platform::TextFacet*>{};
    // The first text is the player's entry and the second the given digit. A cell lacking either
    // is skipped whole, so its given digit is not stored either.
    if (texts.size() < 2) {
      ++missing;
      continue;
    }
    platform::TextFacet& entry = *texts[0];
    platform::TextFacet& given = *texts[1];
    entry.text.clear();
    given.text.clear();
    if (!grid) continue;
    std::string key = CellKey(*d, k);
    if (int digit = grid->values[static_cast<size_t>(k)]; digit > 0) {
      given.text = std::to_string(digit);
      prefs.SetInt(key, digit);
    } else if (int stored = prefs.GetInt(key); stored > 0) {
      entry.text = std::to_string(stored);
    }
  }
  if (missing > 0)
    spdlog::warn("sudoku: {} of the 81 cells are missing or lack their two texts", missing);
  Select(std::nullopt);
  ShowSubmitState(engine, d);
  platform::ShowCanvas(engine, "Canvas_Sudoku_Board", true);
}

std::array<platform::ElementStyle, 81> CellLooks(const std::array<int, 81>& digits,
                                                 std::optional<int> selected) {
  std::array<platform::ElementStyle, 81> looks;
  looks.fill(platform::ElementStyle::kCell);
  // Stays 0 when nothing is selected or the selected cell is empty, which keeps empty cells from
  // being marked as holding the same digit.
  const int chosen = selected ? digits[static_cast<size_t>(*selected)] : 0;
  for (int j = 0; j < kCells; ++j) {
    const int digit = digits[static_cast<size_t>(j)];
    bool clash = false;
    // Empty cells never clash, and the search stops at the first match. With a 5 in cells 0 and
    // 10, each finds the other, so both are marked.
    for (int i = 0; digit != 0 && i < kCells && !clash; ++i)
      clash = i != j && digits[static_cast<size_t>(i)] == digit && SameUnit(i, j);
    platform::ElementStyle& look = looks[static_cast<size_t>(j)];
    if (selected && j == *selected) {
      look = platform::ElementStyle::kCellSelected;
    } else if (clash) {
      look = platform::ElementStyle::kCellClash;
    } else if (chosen != 0 && digit == chosen) {
      look = platform::ElementStyle::kCellSame;
    } else if (selected && SameUnit(j, *selected)) {
      look = platform::ElementStyle::kCellPeer;
    }
  }
  return looks;
}

void BoardView::Select(std::optional<int> k) {
  // An index off the board becomes no selection, since CellLooks uses it to index the digits
  // unchecked.
  if (k && (*k < 0 || *k >= kCells)) k.reset();
  selected_ = k;
  platform::Engine& engine = owner_.component.engine();
  // The board as the player sees it: the givens and the stored entries.
  std::array<int, 81> digits{};
  if (const Difficulty* d = FindDifficulty(owner_.sudoku_active_difficulty)) {
    const session::Sudoku* grid = GridOf(*d);
    for (int j = 0; j < kCells; ++j) {
      const int given = grid ? grid->values[static_cast<size_t>(j)] : 0;
      const int stored = engine.prefs().GetInt(CellKey(*d, j));
      // A given digit wins over the store, and a stored number outside 1 to 9 counts as empty.
      digits[static_cast<size_t>(j)] =
          given > 0 ? given : (stored >= 1 && stored <= 9 ? stored : 0);
    }
  }
  const std::array<platform::ElementStyle, 81> looks = CellLooks(digits, k);
  for (int j = 0; j < kCells; ++j) {
    platform::Element* cell = engine.Find(CellName(j + 1));
    if (!cell) continue;  // counted by Display
    cell->style = looks[static_cast<size_t>(j)];
  }
}

}  // namespace pd::sudoku
