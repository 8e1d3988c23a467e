/*
 * Turns taps, digit buttons and keys into entries in the preferences. A tap on a connected square
 * records the cell in the owner and opens the entry panel; a digit button later reads that cell
 * back, whereas a typed digit goes to the board's selected cell. Both ways end in the same entry
 * step, which writes the store and has the board marked again. Squares are numbered from 1 in taps
 * and entries but from 0 in the selection and the store's keys.
 */
#include "sudoku/cell_entry.h"

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/web_reply.h"
#include "sudoku/board_view.h"
#include "sudoku/puzzle_progress.h"
#include "sudoku/sudoku_square.h"

namespace pd::sudoku {

using session::Data;
using session::ParseInt32;
using session::Sudoku;

namespace {

constexpr std::string_view kEntryCanvas = "Canvas_Sudoku_Entry";

// The popups that sit over the board and take the keyboard's place.
constexpr std::string_view kBoardPopups[] = {"Canvas_Sudoku_Complete", "Canvas_Sudoku_ConfirmReset",
                                             "Canvas_Sudoku_Correct", "Canvas_Sudoku_Wrong"};

// The label of digit button d: the first text among its children.
platform::TextFacet* DigitLabel(platform::Engine& engine, int d) {
  platform::Element* button = engine.Find("sudoku_input_button" + std::to_string(d));
  if (!button) return nullptr;
  std::vector<platform::TextFacet*> texts = ChildTexts(*button);
  return texts.empty() ? nullptr : texts.front();
}

}  // namespace

// True only for a cell the player may fill: the difficulty is known, its solved flag is 0 and the
// puzzle gives no digit there. The range is checked before the grid is indexed. A true result also
// means FindDifficulty succeeds, which is why callers dereference it without a check.
bool CellEntry::Open(int k) const {
  if (k < 0 || k >= kCells) return false;
  const Difficulty* d = FindDifficulty(owner_.sudoku_active_difficulty);
  if (!d || Data::Instance().player.*d->solved != 0) return false;
  const Sudoku* grid = GridOf(*d);
  return grid && grid->values[static_cast<size_t>(k)] == 0;
}

void CellEntry::Tap(int n) {
  if (n < 1 || n > kCells) {
    spdlog::warn("sudoku: a tap on cell {}, which the board does not have; ignored", n);
    return;
  }
  const int k = n - 1;
  if (!Open(k)) return;
  platform::Engine& engine = owner_.component.engine();
  const Difficulty& d = *FindDifficulty(owner_.sudoku_active_difficulty);
  // Kept as text for Digit, which parses it when a button is pressed.
  owner_.sudoku_active_square = std::to_string(n);
  platform::Element* panel = engine.Find("SudokuEntryPanel");
  platform::Element* cell = engine.Find(CellName(n));
  // If either element is missing the panel still opens, just where it last stood.
  if (panel && cell) {
    panel->set_world_position(cell->world_position());
  } else {
    spdlog::warn("sudoku: no {} to place beside cell {}",
                 panel ? "cell element" : "SudokuEntryPanel", n);
  }
  // All nine labels are written again first, because an earlier tap may have left one of them
  // blank.
  for (int digit = 1; digit <= 9; ++digit) {
    if (platform::TextFacet* label = DigitLabel(engine, digit)) label->text = std::to_string(digit);
  }
  // The digit the cell holds shows as a blank button: pressing it clears the cell.
  if (int held = engine.prefs().GetInt(CellKey(d, k)); held >= 1 && held <= 9) {
    if (platform::TextFacet* label = DigitLabel(engine, held)) label->text.clear();
  }
  platform::ShowCanvas(engine, kEntryCanvas, true);
  board_.Select(k);
}

// Works as a toggle on the stored digit: with 7 in the store, entering 7 stores 0 and clears the
// text, while entering 3 replaces it with 3. A cell without an entry text is still stored. Numbers
// outside the board or the digits are turned away before anything is touched.
void CellEntry::Entry(int square, int value) {
  if (square < 1 || square > kCells || value < 1 || value > 9) {
    spdlog::warn("sudoku_entry({}, {}): no such cell or digit; ignored", square, value);
    return;
  }
  platform::Engine& engine = owner_.component.engine();
  platform::Preferences& prefs = engine.prefs();
  platform::Element* cell = engine.Find(CellName(square));
  std::vector<platform::TextFacet*> texts =
      cell ? ChildTexts(*cell) : std::vector<platform::TextFacet*>{};
  platform::TextFacet* entry = texts.empty() ? nullptr : texts.front();
  if (entry) {
    entry->text = std::to_string(value);
  } else {
    spdlog::warn("sudoku: cell {} has no entry text", square);
  }
  const Difficulty* d = FindDifficulty(owner_.sudoku_active_difficulty);
  // Without a difficulty there is no key to store under, so the digit only appears in the cell's
  // text.
  if (!d) {
    platform::ShowCanvas(engine, kEntryCanvas, false);
    (void)prefs.Save();  // a failure is logged; the values stay in memory
    return;
  }
  std::string key = CellKey(*d, square - 1);
  if (prefs.GetInt(key) == value) {
    prefs.SetInt(key, 0);
    if (entry) entry->text.clear();
  } else {
    prefs.SetInt(key, value);
  }
  // Asked after the store has changed, so that the entry just made counts towards a full board.
  if (AllCellsFilled(prefs, *d)) platform::ShowCanvas(engine, "Canvas_Sudoku_Complete", true);
  platform::ShowCanvas(engine, kEntryCanvas, false);
  // The same digits and the clashes follow what the board now holds.
  board_.Mark();
  (void)prefs.Save();  // a failure is logged; the values stay in memory
}

// Only text that doesn't parse as a number is refused here; the ranges are left to Entry.
void CellEntry::Digit(int d) {
  std::optional<int32_t> square = ParseInt32(owner_.sudoku_active_square);
  if (!square) {
    spdlog::warn("sudoku: digit {} pressed with no cell chosen ('{}'); ignored", d,
                 owner_.sudoku_active_square);
    return;
  }
  Entry(*square, d);
}

// Looks among inactive elements too, so squares can be connected while they are hidden. The
// callback captures this object, which therefore has to stay at the same address for as long as a
// square may call it.
void CellEntry::ConnectSquares() {
  platform::Engine& engine = owner_.component.engine();
  int missing = 0;
  for (int n = 1; n <= kCells; ++n) {
    platform::Element* cell = engine.FindIncludingInactive(CellName(n));
    SudokuSquare* square = cell ? cell->GetComponent<SudokuSquare>() : nullptr;
    if (!square) {
      ++missing;
      continue;
    }
    square->SetTapTarget(owner_.component.element().ref(), [this](int tapped) { Tap(tapped); });
  }
  if (missing > 0) spdlog::warn("sudoku: {} of the 81 cells carry no SudokuSquare", missing);
}

void CellEntry::CloseEntryPanel() {
  platform::ShowCanvas(owner_.component.engine(), kEntryCanvas, false);
}

// Handles at most one entry or move a frame, with digits before deletion and deletion before the
// arrows. Keys count only while the board is shown and no popup covers it.
void CellEntry::Update() {
  platform::Engine& engine = owner_.component.engine();
  const platform::Input& input = engine.input();
  // Most frames have no key at all: no scene lookups then.
  if (!input.AnyKeyDown()) return;
  bool any = false;
  for (platform::Key key :
       {platform::Key::kEscape, platform::Key::kBackspace, platform::Key::kDelete,
        platform::Key::kUp, platform::Key::kDown, platform::Key::kLeft, platform::Key::kRight}) {
    any = any || input.GetKeyDown(key);
  }
  for (int d = 1; d <= 9 && !any; ++d) any = input.GetKeyDown(platform::DigitKey(d));
  if (!any || !platform::CanvasShown(engine, "Canvas_Sudoku_Board")) return;
  for (std::string_view popup : kBoardPopups) {
    if (platform::CanvasShown(engine, popup)) return;
  }
  // Escape does not end the frame's handling, so another key pressed in the same frame still acts.
  if (input.GetKeyDown(platform::Key::kEscape) && CanvasShown(engine, kEntryCanvas))
    CloseEntryPanel();
  std::optional<int> selected = board_.selected();
  if (selected && Open(*selected)) {
    for (int d = 1; d <= 9; ++d) {
      // The selection counts from 0 and Entry from 1, so selected cell 80 is entered as square 81.
      // If two digits go down in one frame, the lower one is taken.
      if (input.GetKeyDown(platform::DigitKey(d))) return Entry(*selected + 1, d);
    }
    if (input.GetKeyDown(platform::Key::kBackspace) || input.GetKeyDown(platform::Key::kDelete)) {
      const Difficulty& d = *FindDifficulty(owner_.sudoku_active_difficulty);
      // Entering the digit a cell holds clears it.
      if (int held = engine.prefs().GetInt(CellKey(d, *selected)); held >= 1 && held <= 9) {
        return Entry(*selected + 1, held);
      }
      // Deleting in an open cell that is already empty does nothing, and an arrow pressed in the
      // same frame is passed over.
      return;
    }
  }
  if (input.GetKeyDown(platform::Key::kUp)) return Move(-1, 0);
  if (input.GetKeyDown(platform::Key::kDown)) return Move(1, 0);
  if (input.GetKeyDown(platform::Key::kLeft)) return Move(0, -1);
  if (input.GetKeyDown(platform::Key::kRight)) return Move(0, 1);
}

// Steps over cells that cannot be filled until it meets an open one. From cell 4 going right, with
// givens in 5 and 6, it lands on 7. At the edge it gives up without wrapping and the selection
// stays. One of the two steps must be non-zero, or the walk might never reach an edge.
void CellEntry::Move(int rows, int columns) {
  std::optional<int> from = board_.selected();
  int target = -1;
  // The direction is ignored for this first choice.
  if (!from) {
    // Nothing chosen yet: the first open cell in reading order.
    for (int k = 0; k < kCells && target < 0; ++k) {
      if (Open(k)) target = k;
    }
  } else {
    int row = *from / 9, column = *from % 9;
    while (true) {
      row += rows;
      column += columns;
      if (row < 0 || row > 8 || column < 0 || column > 8) break;
      if (Open(row * 9 + column)) {
        target = row * 9 + column;
        break;
      }
    }
  }
  if (target < 0) return;
  // With the panel open the move goes through Tap, so that the panel, its labels and the recorded
  // square follow. Selecting alone would leave the digit buttons writing to the previous cell.
  if (platform::CanvasShown(owner_.component.engine(), kEntryCanvas)) {
    Tap(target + 1);
  } else {
    board_.Select(target);
  }
}

}  // namespace pd::sudoku
