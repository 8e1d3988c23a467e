// Reading one of the period's puzzle grids out of the first record of the fetch
// reply. Kept apart from the fetch task so that it can be driven on its own.
#pragma once

#include <array>
#include <string_view>

#include "base/result.h"

namespace pd::sudoku {

using Cells = std::array<int, 81>;

// The grid under `key` ("Easy:") in the first record of a fetch reply: the value
// split at '#', its first 81 parts read as decimal integers 0 to 9 (parts after
// the 81st are ignored). Fails, naming the fault, when the key is missing, when
// fewer than 81 parts come, or when a part is not such a digit.
Result<Cells> ReadGrid(std::string_view record, std::string_view key);

}  // namespace pd::sudoku
