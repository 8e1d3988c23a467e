#include "app/desktop_host.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include <SDL.h>
#include <spdlog/spdlog.h>
#include <stb_image.h>

#include "app/keyboard.h"
#include "app/offscreen.h"
#include "app/renderer.h"
#include "app/theme.h"
#include "platform/engine.h"

namespace pd::app {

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
  // Only what this host starts is stopped again: the audio output owns (and
  // stops) the audio subsystem, and outlives the window.
  constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS;
  if (SDL_InitSubSystem(kSubsystems) != 0) {
    spdlog::error("cannot start SDL video: {} (no display? try xvfb-run -a, or --headless)",
                  SDL_GetError());
    return 1;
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
  // The scene is laid out for 540x960. On a display too short for that (a laptop),
  // the window shrinks to fit and the renderer scales the frame down.
  float scale = 1;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0) {
    float room = static_cast<float>(usable.h) - kWindowMargin;
    if (room < theme::kScreenHeight) scale = std::max(0.4f, room / theme::kScreenHeight);
  }
  SDL_Window* window =
      SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(theme::kScreenWidth * scale),
                       static_cast<int>(theme::kScreenHeight * scale), SDL_WINDOW_SHOWN);
  if (!window) {
    spdlog::error("cannot open the window: {}", SDL_GetError());
    SDL_QuitSubSystem(kSubsystems);
    return 1;
  }
  if (auto icon =
          SetWindowIconFromFile(window, engine.settings().assets_dir / "images" / "logo.png");
      !icon) {
    spdlog::warn("the window keeps the default icon: {}", icon.error().message);
  }
  SDL_Renderer* renderer =
      SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    spdlog::error("cannot create a renderer: {}", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(kSubsystems);
    return 1;
  }
  if (scale != 1) {
    SDL_RenderSetLogicalSize(renderer, static_cast<int>(theme::kScreenWidth),
                             static_cast<int>(theme::kScreenHeight));
    spdlog::info("window scaled to {:.0f} % to fit the display", scale * 100);
  }
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) == 0) spdlog::info("window renderer: {}", info.name);
  int exit_code = 0;
  {
    SceneRenderer scene(renderer, window, theme::kScreenWidth, theme::kScreenHeight);
    // Scaled, only SDL's events carry the pointer in scene coordinates.
    scene.set_pointer_from_events(scale != 1);
    KeyboardControls keyboard(engine, options.developer_view);
    keyboard.set_layout(&scene);
    bool text_input = false;
    SDL_StopTextInput();
    int frames = 0;
    auto start = std::chrono::steady_clock::now();
    while (!engine.quit_requested()) {
      auto frame_start = std::chrono::steady_clock::now();
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) {
        scene.ProcessEvent(ev);
        if (ev.type == SDL_QUIT) engine.Quit();
        if (ev.type == SDL_KEYDOWN) {
          // The focus ring, the text size and the developer view first; what
          // they leave goes to the scene.
          std::optional<UiKey> ui = KeyboardKey(ev.key.keysym, scene.typing());
          bool used = ui && keyboard.Handle(*ui);
          if (!used && ui == UiKey::kReturn) engine.input().PressKey(platform::Key::kReturn);
          if (!used && ui == UiKey::kEscape) engine.input().PressKey(platform::Key::kEscape);
          // Digits, arrows and the erase keys go to the scene (the puzzle board)
          // only while no input field has the keyboard.
          if (!used && !scene.typing()) {
            if (std::optional<platform::Key> key = BoardKey(ev.key.keysym.sym))
              engine.input().PressKey(*key);
          }
        }
        if (ev.type == SDL_WINDOWEVENT) {
          switch (ev.window.event) {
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
      }
      if (engine.quit_requested()) break;
      engine.RunIteration();
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      scene.set_view(keyboard.view());
      FrameOutcome outcome = scene.Frame(
          engine, t, 1.0f / static_cast<float>(std::max(1, engine.target_frame_rate())));
      SDL_RenderPresent(renderer);
      // A click, or a click into a field, moves the focus there (the ring hides).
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
      ++frames;
      if (options.screenshot_after >= 0 && frames >= options.screenshot_after) {
        OffscreenRenderer offscreen;
        offscreen.set_view(keyboard.view());
        if (!offscreen.SavePng(engine, engine.clock().time(), options.screenshot_file)) {
          exit_code = 1;
        } else {
          spdlog::info("screenshot saved to {}", options.screenshot_file.string());
        }
        break;
      }
      bool throttle = !engine.has_focus() && !engine.run_in_background();
      int fps = throttle ? kBackgroundFrameRate : std::clamp(engine.target_frame_rate(), 1, 240);
      auto next = frame_start + std::chrono::duration<double>(1.0 / fps);
      std::this_thread::sleep_until(next);
    }
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(kSubsystems);
  return exit_code;
}

}  // namespace pd::app
