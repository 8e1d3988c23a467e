// Random identifiers from the system's cryptographic random source (libsodium).
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace pd::platform {

// `bytes` random bytes as 2 * bytes lowercase hexadecimal characters. Fails only
// when the random source cannot be initialised.
Result<std::string> RandomHex(size_t bytes);

}  // namespace pd::platform
