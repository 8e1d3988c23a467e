// Filling the board: the cell tap (SudokuSquare's click) with its refusals, the
// entry panel beside the tapped cell with a blank button for the digit the cell
// holds, storing or clearing one cell (sudoku_entry), the completion panel, and
// the keyboard on top of the taps: digits 1 to 9, Backspace or Delete, the arrow
// keys and Escape. The main menu owns it and hands it an Owner.
#pragma once

#include <optional>
#include "sudoku/owner.h"

namespace pd::sudoku {

class BoardView;

class CellEntry {
 public:
  CellEntry(const Owner& owner, BoardView& board) : owner_(owner), board_(board) {}

  // A tap on cell n (1 to 81). Ignored with no active difficulty, on a solved
  // board and on a given cell; otherwise n becomes sudoku_active_square, the
  // entry panel ("SudokuEntryPanel") moves to the cell's world position with
  // every digit labelled except the one the cell holds, and opens.
  void Tap(int n);

  // sudoku_entry: writes `value` (1 to 9) into cell `square` (1 to 81). Pressing
  // the digit a cell holds clears it. Shows "Canvas_Sudoku_Complete" once every
  // cell holds a digit (and never hides it), closes the entry panel and saves
  // the store. Other squares or values are refused with a log line.
  void Entry(int square, int value);

  // sudoku_1 to sudoku_9: Entry(sudoku_active_square, d).
  void Digit(int d);

  // sudoku_close_entry_panel.
  void CloseEntryPanel();

  // Hands every cell's SudokuSquare (s1 to s81, found also when inactive) this
  // entry as the target of its taps. Valid from the owner's Awake on.
  void ConnectSquares();

  // The frame step's keyboard, while the board is shown and none of its popups
  // is: digits enter into the selected cell, Backspace and Delete clear it, the
  // arrows move the selection to the next open cell that way (the entry panel
  // follows when open), Escape closes the panel. Every key obeys the tap's rules.
  void Update();

 private:
  // The cell accepts input: an active, unsolved difficulty and no given there.
  bool Open(int k) const;
  void Move(int rows, int columns);

  const Owner& owner_;
  BoardView& board_;
};

}  // namespace pd::sudoku
