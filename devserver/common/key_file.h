// A secret of 32 random bytes kept in a file of its own (64 hexadecimal
// digits), made 0600 on first use: the draw's sealing key, the advert network's
// signing key. Every process that shares a store names the same file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace pd::devserver::common {

using SecretBytes = std::array<uint8_t, 32>;

// The key in `file`, or a new random one written there when the file does not
// exist (another process making it at the same moment wins, and its key is
// read). Fails, naming `what`, when the file cannot be made or read, may be read
// by others, or does not hold 64 hexadecimal digits.
Result<SecretBytes> LoadOrMakeKeyFile(const std::filesystem::path& file, std::string_view what);

}  // namespace pd::devserver::common
