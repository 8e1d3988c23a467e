/*
 * Makes and recognises the store's hex identifiers and runs argon2id password work within a shared
 * limit. InitialiseSodium has to succeed before the rest is used. Hash and Verify take from the
 * same four slots, so a burst of sign-ins waits its turn instead of multiplying memory use.
 */
#include "devserver/store/credentials.h"

#include <sodium.h>

#include <algorithm>

namespace pd::devserver::store {
namespace {

std::string ToHex(const unsigned char* bytes, size_t n) {
  // sodium_bin2hex also writes a closing NUL: 32 bytes need 65 characters here, cut back to 64
  // below.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.resize(n * 2);
  return out;
}

}  // namespace

Result<void> InitialiseSodium() {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return Fail("db: libsodium failed to initialise");
  return Ok();
}

bool IsDeviceDigest(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string NewSessionToken() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  return ToHex(raw, sizeof raw);
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return ToHex(digest, sizeof digest);
}

Result<std::string> PasswordHasher::Hash(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  unsigned long long ops =
      minimum_cost_ ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t mem = minimum_cost_ ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  slots_.acquire();
  int hashed = crypto_pwhash_str(hash, password.data(), password.size(), ops, mem);
  slots_.release();
  if (hashed != 0) return Fail("db: password hashing ran out of memory");
  return std::string(hash);
}

bool PasswordHasher::Verify(const std::string& hash, std::string_view password) {
  slots_.acquire();
  checks_.fetch_add(1);
  // The salt and cost are read from the hash string itself, so hashes made at either cost setting
  // verify here.
  bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  slots_.release();
  return ok;
}

}  // namespace pd::devserver::store
