/*
 * Works out the default folders for assets, data and logs; nothing here creates them. The assets
 * folder is found from the running executable's own path. Data and logs go through XdgFolder,
 * which tries the XDG variable, then $HOME, then the user database, and last a temporary folder.
 */
#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pd::platform {

std::filesystem::path DefaultAssetsDir() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return build::kAssetsFromProgram;  // relative to the working folder, the best left
  return (program.parent_path() / build::kAssetsFromProgram).lexically_normal();
}

namespace {

// $<xdg_variable>/prizedraw, or ~/<home_relative>/prizedraw: the XDG rules, under
// which a relative value of the variable is ignored.
std::filesystem::path XdgFolder(const char* xdg_variable, const char* home_relative) {
  if (const char* xdg = std::getenv(xdg_variable); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "prizedraw";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    // found->pw_dir points into buf, so it is copied to home before buf goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  // Data and logs then share one folder, such as prizedraw-1000 for user id 1000.
  if (home.empty()) {
    return std::filesystem::temp_directory_path() / ("prizedraw-" + std::to_string(::getuid()));
  }
  return std::filesystem::path(home) / home_relative / "prizedraw";
}

}  // namespace

std::filesystem::path DefaultDataDir() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path DefaultLogDir() {
  return XdgFolder("XDG_STATE_HOME", ".local/state");
}

}  // namespace pd::platform
