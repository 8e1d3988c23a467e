#include "devserver/common/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/utf8.h"

namespace pd::devserver::common {

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  if (static_cast<size_t>(length) != text.size()) return std::nullopt;
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // ICU's reading refuses overlong forms, surrogates and sequences cut short
    // with a negative code point.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool IsWhiteSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool IsHidden(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      break;
  }
  return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(cp, UCHAR_NONCHARACTER_CODE_POINT);
}

std::string CleanChatText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // At most 4 bytes per step: ICU's 32-bit offsets hold within the chunk.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
    int32_t j = 0;
    U8_NEXT(bytes + i, j, chunk, c);
    i += j;
    if (c < 0) {
      AppendUtf8(out, 0xFFFD);  // what the game link's reader makes of such bytes too
    } else if (!IsHidden(static_cast<char32_t>(c))) {
      AppendUtf8(out, static_cast<char32_t>(c));
    } else if (IsWhiteSpace(static_cast<char32_t>(c))) {
      out += ' ';  // a line break or a tab still parts the words it stood between
    }
  }
  return out;
}

}  // namespace pd::devserver::common
