// Text from clients as Unicode sees it, read through ICU: strict UTF-8, and the
// characters that must not reach other players because they show nothing, move
// or reorder what is shown, or break the line. Display names refuse them
// (store/display_name.h); chat messages lose them (CleanChatText).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pd::devserver::common {

// The code points of `text` when it is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF, nothing cut short); nullopt otherwise.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// Unicode's White_Space property.
bool IsWhiteSpace(char32_t c);

// Controls (general category Cc), format characters (Cf: the zero-width
// characters and joiners, the bidirectional controls, the byte-order mark, the
// tags), the other default-ignorable code points (fillers, variation selectors,
// the soft hyphen), the line and paragraph separators, and the noncharacters.
bool IsHidden(char32_t c);

// A chat message as it is stored and shown: the line breaks, tabs and other
// white-space controls become one space each, every other hidden character
// (IsHidden) is dropped, and each byte sequence that is not UTF-8 becomes
// U+FFFD, the replacement character.
std::string CleanChatText(std::string_view text);

}  // namespace pd::devserver::common
