// libFuzzer target: the form encoding shared by the client and the back end.
// A body decodes into fields; encoding those fields and decoding again gives the
// same fields; encoded text holds only the characters the encoding allows.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "wire/form.h"

namespace {

using pd::fuzz::Check;

bool Allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '%' || c == '=' || c == '&';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = pd::fuzz::AsText(data, size);
  const pd::wire::Form form = pd::wire::DecodeForm(body);
  size_t decoded_bytes = 0;
  for (const auto& [name, value] : form) decoded_bytes += name.size() + value.size();
  Check(decoded_bytes <= body.size(), "decoded fields are no longer than the body");

  const std::string again = pd::wire::EncodeForm(form);
  for (char c : again)
    Check(Allowed(c), "an encoded body holds only unreserved characters and escapes");
  const pd::wire::Form round = pd::wire::DecodeForm(again);
  // Every field survives, empty ones included: an empty name and value encode
  // as "=", which is not an empty piece.
  Check(round == form, "decoding an encoded form gives the same fields");
  return 0;
}
