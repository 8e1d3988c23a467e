// The browser's digests: MD5 from libmd and SHA-256 from libsodium, both built
// from Debian's source packages (OpenSSL is not part of the browser build).
#include <md5.h>
#include <sodium.h>

#include <cstdint>

#include <spdlog/spdlog.h>

#include "platform/md5.h"

namespace pd::platform {

namespace {

std::string Hex(const unsigned char* digest, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace

Result<std::string> Md5Hex(std::string_view bytes) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  return Hex(digest, sizeof digest);
}

Result<std::string> Sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  if (sodium_init() < 0 ||
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size()) != 0) {
    spdlog::error("SHA-256: the digest could not be computed");
    return Fail("the SHA-256 digest could not be computed");
  }
  return Hex(digest, sizeof digest);
}

}  // namespace pd::platform
