/*
 * Opens the key file first and makes it only when the open reports that it does not exist. A new
 * key is returned from memory once it is on disk; an existing one has to pass the permission and
 * format checks.
 */
#include "devserver/common/key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pd::devserver::common {

Result<SecretBytes> LoadOrMakeKeyFile(const std::filesystem::path& file, std::string_view what) {
  const std::string path = file.string();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    SecretBytes key{};
    randombytes_buf(key.data(), key.size());
    char hex[2 * 32 + 1];
    sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
    const std::string text = std::string(hex) + "\n";
    // O_EXCL lets exactly one process create the file; a loser sees EEXIST and goes on to read the
    // winner's key.
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
      bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     ::fsync(out) == 0;
      ::close(out);
      // A partial file left behind would fail the digit check on every later run, so it is
      // removed.
      if (!written) {
        ::unlink(path.c_str());
        return Fail(std::string(what) + ": cannot write " + path);
      }
      return key;
    }
    if (errno != EEXIST)
      return Fail(std::string(what) + ": cannot create " + path + ": " + std::strerror(errno));
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // another process made it first
  }
  if (fd < 0)
    return Fail(std::string(what) + ": cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  char buf[80];
  // A failed fstat or read gives -1, which becomes an empty text below and fails the length check.
  ssize_t n = ::fstat(fd, &st) == 0 ? ::read(fd, buf, sizeof buf) : -1;
  ::close(fd);
  if ((st.st_mode & 077) != 0)
    return Fail(std::string(what) + ": " + path + " may be read by others; make it 0600");
  std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  SecretBytes key{};
  size_t length = 0;
  // The buffer's 80 bytes exceed 64 digits and a newline, so surplus text shows up as a wrong
  // length.
  if (text.size() != 64 ||
      sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr) !=
          0 ||
      length != key.size())
    return Fail(std::string(what) + ": " + path + " does not hold 64 hexadecimal digits");
  return key;
}

}  // namespace pd::devserver::common
