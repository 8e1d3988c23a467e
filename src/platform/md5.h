// Digests as lowercase hexadecimal: MD5 (RFC 1321) for the device identifier,
// SHA-256 for checking a draw's seed against its commitment. Kept in the engine
// layer so that the client areas need no crypto library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::platform {

// 32 lowercase hexadecimal characters, every byte left-padded with '0'; fails
// (logged) when the crypto library refuses.
Result<std::string> Md5Hex(std::string_view bytes);
// 64 lowercase hexadecimal characters; fails (logged) like Md5Hex.
Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace pd::platform
