/*
 * Turns one keyed value of a reply record into 81 checked digits. Each failure returns at once, so
 * a caller gets a complete grid or an error, never a half-filled grid.
 */
#include "sudoku/puzzle_grid.h"

#include <string>
#include <vector>

#include "session/web_reply.h"

namespace pd::sudoku {

using session::GetDataValue;
using session::ParseInt32;
using session::SplitListRecord;

Result<Cells> ReadGrid(std::string_view record, std::string_view key) {
  std::optional<std::string> value = GetDataValue(record, key);
  if (!value) return Fail("no " + std::string(key) + " in the reply");
  std::vector<std::string> parts = SplitListRecord(*value);
  if (parts.size() < Cells{}.size()) {
    return Fail(std::string(key) + " holds " + std::to_string(parts.size()) + " numbers, not 81");
  }
  Cells cells{};
  for (size_t k = 0; k < cells.size(); ++k) {
    std::optional<int32_t> digit = ParseInt32(parts[k]);
    if (!digit || *digit < 0 || *digit > 9) {
      // Only the first 12 characters of the bad part are quoted, which keeps the message short
      // however long the part is.
      return Fail(std::string(key) + " cell " + std::to_string(k) + " holds '" +
                  parts[k].substr(0, 12) + "', not a digit 0 to 9");
    }
    cells[k] = *digit;
  }
  return cells;
}

}  // namespace pd::sudoku
