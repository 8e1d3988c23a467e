// Resetting a board after a confirmation: every key of the active difficulty goes
// back to 0 (a save after each), then the board is drawn again, which stores the
// given digits once more. The solved flags are not consulted. The main menu owns
// it and hands it an Owner.
#pragma once

#include "sudoku/owner.h"

namespace pd::sudoku {

class BoardView;

class BoardReset {
 public:
  BoardReset(const Owner& owner, BoardView& board) : owner_(owner), board_(board) {}

  void Ask();     // sudoku_reset: shows "Canvas_Sudoku_ConfirmReset"
  void Cancel();  // sudoku_cancel_reset: hides it
  // sudoku_confirm_reset. With no active difficulty no key is cleared, but the
  // board is still drawn again and the confirmation hidden.
  void Confirm();

 private:
  const Owner& owner_;
  BoardView& board_;
};

}  // namespace pd::sudoku
