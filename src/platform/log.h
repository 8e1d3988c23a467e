// Logging of the engine layer: warnings (a damaged preference file, a failed SDK
// call) go through spdlog to standard error and to "prizedraw.log" in the log
// folder, which rotates so that it never grows without bound. Nothing logged may
// hold a secret (passwords, tokens, keys).
#pragma once

#include <cstddef>
#include <filesystem>

namespace pd::platform {

// The log file's size before it rotates, and how many earlier files are kept
// (prizedraw.1.log is the newest of them).
inline constexpr size_t kLogFileBytes = 1024 * 1024;
inline constexpr size_t kLogFilesKept = 3;

// Makes spdlog's default logger write to standard error and to
// `log_dir`/prizedraw.log (appending; the folder is made 0700 when missing, every
// file 0600). At `max_bytes` the file becomes prizedraw.1.log, and so on up to
// kLogFilesKept earlier files. Safe to call more than once: a later call replaces
// the sinks (call it from the main thread before other threads log). Returns false
// (and keeps logging to standard error) when the log file cannot be opened. Hosts
// call it once at start; tests need not.
bool InitLogging(const std::filesystem::path& log_dir, size_t max_bytes = kLogFileBytes);

}  // namespace pd::platform
