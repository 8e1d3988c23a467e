// The renderer's input: what a click at a point reaches (the topmost element,
// bubbled to its button; nothing through a popup) and a press and release in a
// real SDL window (dummy video driver) becoming a click on the bound operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <SDL.h>

#include "app/render/board_drawing.h"
#include "app/render/renderer.h"
#include "app/sdl_surface.h"
#include "platform/engine.h"

namespace pd::app::render {
namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::EngineServices s;
    s.settings.assets_dir = PRIZEDRAW_APP_TEST_ASSETS;
    engine_ = std::make_unique<platform::Engine>(std::move(s));
    ASSERT_TRUE(engine_->LoadSceneNow("RunnerTest"));
    engine_->RunIteration();
  }
  platform::Element* E(const char* name) { return engine_->FindIncludingInactive(name); }
  // The scene's counter component (runner_test.cpp) writes its count here.
  std::string Label() { return E("Label")->text->text; }
  std::unique_ptr<platform::Engine> engine_;
};

TEST_F(RendererTest, HitTestFindsTheTopmostElementAndItsButton) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    SdlSceneRenderer scene(renderer, nullptr, 540, 960);
    scene.Frame(*engine_, 0, 1.0f / 60);
    // Button_ok is at [20, 300, 500, 60]; its label child covers it and bubbles up.
    EXPECT_EQ(scene.HitTest(270, 330), E("Button_ok"));
    EXPECT_EQ(scene.HitTest(270, 40), nullptr);  // a plain text is no target
    EXPECT_EQ(scene.HitTest(270, 240), E("Remember"));
    // A vertical list stacks its active rows (40 px and 8 px apart) whatever
    // their own y, and clips them to its rect [20, 700, 500, 100].
    EXPECT_EQ(scene.HitTest(270, 720), E("Row1"));
    EXPECT_EQ(scene.HitTest(270, 760), E("Row2"));
    EXPECT_EQ(scene.HitTest(270, 798), E("Row3"));
    EXPECT_EQ(scene.HitTest(270, 805), nullptr);
    // The popup's canvas (sort order 5) covers the button once it is enabled:
    // the button under it is out of reach, the popup's own button is not.
    E("Canvas_Popup")->canvas->enabled = true;
    scene.Frame(*engine_, 0, 1.0f / 60);
    EXPECT_EQ(scene.HitTest(270, 330), nullptr);
    EXPECT_EQ(scene.HitTest(270, 478), E("PopupButton"));
    // Outside the popup the form is reachable again.
    EXPECT_EQ(scene.HitTest(270, 240), E("Remember"));
  }
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

