// Display names as registration accepts them: valid UTF-8, trimmed of white
// space, free of control, invisible and bidirectional-control characters and of
// the separators of the web replies, and unique by a key that folds case and
// white space, so that "Moderator", "moderator " and "MODERATOR" are one name.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::devserver::store {

inline constexpr size_t kMaxDisplayNameBytes = 24;

struct DisplayName {
  std::string shown;  // what the player typed, trimmed
  std::string key;    // what uniqueness is decided on
};

// The name to store, or why it cannot be one.
Result<DisplayName> CleanDisplayName(std::string_view typed);

// The uniqueness key of a stored name (case folded, every run of white space one
// space, invisible characters dropped); the same as CleanDisplayName's key for a
// name it accepts.
std::string DisplayNameKey(std::string_view name);

}  // namespace pd::devserver::store
