/*
 * Puts whole files on disk so that a name never shows partly written content after an atomic
 * replacement, and cleans up after writes that were cut short. Both ways of writing go through
 * WriteTemporary, which fills and flushes a uniquely named neighbour of the target; the caller
 * then renames or links it into place and flushes the folder. That order matters: content must be
 * on disk before the name points to it. The temporary's name carries the process id, which
 * RemoveStaleTemporaries reads back to tell a leftover from a write still under way.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/storage_flush.h"

namespace pd::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<WriteStepHook> g_write_step_hook{nullptr};

void Step(WriteStep step, const fs::path& file) {
  // The pointer is loaded once, so the hook that was tested is the one called even if another
  // thread resets it in between.
  if (WriteStepHook hook = g_write_step_hook.load(std::memory_order_acquire)) hook(step, file);
}

// Reads errno, so call it straight after the failed call, before a close or unlink can overwrite
// the value.
std::string Errno(std::string_view what, const fs::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

// write() may take only part of the data: if it takes 4 of 10 bytes, the loop goes round again
// with the last 6. An interrupted call is repeated with nothing dropped.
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
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes `data` to a new temporary file next to `file` and flushes it; returns its
// path.
Result<fs::path> WriteTemporary(const fs::path& file, std::string_view data, unsigned mode) {
  // Shared by all threads of the process, so two of them writing the same file get different
  // temporary names.
  static std::atomic<unsigned> counter{0};
  PD_TRY(EnsureFolder(file.parent_path()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path tmp = file;
    // RemoveStaleTemporaries relies on this form, ".tmp-" followed directly by the process id.
    // Staying in the target's folder keeps the later rename or link within one file system.
    tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      // An earlier process with the same id may have left this name behind; the next attempt takes
      // a new counter value.
      if (errno == EEXIST) continue;
      return Fail(Errno("cannot create", tmp));
    }
    Step(WriteStep::kTemporaryCreated, file);
    // The umask may have narrowed the mode; make it exactly what was asked.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, data);
    if (ok) Step(WriteStep::kTemporaryWritten, file);
    // Must come before the caller's rename or link; otherwise a power cut could leave the final
    // name on content that never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // The message is built before close() can change errno.
    std::string why = ok ? std::string() : Errno("cannot write", tmp);
    // close() runs in either case, but its error is reported only when nothing failed earlier, so
    // the first cause is kept.
    if (::close(fd) != 0 && ok) why = Errno("cannot close", tmp);
    if (!why.empty()) {
      ::unlink(tmp.c_str());
      return Fail(why);
    }
    Step(WriteStep::kTemporaryFlushed, file);
    return tmp;
  }
  return Fail("no free temporary name next to " + file.string());
}

}  // namespace

void SetWriteStepHookForTest(WriteStepHook hook) {
  g_write_step_hook.store(hook, std::memory_order_release);
}

Result<void> EnsureFolder(const fs::path& folder) {
  if (folder.empty()) return Ok();
  struct stat existing {};
  if (::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Ok();
  fs::path partial;
  // For "a/b/c" this tries "a", "a/b" and "a/b/c" in turn; a part that already exists, or that
  // another process has just made, is passed over.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(Errno("cannot create folder", partial));
    }
  }
  struct stat st {};
  // mkdir also reports EEXIST when the last part is a regular file, so only this check proves that
  // a folder is there.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("not a folder: " + folder.string());
  return Ok();
}

Result<void> WriteFileAtomically(const fs::path& file, std::string_view data,
                                 const AtomicWriteOptions& options) {
  PD_TRY_ASSIGN(fs::path tmp, WriteTemporary(file, data, options.mode));
  if (options.stop_before_rename) return Ok();
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    std::string why = Errno("cannot rename over", file);
    ::unlink(tmp.c_str());
    return Fail(why);
  }
  Step(WriteStep::kInPlace, file);
  SyncFolder(file.parent_path());
  PersistFolder(file.parent_path());
  Step(WriteStep::kFolderFlushed, file);
  return Ok();
}

Result<bool> CreateFileExclusively(const fs::path& file, std::string_view data, unsigned mode) {
  PD_TRY_ASSIGN(fs::path tmp, WriteTemporary(file, data, mode));
  // link() never replaces an existing name, so of two racing creators one wins
  // and the other reads the winner's file.
  int rc = ::link(tmp.c_str(), file.c_str());
  // Kept because the hook and the unlink below may overwrite errno before the result is judged.
  int saved = errno;
  // EEXIST is not in this list: a name already taken skips the fallback and ends in `return
  // false`.
  if (rc != 0 && (saved == EMLINK || saved == EPERM || saved == ENOTSUP || saved == ENOSYS)) {
    // A file system without hard links (the browser's in-memory one): no other
    // process shares it, so creating the name exclusively and renaming the
    // written file over it is as good.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    saved = errno;
    if (fd >= 0) {
      ::close(fd);
      rc = ::rename(tmp.c_str(), file.c_str());
      saved = errno;
    }
  }
  if (rc == 0) Step(WriteStep::kInPlace, file);
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (saved == EEXIST) return false;
    // Errno() reads the global value, so the cause saved earlier is put back first.
    errno = saved;
    return Fail(Errno("cannot create", file));
  }
  SyncFolder(file.parent_path());
  PersistFolder(file.parent_path());
  Step(WriteStep::kFolderFlushed, file);
  return true;
}

Result<std::optional<std::string>> ReadWholeFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either. An
    // existing empty file gives an empty string, not nullopt.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Fail(Errno("cannot open", file));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = Errno("cannot read", file);
      ::close(fd);
      return Fail(why);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<fs::path> SetAside(const fs::path& file) {
  fs::path target = file;
  target += ".damaged";
  std::error_code ec;
  // rename() would replace an earlier damaged copy, so a free name is looked for first:
  // ".damaged", then the timestamped name, then that name with "-2", "-3" and so on.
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
  if (::rename(file.c_str(), target.c_str()) != 0) return Fail(Errno("cannot set aside", file));
  return target;
}

size_t RemoveStaleTemporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
  if (ec) return 0;  // no folder yet: nothing was left
  size_t removed = 0;
  // The error_code form does not throw; on an error the iterator becomes the end iterator and the
  // loop stops.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>-<n>": a file of a live process other than this one stays.
    long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does,
    // under another user. For "123-4" strtol stops at the dash and gives 123. Names without a
    // number give 0 and are removed, as are those with this process's own id, so this must not run
    // while this process is writing `file`.
    if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
      continue;
    if (::unlink(entry.path().c_str()) == 0) {
      ++removed;
    } else {
      spdlog::warn("cannot remove the stale temporary file {}: {}", entry.path().string(),
                   std::strerror(errno));
    }
  }
  return removed;
}

}  // namespace pd::platform
