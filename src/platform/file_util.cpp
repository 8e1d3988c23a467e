#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace pd {

namespace fs = std::filesystem;

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string Errno(std::string_view what, const fs::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes a folder so that a rename inside it survives a power cut.
void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes `data` to a new temporary file next to `file` and flushes it; returns its
// path, or nullopt with `error` set.
std::optional<fs::path> WriteTemporary(const fs::path& file, std::string_view data, unsigned mode,
                                       std::string* error) {
  static std::atomic<unsigned> counter{0};
  if (!EnsureFolder(file.parent_path(), error)) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path tmp = file;
    tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetError(error, Errno("cannot create", tmp));
      return std::nullopt;
    }
    // The umask may have narrowed the mode; make it exactly what was asked.
    bool ok =
        ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    if (!ok) SetError(error, Errno("cannot write", tmp));
    if (::close(fd) != 0 && ok) {
      ok = false;
      SetError(error, Errno("cannot close", tmp));
    }
    if (!ok) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
    return tmp;
  }
  SetError(error, "no free temporary name next to " + file.string());
  return std::nullopt;
}

}  // namespace

bool EnsureFolder(const fs::path& folder, std::string* error) {
  if (folder.empty()) return true;
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      SetError(error, Errno("cannot create folder", partial));
      return false;
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetError(error, "not a folder: " + folder.string());
    return false;
  }
  return true;
}

bool WriteFileAtomically(const fs::path& file, std::string_view data,
                         const AtomicWriteOptions& options, std::string* error) {
  auto tmp = WriteTemporary(file, data, options.mode, error);
  if (!tmp) return false;
  if (options.stop_before_rename) return true;
  if (::rename(tmp->c_str(), file.c_str()) != 0) {
    SetError(error, Errno("cannot rename over", file));
    ::unlink(tmp->c_str());
    return false;
  }
  SyncFolder(file.parent_path());
  return true;
}

bool CreateFileExclusively(const fs::path& file, std::string_view data, unsigned mode,
                           bool* existed, std::string* error) {
  if (existed) *existed = false;
  auto tmp = WriteTemporary(file, data, mode, error);
  if (!tmp) return false;
  // link() never replaces an existing name, so of two racing creators one wins
  // and the other reads the winner's file.
  int rc = ::link(tmp->c_str(), file.c_str());
  int saved = errno;
  ::unlink(tmp->c_str());
  if (rc != 0) {
    errno = saved;
    if (saved == EEXIST && existed) *existed = true;
    SetError(error, Errno("cannot create", file));
    return false;
  }
  SyncFolder(file.parent_path());
  return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& file, bool* missing, std::string* error) {
  if (missing) *missing = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if ((errno == ENOENT || errno == ENOTDIR) && missing) *missing = true;
    SetError(error, Errno("cannot open", file));
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, Errno("cannot read", file));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> SetAside(const fs::path& file, std::string* error) {
  fs::path target = file;
  target += ".damaged";
  std::error_code ec;
  if (fs::exists(target, ec)) {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fs::path base = file;
    base += fmt::format(".damaged-{:%Y%m%dT%H%M%SZ}", now);
    target = base;
    for (int n = 2; fs::exists(target, ec) && n < 1000; ++n) {
      target = base;
      target += fmt::format("-{}", n);
    }
  }
  if (::rename(file.c_str(), target.c_str()) != 0) {
    SetError(error, Errno("cannot set aside", file));
    return std::nullopt;
  }
  return target;
}

}  // namespace pd
