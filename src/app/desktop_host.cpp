#include "app/desktop_host.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <SDL.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stb_image.h>

#include "app/headless_runner.h"
#include "app/offscreen.h"
#include "app/render/keyboard.h"
#include "app/render/renderer.h"
#include "app/render/theme.h"
#include "app/sdl_surface.h"
#include "base/result.h"
#include "platform/engine.h"

namespace pd::app {

using render::ApplyOutcome;
using render::FrameOutcome;
using render::KeyboardControls;
using render::SceneRenderer;
using render::UiKey;
namespace theme = render::theme;

namespace {

// While the window lacks focus and the app does not run in the background, the
// loop slows to this rate instead of spinning.
constexpr int kBackgroundFrameRate = 5;
// Room left for the window's title bar and the desktop's panels.
constexpr float kWindowMargin = 60;

class SdlClipboard final : public platform::Clipboard {
 public:
  void SetText(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
  std::string GetText() const override {
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
  }
};

// The keys the puzzle board takes: digits (top row or keypad), arrows, erase.
std::optional<platform::Key> BoardKey(SDL_Keycode sym) {
  if (sym >= SDLK_1 && sym <= SDLK_9) return platform::DigitKey(static_cast<int>(sym - SDLK_1) + 1);
  if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
    return platform::DigitKey(static_cast<int>(sym - SDLK_KP_1) + 1);
  switch (sym) {
    case SDLK_UP:
      return platform::Key::kUp;
    case SDLK_DOWN:
      return platform::Key::kDown;
    case SDLK_LEFT:
      return platform::Key::kLeft;
    case SDLK_RIGHT:
      return platform::Key::kRight;
    case SDLK_BACKSPACE:
      return platform::Key::kBackspace;
    case SDLK_DELETE:
      return platform::Key::kDelete;
    default:
      return std::nullopt;
  }
}

// The keys the focus ring, the text size and the developer view take. `typing`:
// an input field has the keyboard (Space and the arrows are the field's then).
std::optional<UiKey> KeyboardKey(const SDL_Keysym& key, bool typing) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  switch (key.sym) {
    case SDLK_TAB:
      return (key.mod & KMOD_SHIFT) ? UiKey::kShiftTab : UiKey::kTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return UiKey::kReturn;
    case SDLK_ESCAPE:
      return UiKey::kEscape;
    case SDLK_F12:
      return UiKey::kDeveloperView;
    default:
      break;
  }
  if (ctrl) {
    switch (key.sym) {
      case SDLK_PLUS:
      case SDLK_EQUALS:  // the '+' key without Shift on most layouts
      case SDLK_KP_PLUS:
        return UiKey::kTextLarger;
      case SDLK_MINUS:
      case SDLK_KP_MINUS:
        return UiKey::kTextSmaller;
      case SDLK_0:
      case SDLK_KP_0:
        return UiKey::kTextReset;
      default:
        return std::nullopt;
    }
  }
  if (typing) return std::nullopt;
  switch (key.sym) {
    case SDLK_SPACE:
      return UiKey::kSpace;
    case SDLK_LEFT:
      return UiKey::kLeft;
    case SDLK_RIGHT:
      return UiKey::kRight;
    default:
      return std::nullopt;
  }
}

// Only what this host starts is stopped again: the audio output owns (and stops)
// the audio subsystem, and outlives the window.
constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS;

// The window and its renderer; `scale` < 1 when the display is too short for the
// scene and the frame is scaled down to fit.
struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  float scale = 1;
};

Result<void> StartVideo(const DesktopOptions& options) {
  if (SDL_InitSubSystem(kSubsystems) != 0) {
    return Fail(fmt::format(
        "cannot start SDL video: {} (no display? try xvfb-run -a, or --headless)", SDL_GetError()));
  }
  // Without a display SDL falls back to a driver that draws nowhere: the window
  // would run unseen, which looks like a hang.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver && options.screenshot_after < 0 &&
      (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")) {
    spdlog::warn(
        "no display: SDL's '{}' video driver shows the window nowhere; run it under a virtual "
        "display "
        "(xvfb-run -a), or without a window (--headless --script FILE)",
        driver);
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  return Ok();
}

Result<Window> OpenWindow(const std::filesystem::path& icon) {
  // The scene is laid out for 540x960. On a display too short for that (a laptop),
  // the window shrinks to fit and the renderer scales the frame down.
  Window w;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0) {
    float room = static_cast<float>(usable.h) - kWindowMargin;
    if (room < theme::kScreenHeight) w.scale = std::max(0.4f, room / theme::kScreenHeight);
  }
  w.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              static_cast<int>(theme::kScreenWidth * w.scale),
                              static_cast<int>(theme::kScreenHeight * w.scale), SDL_WINDOW_SHOWN);
  if (!w.window) return Fail(fmt::format("cannot open the window: {}", SDL_GetError()));
  if (auto set = SetWindowIconFromFile(w.window, icon); !set) {
    spdlog::warn("the window keeps the default icon: {}", set.error().message);
  }
  w.renderer =
      SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (!w.renderer) {
    std::string error = fmt::format("cannot create a renderer: {}", SDL_GetError());
    SDL_DestroyWindow(w.window);
    return Fail(std::move(error));
  }
  if (w.scale != 1) {
    SDL_RenderSetLogicalSize(w.renderer, static_cast<int>(theme::kScreenWidth),
                             static_cast<int>(theme::kScreenHeight));
    spdlog::info("window scaled to {:.0f} % to fit the display", w.scale * 100);
  }
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(w.renderer, &info) == 0) spdlog::info("window renderer: {}", info.name);
  return w;
}

