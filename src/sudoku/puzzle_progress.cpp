/*
 * Ties each difficulty to its state through one table of pointers to members, so that code here
 * and in the callers reaches the right grid or solved flag with .* and needs no branch per
 * difficulty. Lookups return pointers into that static table: they stay valid for the whole run,
 * and two of them can be compared by address. Cell keys count from 0, cell names from 1.
 */
#include "sudoku/puzzle_progress.h"

#include "platform/element.h"
#include "platform/engine.h"
#include "platform/preferences.h"
#include "platform/scene_edit.h"

namespace pd::sudoku {

using session::Data;
using session::Player;
using session::Sudoku;

void ShowSubmitState(platform::Engine& engine, const Difficulty* d) {
  // A null d counts as not solved, so the button stays usable and reads "Submit".
  const bool solved = d && Data::Instance().player.*d->solved == 1;
  platform::SetInteractable(engine, "Button_SudokuSubmitBoard", !solved, platform::Quiet::kYes);
  platform::SetText(engine, "Button_SudokuSubmitBoard_label", solved ? "Solved" : "Submit",
                    platform::Quiet::kYes);
}

const std::array<Difficulty, 3>& Difficulties() {
  static const std::array<Difficulty, 3> kAll{{
      {"Easy", "sudoku_easy", "Button_SudokuEasy", &Data::sudoku_grid_easy, &Player::easy},
      {"Medium", "sudoku_medium", "Button_SudokuMedium", &Data::sudoku_grid_medium,
       &Player::medium},
      {"Hard", "sudoku_hard", "Button_SudokuHard", &Data::sudoku_grid_hard, &Player::hard},
  }};
  return kAll;
}

const Difficulty* FindDifficulty(std::string_view word) {
  for (const Difficulty& d : Difficulties()) {
    if (d.word == word) return &d;
  }
  return nullptr;
}

std::string CellKey(const Difficulty& d, int k) {
  return std::string(d.key_prefix) + std::to_string(k);
}

std::string CellName(int n) {
  return "s" + std::to_string(n);
}

const Sudoku* GridOf(const Difficulty& d) {
  const std::optional<Sudoku>& grid = Data::Instance().*d.grid;
  // Points into the optional held by Data, so it must not be used after that grid is reset.
  return grid ? &*grid : nullptr;
}

bool AllCellsFilled(const platform::Preferences& prefs, const Difficulty& d) {
  for (int k = 0; k < kCells; ++k) {
    if (prefs.GetInt(CellKey(d, k)) == 0) return false;
  }
  return true;
}

void ClearAllProgress(platform::Preferences& prefs) {
  for (int k = 0; k < kCells; ++k) {
    for (const Difficulty& d : Difficulties()) prefs.SetInt(CellKey(d, k), 0);
    (void)prefs.Save();  // a failure is logged; the values stay in memory
  }
}

std::vector<platform::TextFacet*> ChildTexts(platform::Element& e) {
  std::vector<platform::TextFacet*> texts = e.TextsInChildren();
  // The list may begin with e's own text; it is recognised by address and dropped, so that index 0
  // is the first text below e.
  if (e.text && !texts.empty() && texts.front() == &*e.text) texts.erase(texts.begin());
  return texts;
}

}  // namespace pd::sudoku
