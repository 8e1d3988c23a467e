/*
 * Tests an id's length, then each character; empty needs its own test because all_of is true for
 * an empty range.
 */
#include "wire/award_id.h"

#include <algorithm>

namespace pd::wire {

bool IsAwardId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxAwardIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_';
         });
}

}  // namespace pd::wire
