// Logging of the engine layer: warnings (a damaged preference file, a failed SDK
// call) go through spdlog to standard error and to "prizedraw.log" in the user's
// data folder. Nothing logged may hold a secret (passwords, tokens, keys).
#pragma once

#include <filesystem>

namespace pd::platform {

// Makes spdlog's default logger write to standard error and to
// `data_dir`/prizedraw.log (appending). Safe to call more than once: a later
// call replaces the sinks (call it from the main thread before other threads log).
// Returns false (and keeps logging to standard error) when
// the log file cannot be opened. Hosts call it once at start; tests need not.
bool InitLogging(const std::filesystem::path& data_dir);

}  // namespace pd::platform