TEST_F(RendererTest, PressAndReleaseInAWindowClickTheBoundOperation) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("test", 0, 0, 540, 960, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    SdlSceneRenderer scene(renderer, window, 540, 960);
    // The keyboard's focus, kept in step with clicks as the desktop host does.
    KeyboardControls keyboard(*engine_, false);
    keyboard.set_layout(&scene);
    auto frame = [&] {
      scene.set_view(keyboard.view());
      FrameOutcome outcome = scene.Frame(*engine_, 0, 1.0f / 60);
      if (platform::Element* field = scene.typing_in(); field && field != keyboard.focused())
        keyboard.PointerFocus(field);
      for (auto& ref : outcome.clicked) keyboard.PointerFocus(Resolve(ref));
      ApplyOutcome(*engine_, outcome);
    };
    auto button = [&](Uint32 type, int x, int y) {
      SDL_Event ev{};
      ev.type = type;
      ev.button.windowID = SDL_GetWindowID(window);
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      ev.button.x = x;
      ev.button.y = y;
      scene.ProcessEvent(ev);
    };
    auto move = [&](int x, int y) {
      SDL_Event ev{};
      ev.type = SDL_MOUSEMOTION;
      ev.motion.windowID = SDL_GetWindowID(window);
      ev.motion.x = x;
      ev.motion.y = y;
      scene.ProcessEvent(ev);
    };
    frame();
    move(270, 330);
    frame();
    button(SDL_MOUSEBUTTONDOWN, 270, 330);
    frame();
    EXPECT_EQ(Label(), "Hello");  // a press alone is not a click
    button(SDL_MOUSEBUTTONUP, 270, 330);
    frame();
    EXPECT_EQ(Label(), "clicked 1");
    // Pressed on the button, released elsewhere: no click, as on a touch screen.
    button(SDL_MOUSEBUTTONDOWN, 270, 330);
    frame();
    move(270, 40);
    button(SDL_MOUSEBUTTONUP, 270, 40);
    frame();
    EXPECT_EQ(Label(), "clicked 1");

    // Typing: a click gives the field (at [20, 80, 500, 56]) the keyboard; typed
    // text lands in the field's text, which the scene's controllers read.
    move(100, 108);
    frame();
    button(SDL_MOUSEBUTTONDOWN, 100, 108);
    frame();
    button(SDL_MOUSEBUTTONUP, 100, 108);
    frame();
    EXPECT_TRUE(scene.typing());
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(window);
    std::snprintf(text.text.text, sizeof text.text.text, "%s", "ann@x.uk");
    scene.ProcessEvent(text);
    frame();
    EXPECT_EQ(E("Field")->input->text, "ann@x.uk");
    EXPECT_EQ(Label(), "clicked 1");  // typing clicked nothing

    EXPECT_EQ(keyboard.focused(), E("Field"));  // the click moved the focus there
    // Tab moves the focus, and with it the keyboard, to the next field (the
    // password field "Secret"), selecting what it holds, as desktop forms do:
    // typing replaces it. The host hands Tab to the focus (see desktop_host.cpp).
    auto key = [&](Uint32 type, SDL_Scancode code, SDL_Keycode sym) {
      SDL_Event ev{};
      ev.type = type;
      ev.key.windowID = SDL_GetWindowID(window);
      ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      ev.key.keysym.scancode = code;
      ev.key.keysym.sym = sym;
      scene.ProcessEvent(ev);
    };
    key(SDL_KEYDOWN, SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_TRUE(keyboard.Handle(UiKey::kTab));
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_TAB, SDLK_TAB);
    frame();
    frame();
    std::snprintf(text.text.text, sizeof text.text.text, "%s", "2");
    scene.ProcessEvent(text);
    frame();
    EXPECT_EQ(E("Field")->input->text, "ann@x.uk");
    EXPECT_EQ(E("Secret")->input->text, "2");

    // The wheel over the list [20, 700, 500, 100] scrolls its 136 px of rows by
    // at most the 36 px that do not fit.
    EXPECT_EQ(scene.HitTest(270, 770), E("Row2"));
    move(270, 750);
    frame();
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(window);
    wheel.wheel.y = -1;
    scene.ProcessEvent(wheel);
    frame();
    frame();
    EXPECT_EQ(scene.HitTest(270, 770), E("Row3"));
    EXPECT_EQ(scene.HitTest(270, 702), E("Row1"));

    // Dragging the list moves it with the pointer, and the press that started on
    // a row clicks nothing: from 36 px down, 20 px back up brings Row2 (a button
    // that counts) to [732, 772], under the release.
    EXPECT_EQ(Label(), "clicked 1");
    move(270, 740);
    frame();
    button(SDL_MOUSEBUTTONDOWN, 270, 740);
    frame();
    move(270, 750);
    frame();
    move(270, 760);
    frame();
    button(SDL_MOUSEBUTTONUP, 270, 760);
    frame();
    EXPECT_FLOAT_EQ(E("List")->scroll_y, 16);
    EXPECT_EQ(scene.HitTest(270, 760), E("Row2"));
    EXPECT_EQ(Label(), "clicked 1");
    // A press and release without a drag still clicks the row.
    button(SDL_MOUSEBUTTONDOWN, 270, 760);
    frame();
    button(SDL_MOUSEBUTTONUP, 270, 760);
    frame();
    EXPECT_EQ(Label(), "clicked 2");
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace pd::app::render

namespace pd::app::render {
namespace {

// One frame of `engine`'s scene on the software renderer (what screenshots use),
// read back as 0xRRGGBB pixels.
class SoftwareFrame {
 public:
  SoftwareFrame(const platform::Engine& engine, double time) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
      ADD_FAILURE() << SDL_GetError();
    } else {
      {
        SdlSceneRenderer scene(renderer, nullptr, 540, 960);
        scene.Frame(engine, time, 1.0f / 60);
        SDL_RenderFlush(renderer);
      }
      for (int y = 0; y < 960; ++y) {
        for (int x = 0; x < 540; ++x) {
          const auto* p = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
          pixels_.push_back((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
        }
      }
      SDL_DestroyRenderer(renderer);
    }
    if (surface) SDL_FreeSurface(surface);
  }
  uint32_t At(int x, int y) const {
    return pixels_.empty() ? 0 : pixels_[static_cast<size_t>(y * 540 + x)];
  }
  bool White(int x, int y) const {
    uint32_t p = At(x, y);
    return (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200;
  }
  // The pixels of a w x h area at (x, y).
  std::vector<uint32_t> Area(int x, int y, int w, int h) const {
    std::vector<uint32_t> out;
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) out.push_back(At(i, j));
    }
    return out;
  }

 private:
  std::vector<uint32_t> pixels_;
};

TEST(RendererLook, MuteButtonsShowTheirChannelAndAStrikeWhileMuted) {
  // Near-white pixels are the glyph (a plain round image has none, its highlight
  // is faint).
  platform::Engine engine{platform::EngineServices{}};
  struct Case {
    const char* name;
    const char* image;
    float dx, dy;  // the probe, from the button's centre (48 px button: 2 px a unit)
    bool white;
  };
  const Case cases[] = {
      {"Button_plain", "Images/Button01_s_Green", 0, 0, false},
      {"Button_mute_music", "Images/Button01_s_Green", -8, 8, true},    // a note's head
      {"Button_mute_music", "Images/Button01_s_Green", 0, 0, false},    // between the notes
      {"Button_mute_music", "Images/Button01_s_Red", 0, 0, true},       // the strike
      {"Button_mute_sounds", "Images/Button01_s_Green", -10, 0, true},  // the speaker
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::Element* e = engine.CreateElement(cases[i].name);
    e->rect = platform::Rect{10.0f + 60.0f * static_cast<float>(i), 20, 48, 48};
    e->button = platform::ButtonFacet{};
    e->button->image = cases[i].image;
  }
  SoftwareFrame frame(engine, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " " + c.image + " at " + std::to_string(c.dx) + "," +
                 std::to_string(c.dy));
    int x = static_cast<int>(34 + 60 * static_cast<int>(i) + c.dx), y = static_cast<int>(44 + c.dy);
    EXPECT_EQ(frame.White(x, y), c.white) << std::hex << frame.At(x, y);
  }
}

TEST(RendererLook, BarEdgesAreOnePixelRowAcrossTheWholeWidth) {
  // A 1 px line between pixel rows used to land half a row lower on the right half.
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* bar = engine.CreateElement("TabBar");
  bar->rect = platform::Rect{0, 880, 540, 80};
  bar->style = platform::ElementStyle::kTabBar;
  SoftwareFrame frame(engine, 0);
  for (int x : {5, 135, 270, 405, 534}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(frame.At(x, 880), frame.At(5, 880));  // the edge
    EXPECT_EQ(frame.At(x, 881), frame.At(5, 900));  // the bar's fill just below it
  }
  EXPECT_NE(frame.At(5, 880), frame.At(5, 900));
}

TEST(RendererLook, PasswordFieldsAreDrawnMasked) {
  // A password field holding "abc" looks exactly like a plain field holding "***",
  // and not like a plain field holding "abc".
  platform::Engine engine{platform::EngineServices{}};
  struct Field {
    const char* text;
    bool password;
  };
  const Field fields[] = {{"abc", true}, {"***", false}, {"abc", false}};
  for (size_t i = 0; i < std::size(fields); ++i) {
    platform::Element* e = engine.CreateElement("Field" + std::to_string(i));
    // Below the background's gradient, so that only the fields differ.
    e->rect = platform::Rect{20, 400.0f + 100.0f * static_cast<float>(i), 400, 56};
    e->input = platform::InputFieldFacet{fields[i].text, fields[i].password, ""};
  }
  SoftwareFrame frame(engine, 0);
  EXPECT_EQ(frame.Area(20, 400, 400, 56), frame.Area(20, 500, 400, 56));
  EXPECT_NE(frame.Area(20, 400, 400, 56), frame.Area(20, 600, 400, 56));
}

TEST(RendererLook, TheLoadingFigureMovesOnlyWhileWalking) {
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* figure = engine.CreateElement("Figure");
  figure->rect = platform::Rect{170, 300, 200, 200};
  figure->animator = platform::AnimatorFacet{};
  for (bool walking : {true, false}) {
    SCOPED_TRACE(walking ? "walking" : "standing");
    figure->animator->SetBool("walking", walking);
    auto early = SoftwareFrame(engine, 0.0).Area(170, 300, 200, 200);
    auto later = SoftwareFrame(engine, 0.3).Area(170, 300, 200, 200);
    EXPECT_NE(early, SoftwareFrame(platform::Engine{platform::EngineServices{}}, 0.0)
                         .Area(170, 300, 200, 200));  // drawn at all
    EXPECT_EQ(early != later, walking);
  }
}

TEST(RendererLook, TheGemRisesWithItsPositionAndFadesWithItsAlpha) {
  // The reward effect moves its element up (y up) and lowers its text's alpha.
  // (All below the background's gradient, so that only the gem differs.)
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* gem = engine.CreateElement("Gem");
  gem->rect = platform::Rect{240, 600, 60, 60};
  gem->style = platform::ElementStyle::kGem;
  gem->text = platform::TextFacet{};
  auto empty = SoftwareFrame(platform::Engine{platform::EngineServices{}}, 0);
  auto at_rest = SoftwareFrame(engine, 0);
  EXPECT_NE(at_rest.Area(240, 600, 60, 60), empty.Area(240, 600, 60, 60));
  gem->local_position.y = 100;
  auto risen = SoftwareFrame(engine, 0);
  EXPECT_EQ(risen.Area(240, 500, 60, 60), at_rest.Area(240, 600, 60, 60));
  EXPECT_EQ(risen.Area(240, 600, 60, 60), empty.Area(240, 600, 60, 60));
  gem->text->color.a = 0;
  EXPECT_EQ(SoftwareFrame(engine, 0).Area(240, 500, 60, 60), empty.Area(240, 500, 60, 60));
}

TEST(RendererLook, TheDigitPadSitsByTheBoardNeverOverACell) {
  // A 462 x 104 pad by a 478-pixel board from (31, 212) to (509, 690).
  const ImVec2 board_min(31, 212), board_max(509, 690);
  struct Case {
    const char* what;
    ImVec2 screen;
    ImVec2 expected_min;
  };
  const Case cases[] = {
      {"a phone held upright: under the board", ImVec2(540, 960), ImVec2(39, 696)},
      {"a wide screen: beside it", ImVec2(1200, 960), ImVec2(515, 212)},
      {"room neither beside nor under: over the board's bottom", ImVec2(540, 720), ImVec2(39, 586)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImVec2 min(0, 0), max(462, 104);
    PlaceByBoard(board_min, board_max, c.screen, min, max);
    EXPECT_FLOAT_EQ(min.x, c.expected_min.x);
    EXPECT_FLOAT_EQ(min.y, c.expected_min.y);
    EXPECT_FLOAT_EQ(max.x - min.x, 462);
    EXPECT_FLOAT_EQ(max.y - min.y, 104);
    if (c.screen.y >= 800) {
      // Clear of every cell: wholly below or wholly beside the board.
      EXPECT_TRUE(min.y >= board_max.y || min.x >= board_max.x);
    }
  }
}

TEST(RendererLook, TheBoardTellsItsLinesAndEachLookOfACellApart) {
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* board = engine.CreateElement("Board");
  board->rect = platform::Rect{20, 400, 370, 120};
  board->style = platform::ElementStyle::kBoard;
  platform::Element* box = engine.CreateElement("Box", board);
  box->rect = platform::Rect{4, 4, 362, 112};
  box->style = platform::ElementStyle::kBoardBox;
  const platform::ElementStyle styles[] = {
      platform::ElementStyle::kCell, platform::ElementStyle::kCellPeer,
      platform::ElementStyle::kCellSelected, platform::ElementStyle::kCellSame,
      platform::ElementStyle::kCellClash};
  for (int i = 0; i < 5; ++i) {
    platform::Element* cell = engine.CreateElement("s" + std::to_string(i + 1), box);
    cell->rect = platform::Rect{2.0f + 70.0f * static_cast<float>(i), 2, 66, 66};
    cell->style = styles[i];
    cell->button = platform::ButtonFacet{};
  }
  SoftwareFrame frame(engine, 0);
  uint32_t heavy = frame.At(21, 460), thin = frame.At(25, 490);
  uint32_t plain = frame.At(60, 440), peer = frame.At(130, 440), selected = frame.At(200, 440);
  uint32_t same_digit = frame.At(270, 440), clash = frame.At(340, 440);
  EXPECT_NE(heavy, thin);
  for (uint32_t a : {heavy, thin, plain, peer, selected, same_digit, clash}) {
    int same = 0;
    for (uint32_t b : {heavy, thin, plain, peer, selected, same_digit, clash}) same += a == b;
    EXPECT_EQ(same, 1) << std::hex << a;
  }
  // The selected cell's gold edge.
  uint32_t edge = frame.At(167, 440);
  EXPECT_GT(edge >> 16 & 0xFF, 0xB0u) << std::hex << edge;
}

// A long list: 20 rows of 60 px in a list 250 px tall, one of them with a canvas
// of its own (drawn as a layer) half out of the list's bottom.
platform::Element* MakeLongList(platform::Engine& engine) {
  platform::Element* list = engine.CreateElement("List");
  list->rect = platform::Rect{20, 100, 500, 250};
  list->layout = "vertical";
  for (int i = 0; i < 20; ++i) {
    platform::Element* row = engine.CreateElement("Row" + std::to_string(i), list);
    row->rect = platform::Rect{0, 0, 0, 60};
    row->button = platform::ButtonFacet{};  // a target, so that hit tests see it
    row->image = platform::ImageFacet{};
    row->image->color = platform::Color{250, 250, 250, 255};
    if (i == 3) row->canvas = platform::CanvasFacet{};  // rows start 68 px apart: [304, 364]
    platform::Element* label = engine.CreateElement("Label" + std::to_string(i), row);
    label->text = platform::TextFacet{};
    label->text->text = "Row " + std::to_string(i) + " of a long list";
  }
  return list;
}

TEST(RendererLists, RowsAreClippedToTheListAndOnlyThoseInViewAreLaidOut) {
  platform::Engine engine{platform::EngineServices{}};
  MakeLongList(engine);
  auto drawn = SoftwareFrame(engine, 0);
  auto empty = SoftwareFrame(platform::Engine{platform::EngineServices{}}, 0);
  // Below the list nothing of its rows shows, the canvas row's lower half included.
  EXPECT_EQ(drawn.Area(20, 351, 500, 100), empty.Area(20, 351, 500, 100));
  EXPECT_NE(drawn.Area(20, 304, 500, 40), empty.Area(20, 304, 500, 40));  // its upper half does

  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    SdlSceneRenderer scene(renderer, nullptr, 540, 960);
    scene.Frame(engine, 0, 1.0f / 60);
    EXPECT_EQ(scene.HitTest(270, 130), engine.Find("Row0"));
    EXPECT_EQ(scene.HitTest(270, 330), engine.Find("Row3"));
    EXPECT_EQ(scene.HitTest(270, 360), nullptr);  // the rest of row 3 is out of the list
    EXPECT_EQ(scene.HitTest(270, 400), nullptr);

    // An unchanged frame measures nothing again; one changed text is measured once
    // for its row's height and once to draw it.
    uint64_t first = scene.layouts_made();
    EXPECT_GT(first, 20u);  // every row's height, the rows in view drawn
    EXPECT_LT(first, 40u);  // the rows out of view are not drawn
    scene.Frame(engine, 0, 1.0f / 60);
    EXPECT_EQ(scene.layouts_made(), first);
    engine.Find("Label1")->text->text = "Row 1, changed";
    scene.Frame(engine, 0, 1.0f / 60);
    EXPECT_EQ(scene.layouts_made(), first + 2);
  }
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

TEST(RendererSanity, AbsurdSceneValuesAreBoundedNotFatal) {
  // Rects, positions, scales and font sizes far out of range, and not finite.
  platform::EngineServices s;
  s.settings.assets_dir = PRIZEDRAW_APP_TEST_ASSETS;
  platform::Engine engine(std::move(s));
  ASSERT_TRUE(engine.LoadSceneNow("BrokenValues"));
  platform::Element* neg = engine.Find("Neg");
  ASSERT_NE(neg, nullptr);
  neg->local_position.x = std::numeric_limits<float>::quiet_NaN();
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    SdlSceneRenderer scene(renderer, nullptr, 540, 960);
    scene.Frame(engine, 0, 1.0f / 60);
    scene.Frame(engine, 0, 1.0f / 60);
    // The button flung far away does not cover the screen.
    EXPECT_EQ(scene.HitTest(270, 480), nullptr);
  }
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace pd::app::render
