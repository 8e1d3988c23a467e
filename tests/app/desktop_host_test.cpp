// The desktop host's loop over a real SDL window (dummy video driver): the
// window's events reach the engine as focus, pause, the Return key and quitting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <SDL.h>

#include "app/desktop_host.h"
#include "app/render/keyboard.h"
#include "platform/engine.h"

namespace pd::app {
namespace {

void Push(Uint32 type, Uint8 window_event = 0, SDL_Keycode key = 0) {
  SDL_Event ev{};
  ev.type = type;
  if (type == SDL_WINDOWEVENT) ev.window.event = window_event;
  if (type == SDL_KEYDOWN) {
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = key;
  }
  SDL_PushEvent(&ev);
}

TEST(DesktopHost, WindowEventsReachTheEngine) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Kept started around the host's own start and stop, so that the event queue
  // the hooks push into outlives neither.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  platform::Engine engine{platform::EngineServices{}};
  struct Seen {
    bool focus = true, paused = false, return_key = false;
  };
  std::vector<Seen> seen;
  engine.AddIterationHook([&] {
    seen.push_back(
        {engine.has_focus(), engine.paused(), engine.input().GetKeyDown(platform::Key::kReturn)});
    switch (seen.size()) {
      case 2:  // the window loses focus and is minimised, and Return is pressed
        Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_LOST);
        Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_MINIMIZED);
        Push(SDL_KEYDOWN, 0, SDLK_RETURN);
        break;
      case 3:  // it comes back
        Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_RESTORED);
        Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_GAINED);
        break;
      case 4:  // and is closed
        Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE);
        break;
      default:
        break;
    }
  });
  EXPECT_EQ(RunDesktop(engine, DesktopOptions{}), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  EXPECT_TRUE(engine.quit_requested());
  // Closing quits before another iteration runs.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[1].focus);
  EXPECT_FALSE(seen[2].focus);
  EXPECT_TRUE(seen[2].paused);
  EXPECT_TRUE(seen[2].return_key);
  EXPECT_TRUE(seen[3].focus);
  EXPECT_FALSE(seen[3].paused);
  EXPECT_FALSE(seen[3].return_key);  // one iteration only
}

}  // namespace
}  // namespace pd::app

namespace pd::app {
namespace {

// The window's keys reach the focus ring and the text size: Tab moves the ring
// onto the switch, Space flips it, Ctrl++ makes the text larger and keeps it.
TEST(DesktopHost, KeysMoveTheFocusRingPressTheFocusedControlAndSizeTheText) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* form = engine.CreateElement("Form");
  form->canvas = platform::CanvasFacet{};
  form->rect = platform::Rect{0, 0, 540, 960};
  platform::Element* toggle = engine.CreateElement("Terms", form);
  toggle->toggle = platform::ToggleFacet{};
  toggle->rect = platform::Rect{20, 100, 400, 40};
  auto key = [](SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
  };
  int iterations = 0;
  engine.AddIterationHook([&] {
    switch (++iterations) {
      case 2:
        key(SDLK_TAB);
        key(SDLK_SPACE);
        break;
      case 3:
        key(SDLK_EQUALS, KMOD_LCTRL);
        break;
      case 4:
        engine.Quit();
        break;
      default:
        break;
    }
  });
  EXPECT_EQ(RunDesktop(engine, DesktopOptions{}), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  EXPECT_TRUE(toggle->toggle->on);
  EXPECT_EQ(engine.prefs().GetInt(std::string(render::kTextScaleKey), 100), 110);
}

}  // namespace
}  // namespace pd::app

namespace pd::app {
namespace {

// The window carries the product's name and takes the packaged logo as its icon;
// a missing or damaged picture is reported and leaves the default icon.
TEST(DesktopHost, TheWindowHasTheProductsTitleAndTheLogoAsItsIcon) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  platform::Engine engine{platform::EngineServices{}};
  engine.mutable_settings().assets_dir = PRIZEDRAW_TEST_ASSETS_DIR;
  std::string title;
  engine.AddIterationHook([&] {
    // The host's window is the only one this process has open.
    for (Uint32 id = 1; id < 1000 && title.empty(); ++id) {
      if (SDL_Window* w = SDL_GetWindowFromID(id)) title = SDL_GetWindowTitle(w);
    }
    engine.Quit();
  });
  EXPECT_EQ(RunDesktop(engine, DesktopOptions{}), 0);
  EXPECT_EQ(title, "Prize Draw");

  SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  auto dir = std::filesystem::path(::testing::TempDir()) / "window_icon";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "damaged.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not a picture";
  struct Case {
    const char* name;
    std::filesystem::path file;
    bool ok;
  };
  const Case cases[] = {
      {"the packaged logo", std::filesystem::path(PRIZEDRAW_TEST_ASSETS_DIR) / "images/logo.png",
       true},
      {"the small icon", std::filesystem::path(PRIZEDRAW_TEST_ASSETS_DIR) / "images/icon.png",
       true},
      {"a missing file", dir / "missing.png", false},
      {"a damaged file", dir / "damaged.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = SetWindowIconFromFile(window, c.file);
    EXPECT_EQ(set.ok(), c.ok) << (set ? "" : set.error().message);
    if (!set) {
      EXPECT_NE(set.error().message.find(c.file.string()), std::string::npos);
    }
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace
}  // namespace pd::app
