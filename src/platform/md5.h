// MD5 digests (RFC 1321) as lowercase hexadecimal, for the device identifier.
// Kept in the engine layer so that the client areas need no crypto library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pd {

// 32 lowercase hexadecimal characters, every byte left-padded with '0'; nullopt
// (logged) when the crypto library refuses.
std::optional<std::string> Md5Hex(std::string_view bytes);

}  // namespace pd
