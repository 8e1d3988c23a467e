/*
 * Turns a click on a cell into a call of tap_ with the number in the element's name: "s17" gives
 * 17.
 */
#include "sudoku/sudoku_square.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "session/web_reply.h"

namespace pd::sudoku {

PD_REGISTER_COMPONENT(SudokuSquare, "SudokuSquare");

void SudokuSquare::OnPointerClick() {
  std::string_view name = element().name();
  // The size check comes first because substr(1) throws on an empty name.
  std::optional<int32_t> n = name.size() > 1 ? session::ParseInt32(name.substr(1)) : std::nullopt;
  if (!n) {
    spdlog::warn("SudokuSquare: the element '{}' names no cell number; tap ignored", name);
    return;
  }
  if (!tap_ || !platform::Resolve(owner_)) {
    spdlog::warn("SudokuSquare: no board entry was handed to the cell; tap ignored");
    return;
  }
  tap_(*n);
}

}  // namespace pd::sudoku
