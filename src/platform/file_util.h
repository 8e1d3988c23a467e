// Small file helpers of the engine layer: atomic replacement of a file, setting a
// damaged file aside, and reading a whole file. They report failures as results
// and never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::platform {

struct AtomicWriteOptions {
  unsigned mode = 0600;  // permissions of the new file
  // Test seam: stop after the temporary file is written and flushed, as if the
  // process died before the rename. The temporary file is left behind.
  bool stop_before_rename = false;
};

// Replaces `file` with `data`: writes a temporary file in the same folder, flushes
// it to disk, renames it over `file` and flushes the folder. A reader sees either
// the old content or the new one, never a mix. Creates the folder (mode 0700)
// when missing. On failure `file` is unchanged.
Result<void> WriteFileAtomically(const std::filesystem::path& file, std::string_view data,
                                 const AtomicWriteOptions& options = {});

// Creates `file` holding `data` only if it does not exist yet, atomically (no
// reader ever sees it half written). True when this call created it; false when
// the file was already there (not a failure: callers then read it).
Result<bool> CreateFileExclusively(const std::filesystem::path& file, std::string_view data,
                                   unsigned mode);

// The whole content of `file`, or nullopt when the file does not exist (not a
// failure: a first run has none). Any other problem is a failure.
Result<std::optional<std::string>> ReadWholeFile(const std::filesystem::path& file);

// Moves a damaged `file` aside to "<file>.damaged", or, when that name is taken,
// to "<file>.damaged-<UTC timestamp>[-N]". Returns the new path.
Result<std::filesystem::path> SetAside(const std::filesystem::path& file);

// Creates `folder` and its parents when missing; folders made here get mode
// 0700 (the user's data stays the user's). An existing folder costs one stat.
Result<void> EnsureFolder(const std::filesystem::path& folder);

// The steps of WriteFileAtomically and CreateFileExclusively, in order: the
// temporary file created, its content written, flushed (and closed), the new
// content under the file's name (renamed or linked), the folder flushed.
enum class WriteStep {
  kTemporaryCreated,
  kTemporaryWritten,
  kTemporaryFlushed,
  kInPlace,
  kFolderFlushed
};
// Test seam: a function called at each step of every atomic write, on the
// writing thread, with the file being written (not its temporary), so that a
// test can end its process exactly there. nullptr (the default) calls nothing.
using WriteStepHook = void (*)(WriteStep step, const std::filesystem::path& file);
void SetWriteStepHookForTest(WriteStepHook hook);

// Removes the temporary files "<file>.tmp-<pid>-<n>" that an interrupted
// WriteFileAtomically left next to `file`, except those of another process that
// is still running (it may be about to rename its own). Returns how many went;
// a file that cannot be removed is skipped (logged).
size_t RemoveStaleTemporaries(const std::filesystem::path& file);

}  // namespace pd::platform
