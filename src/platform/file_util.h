// Small file helpers of the engine layer: atomic replacement of a file, setting a
// damaged file aside, and reading a whole file. They report failures as text and
// never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pd {

struct AtomicWriteOptions {
  unsigned mode = 0600;  // permissions of the new file
  // Test seam: stop after the temporary file is written and flushed, as if the
  // process died before the rename. The temporary file is left behind.
  bool stop_before_rename = false;
};

// Replaces `file` with `data`: writes a temporary file in the same folder, flushes
// it to disk, renames it over `file` and flushes the folder. A reader sees either
// the old content or the new one, never a mix. Creates the folder (mode 0700)
// when missing. Returns false with `error` set on failure; `file` is then
// unchanged.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view data,
                         const AtomicWriteOptions& options = {}, std::string* error = nullptr);

// Creates `file` holding `data` only if it does not exist yet, atomically (no
// reader ever sees it half written). Returns false with `error` set on failure;
// `*existed` tells whether the file was already there (not an error for callers
// that then read it).
bool CreateFileExclusively(const std::filesystem::path& file, std::string_view data, unsigned mode,
                           bool* existed, std::string* error = nullptr);

// The whole content of `file`; nullopt with `error` set when it cannot be read.
// `*missing` is set when the file does not exist.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, bool* missing = nullptr,
                                         std::string* error = nullptr);

// Moves a damaged `file` aside to "<file>.damaged", or, when that name is taken,
// to "<file>.damaged-<UTC timestamp>[-N]". Returns the new path, or nullopt
// (with `error`) when the rename failed.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file,
                                              std::string* error = nullptr);

// Creates `folder` and its parents when missing; folders made here get mode
// 0700 (the user's data stays the user's).
bool EnsureFolder(const std::filesystem::path& folder, std::string* error = nullptr);

}  // namespace pd
