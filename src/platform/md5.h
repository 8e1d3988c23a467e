// MD5 digests (RFC 1321) as lowercase hexadecimal, for the device identifier.
// Kept in the engine layer so that the client areas need no crypto library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pd {

// 32 lowercase hexadecimal characters, every byte left-padded with '0'; fails
// (logged) when the crypto library refuses.
Result<std::string> Md5Hex(std::string_view bytes);

}  // namespace pd
