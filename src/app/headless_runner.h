// Runs a script of the runner's line language against an engine: on a virtual
// clock with no window (the automation host), or inside the window, a frame of
// the window a step (RunnerHooks::frame).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/render/keyboard.h"
#include "app/script.h"
#include "platform/engine.h"

namespace pd::app {

class OffscreenRenderer;

enum class RunStatus { kPassed = 0, kFailed = 1, kScriptError = 2 };

struct RunnerHooks {
  // Number of web posts started so far (for "expect posts"); empty: always 0.
  std::function<int()> posts;
  // The status line is drawn in screenshots from the start (--verbose).
  bool developer_view = false;
  // One frame of the host the script runs in (the window's: its events, an
  // iteration, the frame drawn when it changed, the wait for the next frame's
  // time), taken for every step; empty: an iteration after a frame's time.
  std::function<void()> frame;
};

class HeadlessRunner {
 public:
  // `time` is the engine's virtual clock, or nullptr when the engine runs on the
  // system clock (then a frame is 1/60 s of real time); `out` gets dumps and
  // failure messages.
  HeadlessRunner(platform::Engine& engine, platform::VirtualTimeSource* time, std::ostream& out,
                 RunnerHooks hooks = {});
  ~HeadlessRunner();

  // Runs every command in order and stops at the first that fails. When the
  // engine has not run yet, one frame runs first, as in the window.
  RunStatus Run(const Script& script);
  // One command; false when it failed (message written to `out`).
  RunStatus Execute(const Command& command);

  // One loop iteration after a frame's time (1/60 s) has passed, or the host's
  // frame when it gave one.
  void Step();

  static constexpr double kFrame = 1.0 / 60.0;

 private:
  RunStatus Fail(const Command& c, const std::string& what);
  bool WaitUntil(const Command& c, const std::function<bool()>& done);
  // Execute by kind of command: what a player does, waiting, checking the
  // screen, and writing out what it shows.
  RunStatus Act(const Command& c);
  RunStatus Wait(const Command& c);
  RunStatus Check(const Command& c);
  RunStatus Record(const Command& c);
  // The active element named `name` when it is shown (not under a disabled
  // canvas), else nullptr.
  platform::Element* ShownElement(const std::string& name) const;
  // A key as the window's keyboard gives it: the focus ring and the text size
  // first (on the layout of a frame drawn now), the scene what they leave.
  void PressKey(const std::string& name);
  // Draws the current frame offscreen, so that the layout is the scene's own.
  OffscreenRenderer* RenderNow();

  platform::Engine& engine_;
  platform::VirtualTimeSource* time_;
  std::ostream& out_;
  RunnerHooks hooks_;
  render::KeyboardControls keyboard_;
  std::unique_ptr<OffscreenRenderer> offscreen_;  // made at the first need of a layout
};

}  // namespace pd::app
