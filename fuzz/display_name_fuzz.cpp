// libFuzzer target: display names as registration reads them (ICU's reading of
// UTF-8, the hidden characters, the scripts, the look-alike key) and chat texts
// as they are cleaned. Invariants: an accepted name is what was typed, trimmed,
// within its bound, free of hidden characters and separators, with a key that
// DisplayNameKey gives again and that accepting the shown name again keeps; a
// cleaned chat text is UTF-8 without hidden characters and cleans to itself.
#include <cstdint>
#include <string>

#include "devserver/common/unicode_text.h"
#include "devserver/store/display_name.h"
#include "fuzz_support.h"

using pd::fuzz::Check;
namespace common = pd::devserver::common;
namespace store = pd::devserver::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = pd::fuzz::AsText(data, size);

  const std::string clean = common::CleanChatText(typed);
  const auto cps = common::DecodeUtf8(clean);
  Check(cps.has_value(), "a cleaned chat text is UTF-8");
  for (char32_t c : *cps) {
    Check(!common::IsHidden(c), "a cleaned chat text holds no hidden character");
  }
  Check(common::CleanChatText(clean) == clean, "cleaning a cleaned chat text changes nothing");

  auto name = store::CleanDisplayName(typed);
  // The key of any stored name, even one an older build let in, is defined.
  (void)store::DisplayNameKey(typed);
  if (!name) return 0;
  Check(!name->shown.empty() && name->shown.size() <= store::kMaxDisplayNameBytes,
        "an accepted name is within its bound");
  Check(typed.find(name->shown) != std::string_view::npos, "the shown name is what was typed");
  const auto shown = common::DecodeUtf8(name->shown);
  Check(shown.has_value(), "an accepted name is UTF-8");
  Check(!common::IsWhiteSpace(shown->front()) && !common::IsWhiteSpace(shown->back()),
        "an accepted name is trimmed");
  for (char32_t c : *shown) {
    Check(!common::IsHidden(c), "an accepted name holds no hidden character");
    Check(c != '|' && c != ';' && c != '#' && c != ':', "an accepted name holds no separator");
  }
  Check(!name->key.empty(), "an accepted name has a key");
  Check(store::DisplayNameKey(name->shown) == name->key, "the stored name gives its key again");
  auto again = store::CleanDisplayName(name->shown);
  Check(again.ok() && again->shown == name->shown && again->key == name->key,
        "an accepted name is accepted again as it stands");
  return 0;
}
