// Display names as registration accepts them, judged through ICU: valid UTF-8,
// trimmed of white space, free of hidden characters (common/unicode_text.h) and
// of the separators of the web replies, letters only of those Unicode recommends
// for identifiers and of one script (with the usual Latin + CJK mixes), and
// unique by a key under which look-alikes are one name: "Moderator",
// "MODERATOR", "Ｍoderator", "Моderator" (a Cyrillic М) and "Mod erator" share it.
#pragma once

#include <optional>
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

// The uniqueness key of a stored name: its confusable skeleton (Unicode's UTS
// #39, ICU's uspoof) taken on both sides of NFKC case folding, without white
// space, nonspacing marks or hidden characters. The same as CleanDisplayName's
// key for a name it accepts.
std::string DisplayNameKey(std::string_view name);

// Names the form of DisplayNameKey and the Unicode data it was made with (ICU's
// version): a store whose keys were made in another form makes them again.
// nullopt when ICU's look-alike data is not available (no key can be made).
std::optional<std::string> DisplayNameKeyForm();

}  // namespace pd::devserver::store
