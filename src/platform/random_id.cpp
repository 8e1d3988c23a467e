/*
 * Draws random bytes with libsodium and writes each as two hex digits, high half first, so 0x3f
 * becomes "3f".
 */
#include "platform/random_id.h"

#include <sodium.h>

#include <vector>

namespace pd::platform {

Result<std::string> RandomHex(size_t bytes) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return Fail("no random source");
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace pd::platform
