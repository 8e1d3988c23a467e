// The back end's data folder holds the player store (password hashes, sessions)
// and the TLS key: only the user who runs the server may enter it or read them.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pd::devserver::app {

// Creates the folder (and its parents) when missing, and makes it 0700; a folder
// left wider by an older build is narrowed, with a log line.
Result<void> PrepareDataFolder(const std::filesystem::path& dir);

// Makes the SQLite file 0600 before it is opened, creating it empty when
// missing: SQLite gives its -wal and -shm files the mode of the database file.
// Files of an older build (the database, -wal, -shm, -journal) are narrowed.
Result<void> PrepareDatabaseFile(const std::filesystem::path& file);

}  // namespace pd::devserver::app
