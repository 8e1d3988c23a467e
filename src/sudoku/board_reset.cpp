#include "sudoku/board_reset.h"

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "sudoku/board_view.h"
#include "sudoku/puzzle_progress.h"

namespace pd::sudoku {

namespace {
constexpr std::string_view kConfirm = "Canvas_Sudoku_ConfirmReset";
}  // namespace

void BoardReset::Ask() {
  platform::ShowCanvas(owner_.component.engine(), kConfirm, true);
}

void BoardReset::Cancel() {
  platform::ShowCanvas(owner_.component.engine(), kConfirm, false);
}

void BoardReset::Confirm() {
  if (const Difficulty* d = FindDifficulty(owner_.sudoku_active_difficulty)) {
    platform::Preferences& prefs = owner_.component.engine().prefs();
    // One save per key, as the store has always been written: an interrupted
    // reset leaves a board that is part cleared, never a damaged store.
    for (int k = 0; k < kCells; ++k) {
      prefs.SetInt(CellKey(*d, k), 0);
      (void)prefs.Save();  // a failure is logged; the values stay in memory
    }
  }
  board_.Display();
  platform::ShowCanvas(owner_.component.engine(), kConfirm, false);
}

}  // namespace pd::sudoku
