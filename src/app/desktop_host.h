// The desktop host: a 540x960 window that runs the engine's loop at its target
// frame rate and draws the scene after every iteration.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/platform_services.h"

struct SDL_Window;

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

// The window's title: the product's display name.
inline constexpr const char* kWindowTitle = "Prize Draw";

// Gives the window the picture in `png` (8 or 16 bits, any channels) as its own
// icon, shown by the title bar and the task switcher. A missing or damaged file
// is an error and the window keeps the system's default icon.
Result<void> SetWindowIconFromFile(SDL_Window* window, const std::filesystem::path& png);

// Runs until the window is closed or the app quits. Returns the process exit code
// (non-zero when SDL could not open the window, the screenshot or the script
// failed).
int RunDesktop(platform::Engine& engine, const DesktopOptions& options);

// The system clipboard through SDL; usable once RunDesktop has started SDL.
std::unique_ptr<platform::Clipboard> MakeSdlClipboard();

}  // namespace pd::app