// A key press: the focus ring, the text size and the developer view first; what
// they leave goes to the scene.
void HandleKey(const SDL_Keysym& keysym, platform::Engine& engine, const SceneRenderer& scene,
               KeyboardControls& keyboard) {
  std::optional<UiKey> ui = KeyboardKey(keysym, scene.typing());
  bool used = ui && keyboard.Handle(*ui);
  if (!used && ui == UiKey::kReturn) engine.input().PressKey(platform::Key::kReturn);
  if (!used && ui == UiKey::kEscape) engine.input().PressKey(platform::Key::kEscape);
  // Digits, arrows and the erase keys go to the scene (the puzzle board) only
  // while no input field has the keyboard.
  if (!used && !scene.typing()) {
    if (std::optional<platform::Key> key = BoardKey(keysym.sym)) engine.input().PressKey(*key);
  }
}

// Focus, minimising and closing the window, as the engine's focus and pause; a
// window shown again, or resized, has lost its pixels: the next frame is drawn.
void HandleWindowEvent(Uint8 event, platform::Engine& engine, SdlSceneRenderer& scene) {
  switch (event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      scene.RedrawNextFrame();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      engine.SetFocus(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      engine.SetFocus(false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      engine.SetPaused(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (engine.paused()) engine.SetPaused(false);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      engine.Quit();
      break;
    default:
      break;
  }
}

// Every event waiting, to ImGui first and then to the engine.
void HandleEvents(platform::Engine& engine, SdlSceneRenderer& scene, KeyboardControls& keyboard) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    scene.ProcessEvent(ev);
    if (ev.type == SDL_QUIT) engine.Quit();
    if (ev.type == SDL_KEYDOWN) HandleKey(ev.key.keysym, engine, scene, keyboard);
    if (ev.type == SDL_WINDOWEVENT) HandleWindowEvent(ev.window.event, engine, scene);
  }
}

// What a drawn frame leads to: a click, or a click into a field, moves the focus
// there (the ring hides); the clicks reach the engine; text input follows the
// field that has the keyboard.
void ApplyFrame(platform::Engine& engine, const SceneRenderer& scene, KeyboardControls& keyboard,
                const FrameOutcome& outcome, bool& text_input) {
  if (platform::Element* field = scene.typing_in(); field && field != keyboard.focused())
    keyboard.PointerFocus(field);
  for (auto& ref : outcome.clicked) keyboard.PointerFocus(Resolve(ref));
  ApplyOutcome(engine, outcome);
  if (scene.typing() != text_input) {
    text_input = scene.typing();
    if (text_input) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
}

// The screenshot a run asked for, drawn offscreen so that it is the same on every
// machine. False when it could not be saved (logged).
bool SaveScreenshot(platform::Engine& engine, const KeyboardControls& keyboard,
                    const std::filesystem::path& file) {
  OffscreenRenderer offscreen;
  offscreen.set_view(keyboard.view());
  if (!offscreen.SavePng(engine, engine.clock().time(), file)) return false;
  spdlog::info("screenshot saved to {}", file.string());
  return true;
}

// The window's loop, a turn at a time: events, one engine iteration, a frame
// laid out (drawn and presented only when it shows something new: an animation,
// a countdown second, the pointer, typing, a message), then a wait for the next
// frame's time during which what arrives is passed on at once.
class WindowLoop {
 public:
  WindowLoop(platform::Engine& engine, const DesktopOptions& options, const Window& w)
      : engine_(engine),
        options_(options),
        window_(w),
        scene_(w.renderer, w.window, theme::kScreenWidth, theme::kScreenHeight),
        keyboard_(engine, options.developer_view),
        start_(std::chrono::steady_clock::now()) {
    // Scaled, only SDL's events carry the pointer in scene coordinates.
    scene_.set_pointer_from_events(w.scale != 1);
    keyboard_.set_layout(&scene_);
    SDL_StopTextInput();
  }

  // One turn. False once the app quits or the window closes; `exit_code` then
  // holds the program's status (a screenshot that was asked for ends it too).
  bool Turn() {
    if (engine_.quit_requested()) return false;
    auto frame_start = std::chrono::steady_clock::now();
    HandleEvents(engine_, scene_, keyboard_);
    if (engine_.quit_requested()) return false;
    engine_.RunIteration();
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    scene_.set_view(keyboard_.view());
    FrameOutcome outcome = scene_.Frame(
        engine_, t, 1.0f / static_cast<float>(std::max(1, engine_.target_frame_rate())));
    if (outcome.drawn) SDL_RenderPresent(window_.renderer);
    ApplyFrame(engine_, scene_, keyboard_, outcome, text_input_);
    ++frames_;
    if (options_.screenshot_after >= 0 && frames_ >= options_.screenshot_after) {
      exit_code = SaveScreenshot(engine_, keyboard_, options_.screenshot_file) ? 0 : 1;
      return false;
    }
    bool throttle = !engine_.has_focus() && !engine_.run_in_background();
    int fps = throttle ? kBackgroundFrameRate : std::clamp(engine_.target_frame_rate(), 1, 240);
    // What arrives before the next frame (a reply, a message, the link's
    // outcome) is passed on when it arrives; the frame after shows it.
    engine_.WaitForNextFrame(frame_start +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(1.0 / fps)));
    return true;
  }

  int exit_code = 0;

 private:
  platform::Engine& engine_;
  const DesktopOptions& options_;
  const Window& window_;
  SdlSceneRenderer scene_;
  KeyboardControls keyboard_;
  bool text_input_ = false;
  int frames_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// The loop until the app quits; the script first when there is one. Returns the
// exit code.
int RunWindow(platform::Engine& engine, const DesktopOptions& options, const Window& w) {
  WindowLoop loop(engine, options, w);
  if (options.script) {
    bool going = true;
    RunnerHooks hooks;
    hooks.posts = options.script_posts;
    hooks.developer_view = options.developer_view;
    hooks.frame = [&] {
      if (going) going = loop.Turn();
    };
    HeadlessRunner runner(engine, nullptr, std::cout, hooks);
    RunStatus status = runner.Run(*options.script);
    std::cout << (status == RunStatus::kPassed ? "script passed\n" : "script FAILED\n")
              << std::flush;
    if (status != RunStatus::kPassed) return static_cast<int>(status);
    if (!going) return loop.exit_code;
  }
  while (loop.Turn()) {
  }
  return loop.exit_code;
}

}  // namespace

std::unique_ptr<platform::Clipboard> MakeSdlClipboard() {
  return std::make_unique<SdlClipboard>();
}

Result<void> SetWindowIconFromFile(SDL_Window* window, const std::filesystem::path& png) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(png.c_str(), &w, &h, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) return Fail("cannot read " + png.string() + ": " + stbi_failure_reason());
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.get(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return Fail(std::string("cannot make the icon's surface: ") + SDL_GetError());
  SDL_SetWindowIcon(window, surface);  // SDL keeps a copy of the pixels
  SDL_FreeSurface(surface);
  return Ok();
}

int RunDesktop(platform::Engine& engine, const DesktopOptions& options) {
  if (auto started = StartVideo(options); !started) {
    spdlog::error("{}", started.error().message);
    return 1;
  }
  Result<Window> window = OpenWindow(engine.settings().assets_dir / "images" / "logo.png");
  if (!window) {
    spdlog::error("{}", window.error().message);
    SDL_QuitSubSystem(kSubsystems);
    return 1;
  }
  int exit_code = RunWindow(engine, options, *window);
  SDL_DestroyRenderer(window->renderer);
  SDL_DestroyWindow(window->window);
  SDL_QuitSubSystem(kSubsystems);
  return exit_code;
}

}  // namespace pd::app
