/*
 * Computes a digest in one call to OpenSSL and writes it as lowercase hexadecimal. Both public
 * functions share one helper and differ only in the algorithm, the expected length and the name
 * used in errors.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <spdlog/spdlog.h>

namespace pd::platform {

namespace {

Result<std::string> DigestHex(std::string_view bytes, const EVP_MD* md, unsigned int expected,
                              const char* name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The size check guarantees the promised text length: 16 bytes give 32 characters, 32 give 64.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1 || size != expected) {
    spdlog::error("{}: the digest could not be computed", name);
    return Fail(std::string("the ") + name + " digest could not be computed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x0A becomes "0a", keeping its leading zero.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace

Result<std::string> Md5Hex(std::string_view bytes) {
  return DigestHex(bytes, EVP_md5(), 16, "MD5");
}

Result<std::string> Sha256Hex(std::string_view bytes) {
  return DigestHex(bytes, EVP_sha256(), 32, "SHA-256");
}

}  // namespace pd::platform
