#include "sudoku/sudoku_square.h"

#include <spdlog/spdlog.h>

#include "menu/main_menu.h"
#include "platform/engine.h"
#include "session/web_reply.h"
#include "sudoku/cell_entry.h"

namespace pd {

PD_REGISTER_COMPONENT(SudokuSquare, "SudokuSquare");

void SudokuSquare::OnPointerClick() {
  std::string_view name = element().name();
  std::optional<int32_t> n = name.size() > 1 ? ParseInt32(name.substr(1)) : std::nullopt;
  if (!n) {
    spdlog::warn("SudokuSquare: the element '{}' names no cell number; tap ignored", name);
    return;
  }
  platform::Element* camera = engine().Find("Main Camera");
  MainMenu* menu = camera ? camera->GetComponent<MainMenu>() : nullptr;
  if (!menu) {
    spdlog::warn("SudokuSquare: no MainMenu on \"Main Camera\"; tap ignored");
    return;
  }
  menu->sudoku_cells().Tap(*n);
}

}  // namespace pd
