// The component on each board cell "s1" to "s81": a tap on the cell goes to the
// board's entry that its owner handed the square (CellEntry::ConnectSquares),
// with the cell number that the element's name carries after its first
// character.
#pragma once

#include <functional>
#include <string_view>

#include "platform/component.h"

namespace pd::sudoku {

class SudokuSquare : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "SudokuSquare";
  std::string_view type_name() const override { return kTypeName; }

  // Where the taps go: `tap` gets the cell number while the element `owner`
  // (the one whose controller owns the entry) lives.
  void SetTapTarget(platform::ElementRef owner, std::function<void(int n)> tap) {
    owner_ = std::move(owner);
    tap_ = std::move(tap);
  }

  void OnPointerClick() override;

 private:
  platform::ElementRef owner_;
  std::function<void(int n)> tap_;
};

}  // namespace pd::sudoku
