// What makes a written file durable beyond the file system's own flush. The
// atomic writes of file_util.h call it after each rename: nothing more is needed
// on the desktop; in the browser the data folder lives in memory and is copied
// to IndexedDB from here (storage_flush_web.cpp).
#pragma once

#include <filesystem>

namespace pd::platform {

// `folder` has a new or replaced file. Never blocks; a failure is logged where
// it is noticed.
void PersistFolder(const std::filesystem::path& folder);

}  // namespace pd::platform
