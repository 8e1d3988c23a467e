/*
 * Vets links, recognises loopback URLs, makes the data folder, and supplies an in-memory clipboard
 * and a device identity kept on disk. A link is checked in stages: its scheme, then its bytes for
 * spaces and controls, then the part before the path, which IsValidAuthority takes apart. The
 * loopback test cuts the host out by itself and does not validate the rest. The identity reads or
 * creates its file on the first lookup and answers from memory once it has an id.
 */
#include "platform/platform_services.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

#include <spdlog/spdlog.h>

#include "platform/file_util.h"
#include "platform/random_id.h"

namespace pd::platform {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast keeps bytes above 0x7f from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Bytes from 0x80 up pass, so a host name written in UTF-8 is accepted as it is.
bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

// "host", "host:port" or "[v6]:port" after an optional "user@".
bool IsValidAuthority(std::string_view authority) {
  // The last '@' ends the user part, so in "a@b@host" only "host" is checked.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    // A closing bracket at index 1 means empty brackets, "[]".
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets is refused: "::1" leaves an
    // empty host.
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsHostChar(c)) return false;
    }
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return port.size() <= 5;
}

class MemoryClipboard final : public Clipboard {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  std::string GetText() const override { return text_; }

 private:
  std::string text_;
};

// Eight random bytes in hexadecimal. Changing this makes stored ids fail IsInstallId, so they
// would be set aside and replaced.
constexpr size_t kInstallIdChars = 16;

bool IsInstallId(std::string_view text) {
  if (text.size() != kInstallIdChars) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The device identity of a desktop install: no engine device id, and the
// Android secure id stood in for by a random id made once per data folder.
class InstallDeviceIdentity final : public DeviceIdentity {
 public:
  explicit InstallDeviceIdentity(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::string UniqueDeviceId() override { return "n/a"; }

  Result<std::string> SecureSetting(const std::string& name) override {
    if (name != "android_id") return Fail("unknown secure setting: " + name);
    // Held across the file work, so threads asking at once share one id. A failure leaves id_
    // empty and the next call tries again.
    std::lock_guard lock(mu_);
    if (id_.empty()) {
      PD_TRY_ASSIGN(id_, LoadOrCreate());
    }
    return id_;
  }

 private:
  Result<std::string> LoadOrCreate() {
    if (data_dir_.empty()) return Fail("no data folder to keep the install id in");
    const auto file = data_dir_ / "install_id";
    // A process killed while making the file leaves its temporary file.
    (void)RemoveStaleTemporaries(file);
    // One pass may set a damaged file aside, the next may lose the creation to another process,
    // and the third can then read that process's id.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto text = ReadWholeFile(file);
      if (!text.ok()) {
        spdlog::warn("install id unreadable: {}", text.error().message);
        return std::move(text).error();
      }
      if (text.value()) {
        std::string id = **text;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
        if (IsInstallId(id)) return id;
        spdlog::warn("install id file {} is damaged; making a new id", file.string());
        if (auto aside = SetAside(file); !aside) {
          spdlog::warn("install id: damaged file not set aside: {}", aside.error().message);
        }
        continue;
      }
      PD_TRY_ASSIGN(std::string id, RandomHex(kInstallIdChars / 2));
      // Creation is exclusive, so an id that another process has just stored is not overwritten.
      auto created = CreateFileExclusively(file, id + "\n", 0600);
      if (!created.ok()) {
        spdlog::warn("install id not stored: {}", created.error().message);
        return std::move(created).error();
      }
      if (*created) return id;
      // Another process made it first: read theirs.
    }
    return Fail("install id could not be made");
  }

  std::filesystem::path data_dir_;
  std::mutex mu_;
  std::string id_;
};

}  // namespace

bool IsOpenableLink(const std::string& url) {
  std::string_view rest = url;
  if (StartsWithNoCase(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (StartsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  // The whole link is scanned, so a space in the path refuses it too.
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;  // spaces and control characters
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return IsValidAuthority(authority);
}

Result<void> PrepareDataFolder(const std::filesystem::path& folder, bool narrow_existing) {
  PD_TRY(EnsureFolder(folder));
  if (!narrow_existing) return Ok();
  struct stat st {};
  // The mask keeps the group and other bits: 0755 gives 055 and is narrowed, 0700 gives 0 and is
  // left.
  if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    if (::chmod(folder.c_str(), 0700) != 0) {
      return Fail("cannot narrow the data folder " + folder.string() + ": " + std::strerror(errno));
    }
    spdlog::info("data folder {} was open to others; narrowed to 0700", folder.string());
  }
  return Ok();
}

std::unique_ptr<Clipboard> MakeMemoryClipboard() {
  return std::make_unique<MemoryClipboard>();
}

bool IsLoopbackUrl(const std::string& url) {
  std::string_view rest(url);
  size_t scheme = rest.find("://");
  if (scheme == std::string_view::npos) return false;
  rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with("[")) return rest.starts_with("[::1]");
  rest = rest.substr(0, rest.find(':'));
  if (rest == "localhost") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, std::string(rest).c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}
std::unique_ptr<DeviceIdentity> MakeInstallDeviceIdentity(std::filesystem::path data_dir) {
  return std::make_unique<InstallDeviceIdentity>(std::move(data_dir));
}

}  // namespace pd::platform
