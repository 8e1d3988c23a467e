// The desktop host: a 540x960 window that runs the engine's loop at its target
// frame rate and draws the scene after every iteration.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/platform_services.h"

namespace pd {
namespace platform {
class Engine;
}  // namespace platform
}  // namespace pd

namespace pd::app {

struct Script;

struct DesktopOptions {
  int screenshot_after = -1;  // >= 0: save a screenshot after that many frames, then quit
  std::filesystem::path screenshot_file;
  bool developer_view = false;  // the status line shows from the start (F12 toggles it)
  // A script run in the window first, a window frame a step; when it passes the
  // window goes on as usual, when it fails the program ends with its status.
  // "script passed" or "script FAILED" goes to standard output either way.
  const Script* script = nullptr;
  std::function<int()> script_posts;  // web posts so far, for "expect posts"
};

// Runs until the window is closed or the app quits. Returns the process exit code
// (non-zero when SDL could not open the window, the screenshot or the script
// failed).
int RunDesktop(platform::Engine& engine, const DesktopOptions& options);

// The system clipboard through SDL; usable once RunDesktop has started SDL.
std::unique_ptr<platform::Clipboard> MakeSdlClipboard();

}  // namespace pd::app
