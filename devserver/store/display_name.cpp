#include "devserver/store/display_name.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace pd::devserver::store {
namespace {

// Decodes one code point of strict UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF); nullopt on anything else.
std::optional<char32_t> Next(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + static_cast<size_t>(extra) >= s.size()) return std::nullopt;  // cut short
  for (int k = 1; k <= extra; ++k) {
    const uint8_t c = b(i + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Range {
  char32_t first, last;
};

// Unicode's White_Space property.
constexpr Range kWhiteSpace[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};

// Characters that show nothing or reorder what is shown: Unicode's
// Default_Ignorable_Code_Point set (zero-width characters, joiners, the
// bidirectional controls, variation selectors, fillers, tags), the other format
// characters, blank look-alikes, and the noncharacters.
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool In(const Range* begin, const Range* end, char32_t cp) {
  for (const Range* r = begin; r != end; ++r) {
    if (cp >= r->first && cp <= r->last) return true;
  }
  return false;
}
bool IsWhiteSpace(char32_t cp) {
  return In(std::begin(kWhiteSpace), std::end(kWhiteSpace), cp);
}
bool IsInvisible(char32_t cp) {
  // The last two code points of every plane are noncharacters too.
  return In(std::begin(kInvisible), std::end(kInvisible), cp) || (cp & 0xFFFE) == 0xFFFE;
}
bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Simple case folding from the C library's Unicode tables (glibc's C.UTF-8):
// upper then lower, so that the final sigma and the Kelvin sign fold like their
// plain letters.
char32_t Fold(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (!utf8) return cp;
  return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(cp), utf8), utf8));
}

std::optional<std::vector<char32_t>> Decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto cp = Next(s, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

std::string KeyOf(const std::vector<char32_t>& cps) {
  std::string key;
  bool space = false;
  for (char32_t cp : cps) {
    if (IsInvisible(cp) || IsControl(cp)) continue;
    if (IsWhiteSpace(cp)) {
      space = true;
      continue;
    }
    if (space && !key.empty()) key += ' ';
    space = false;
    Append(key, Fold(cp));
  }
  return key;
}

}  // namespace

Result<DisplayName> CleanDisplayName(std::string_view typed) {
  auto decoded = Decode(typed);
  if (!decoded) return Fail("not valid UTF-8");
  std::vector<char32_t>& cps = *decoded;
  size_t first = 0, last = cps.size();
  while (first < last && IsWhiteSpace(cps[first])) ++first;
  while (last > first && IsWhiteSpace(cps[last - 1])) --last;
  std::vector<char32_t> kept(cps.begin() + static_cast<std::ptrdiff_t>(first),
                             cps.begin() + static_cast<std::ptrdiff_t>(last));
  if (kept.empty()) return Fail("empty");
  DisplayName name;
  for (char32_t cp : kept) {
    if (IsControl(cp)) return Fail("a control character");
    if (IsInvisible(cp)) return Fail("an invisible or bidirectional-control character");
    // They would break the field and list replies a name goes into.
    if (cp == '|' || cp == ';' || cp == '#' || cp == ':') return Fail("a separator of the replies");
    Append(name.shown, cp);
  }
  if (name.shown.size() > kMaxDisplayNameBytes) return Fail("longer than 24 bytes");
  name.key = KeyOf(kept);
  return name;
}

std::string DisplayNameKey(std::string_view name) {
  auto decoded = Decode(name);
  // A stored name is valid UTF-8; one from an older build that is not keeps its
  // bytes, folded as ASCII, so that it still collides with itself.
  if (!decoded) {
    std::string key(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return key;
  }
  return KeyOf(*decoded);
}

}  // namespace pd::devserver::store
