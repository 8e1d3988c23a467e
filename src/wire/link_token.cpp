/*
 * Hashes a fixed context text and then the session in one BLAKE2b stream, and returns the digest
 * as hex. The result depends on nothing else, so equal sessions give equal tokens at both ends.
 */
#include "wire/link_token.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>

namespace pd::wire {

namespace {
// Part of the hashed input: changing it changes every token, so both ends must change together.
constexpr std::string_view kContext = "prizedraw game-link";
}  // namespace

std::string LinkToken(std::string_view session) {
  static std::once_flag once;
  std::call_once(once, [] {
    // crypto_generichash needs no random source: it works even if this fails.
    if (sodium_init() < 0) std::fputs("link token: libsodium failed to initialise\n", stderr);
  });
  crypto_generichash_state state;
  unsigned char digest[32];
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kContext.data()),
                            kContext.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(session.data()),
                            session.size());
  crypto_generichash_final(&state, digest, sizeof digest);
  // Two digits a byte plus the terminating NUL: 65 chars, of which the returned string takes 64.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, sizeof digest * 2);
}

}  // namespace pd::wire
