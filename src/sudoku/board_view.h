// The puzzle board on screen: opening a difficulty, drawing its 81 cells from the
// puzzle and the stored progress (displaySudoku), and the selected cell with its
// row, column and box marked for the front end. The main menu owns it and hands
// it an Owner.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/element_style.h"
#include "sudoku/owner.h"

namespace pd::sudoku {

// How each cell of a board looks, from its 81 digits (0: empty) and the
// selected cell: the selected one; a cell whose digit is in its row, column or
// box twice (a clash, whoever wrote it); a cell holding the selected cell's
// digit; a cell in the selected cell's row, column or box; else plain, in that
// order of precedence.
std::array<platform::ElementStyle, 81> CellLooks(const std::array<int, 81>& digits,
                                                 std::optional<int> selected);

class BoardView {
 public:
  explicit BoardView(const Owner& owner) : owner_(owner) {}

  // showSudokuEasy/Medium/Hard: `word` becomes the active difficulty and the
  // text "sudoku_difficulty", then the board is drawn.
  void Open(std::string_view word);

  // displaySudoku: hides the completion panel, writes every cell's entry and
  // given texts (a given digit is stored under its cell's key, over any entry
  // an earlier board left there), then shows "Canvas_Sudoku_Board". With no
  // active difficulty the cells are only cleared. The store is not saved here:
  // the next entry saves it. A freshly drawn board has no selection and no open
  // entry panel (the panel of another board would write into this one).
  void Display();

  // The selected cell (k, 0 to 80), set by an accepted tap or the arrow keys.
  std::optional<int> selected() const { return selected_; }
  // Selects cell k (nullopt: none) and marks the board (CellLooks).
  void Select(std::optional<int> k);
  // Marks the board again for the selection as it is: after an entry.
  void Mark() { Select(selected_); }

 private:
  const Owner& owner_;
  std::optional<int> selected_;
};

}  // namespace pd::sudoku
