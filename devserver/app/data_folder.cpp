/*
 * Creates the data folder and the database file already private, then tightens whatever was there
 * before. Both entry points end in Narrow, which sets the exact mode and refuses symbolic links.
 */
#include "devserver/app/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace pd::devserver::app {

namespace {

namespace fs = std::filesystem;

// Sets `mode` on `path` when it exists; says so when it was wider.
Result<void> Narrow(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(fmt::format("cannot read the mode of {}: {}", path.string(), std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode))
    return Fail(fmt::format("{} is a symbolic link; refusing to use it", path.string()));
  // The mask strips the file type, so a regular file's 0100644 compares as 0644. Any difference
  // counts, not just a wider mode: 0400 becomes 0600 too.
  if ((st.st_mode & 07777) == mode) return Ok();
  if (::chmod(path.c_str(), mode) != 0) {
    return Fail(fmt::format("cannot make {} private: {}", path.string(), std::strerror(errno)));
  }
  spdlog::warn("devserver: {} was mode {:o}; made it {:o}", path.string(), st.st_mode & 07777,
               mode);
  return Ok();
}

}  // namespace

Result<void> PrepareDataFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST passes because another process may have made the folder since the check; the
    // directory test below still refuses anything else of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    }
  }
  if (!fs::is_directory(dir, ec)) return Fail(fmt::format("{} is not a folder", dir.string()));
  return Narrow(dir, 0700);
}

Result<void> PrepareDatabaseFile(const fs::path& file) {
  // Without O_TRUNC an existing database keeps its contents. The 0600 applies only on creation,
  // hence the Narrow pass below.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
  ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    PD_TRY(Narrow(fs::path(file.string() + suffix), 0600));
  }
  return Ok();
}

}  // namespace pd::devserver::app
