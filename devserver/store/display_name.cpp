#include "devserver/store/display_name.h"

#include <spdlog/spdlog.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/uversion.h>

#include <optional>

#include "base/utf8.h"
#include "devserver/common/unicode_text.h"

namespace pd::devserver::store {
namespace {

// What the names are judged with, made once. ICU allows the checks and the
// skeletons of one configured checker to run on several threads at once.
struct NameRules {
  USpoofChecker* checker = nullptr;
  const icu::Normalizer2* fold = nullptr;        // NFKC case folding
  const icu::UnicodeSet* recommended = nullptr;  // UTS #39's identifier profile
  const icu::UnicodeSet* inclusion = nullptr;
  std::string failure;  // why ICU could not give them; empty when it did

  static const NameRules& Get() {
    static const NameRules rules = Make();
    return rules;
  }

 private:
  static NameRules Make() {
    NameRules r;
    UErrorCode status = U_ZERO_ERROR;
    r.checker = uspoof_open(&status);
    // Letters of one script, or Latin with Han, Hiragana, Katakana, Hangul or
    // Bopomofo, or Latin with one other script than Cyrillic and Greek; digits
    // of one system; no mark repeated on a letter.
    uspoof_setChecks(r.checker, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS | USPOOF_INVISIBLE,
                     &status);
    uspoof_setRestrictionLevel(r.checker, USPOOF_MODERATELY_RESTRICTIVE);
    r.fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    r.recommended = uspoof_getRecommendedUnicodeSet(&status);
    r.inclusion = uspoof_getInclusionUnicodeSet(&status);
    if (U_FAILURE(status)) {
      r.failure = u_errorName(status);
      spdlog::error("names: ICU's look-alike data is not available ({}); no name is accepted",
                    r.failure);
    }
    return r;
  }
};

std::optional<icu::UnicodeString> Skeleton(const NameRules& rules, const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  // A skeleton can be several times longer than its text: ask for the length first.
  const int32_t length =
      uspoof_getSkeleton(rules.checker, 0, s.getBuffer(), s.length(), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  UChar* buffer = out.getBuffer(length);
  if (!buffer) return std::nullopt;
  const int32_t written =
      uspoof_getSkeleton(rules.checker, 0, s.getBuffer(), s.length(), buffer, length, &status);
  out.releaseBuffer(U_SUCCESS(status) ? written : 0);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// A name of an older build that is not UTF-8 keeps its bytes, folded as ASCII,
// so that it still collides with itself.
std::string BytesKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

std::string KeyOf(const NameRules& rules, const icu::UnicodeString& name) {
  if (!rules.failure.empty()) return {};
  // The skeleton first maps "I" to "l" (which folding alone would make "i"),
  // folding then joins the cases and the compatibility forms ("Ｍ", "𝐌"), and
  // the second skeleton maps what folding made ("m" to "rn").
  std::optional<icu::UnicodeString> first = Skeleton(rules, name);
  if (!first) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString folded = rules.fold->normalize(*first, status);
  if (U_FAILURE(status)) return {};
  std::optional<icu::UnicodeString> second = Skeleton(rules, folded);
  if (!second) return {};
  std::string key;
  for (int32_t i = 0; i < second->length();) {
    const UChar32 c = second->char32At(i);
    i += U16_LENGTH(c);
    // Spaces and accents are easy to miss: "Mod erator" and "Moderatór" are
    // "Moderator" too.
    if (common::IsWhiteSpace(static_cast<char32_t>(c)) || u_charType(c) == U_NON_SPACING_MARK ||
        common::IsHidden(static_cast<char32_t>(c)))
      continue;
    AppendUtf8(key, static_cast<char32_t>(c));
  }
  return key;
}

icu::UnicodeString FromCodePoints(const std::u32string& cps) {
  icu::UnicodeString out;
  for (char32_t c : cps) out.append(static_cast<UChar32>(c));
  return out;
}

bool IsNameLetter(const NameRules& rules, char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return rules.recommended->contains(cp) || rules.inclusion->contains(cp);
}

}  // namespace

Result<DisplayName> CleanDisplayName(std::string_view typed) {
  const NameRules& rules = NameRules::Get();
  if (!rules.failure.empty()) return Fail("names cannot be checked: " + rules.failure);
  std::optional<std::u32string> decoded = common::DecodeUtf8(typed);
  if (!decoded) return Fail("not valid UTF-8");
  const std::u32string& cps = *decoded;
  size_t first = 0, last = cps.size();
  while (first < last && common::IsWhiteSpace(cps[first])) ++first;
  while (last > first && common::IsWhiteSpace(cps[last - 1])) --last;
  const std::u32string kept = cps.substr(first, last - first);
  if (kept.empty()) return Fail("empty");
  DisplayName name;
  for (char32_t c : kept) {
    if (common::IsHidden(c)) return Fail("a control, invisible or bidirectional-control character");
    // They would break the field and list replies a name goes into.
    if (c == '|' || c == ';' || c == '#' || c == ':') return Fail("a separator of the replies");
    const int8_t type = u_charType(static_cast<UChar32>(c));
    if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE)
      return Fail("a code point that is no character");
    const bool letter_or_mark =
        (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    if (letter_or_mark && !IsNameLetter(rules, c)) return Fail("a letter that names do not use");
    AppendUtf8(name.shown, c);
  }
  if (name.shown.size() > kMaxDisplayNameBytes) return Fail("longer than 24 bytes");
  const icu::UnicodeString text = FromCodePoints(kept);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t spoof =
      uspoof_check2(rules.checker, text.getBuffer(), text.length(), nullptr, &status);
  if (U_FAILURE(status))
    return Fail(std::string("names cannot be checked: ") + u_errorName(status));
  if (spoof & USPOOF_RESTRICTION_LEVEL) return Fail("letters of several scripts");
  if (spoof & USPOOF_MIXED_NUMBERS) return Fail("digits of several systems");
  if (spoof & USPOOF_INVISIBLE) return Fail("a mark repeated on one letter");
  name.key = KeyOf(rules, text);
  if (name.key.empty()) return Fail("nothing that can be told apart");
  return name;
}

std::string DisplayNameKey(std::string_view name) {
  std::optional<std::u32string> decoded = common::DecodeUtf8(name);
  if (!decoded) return BytesKey(name);
  return KeyOf(NameRules::Get(), FromCodePoints(*decoded));
}

std::optional<std::string> DisplayNameKeyForm() {
  if (!NameRules::Get().failure.empty()) return std::nullopt;
  UVersionInfo icu_version{}, unicode_version{};
  u_getVersion(icu_version);
  u_getUnicodeVersion(unicode_version);
  char icu_text[U_MAX_VERSION_STRING_LENGTH] = {};
  char unicode_text[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(icu_version, icu_text);
  u_versionToString(unicode_version, unicode_text);
  return std::string("skeleton-fold-skeleton 1; ICU ") + icu_text + "; Unicode " + unicode_text;
}

}  // namespace pd::devserver::store
