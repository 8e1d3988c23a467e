#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pd::platform {

std::filesystem::path DefaultDataDir() {
  // The XDG rules: a relative $XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "prizedraw";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    return std::filesystem::temp_directory_path() / ("prizedraw-" + std::to_string(::getuid()));
  }
  return std::filesystem::path(home) / ".local" / "share" / "prizedraw";
}

}  // namespace pd::platform
