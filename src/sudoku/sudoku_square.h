// The component on each board cell "s1" to "s81": a tap on the cell goes to the
// board's entry (on the MainMenu of "Main Camera") with the cell number that the
// element's name carries after its first character.
#pragma once

#include <string_view>

#include "platform/component.h"

namespace pd {

class SudokuSquare : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "SudokuSquare";
  std::string_view type_name() const override { return kTypeName; }

  void OnPointerClick() override;
};

}  // namespace pd
