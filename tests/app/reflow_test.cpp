// Larger text on scenes built here, drawn by the software renderer: texts push
// what lies below them, the fixed frame keeps its size, a canvas that overflows
// scrolls, and the renderer's own check names every text that does not show
// whole (and none that does).
#include <gtest/gtest.h>

#include <SDL.h>

#include "app/render/renderer.h"
#include "app/sdl_surface.h"
#include "platform/engine.h"

namespace pd::app::render {
namespace {

// One frame of `engine` at a text size, with the texts recorded.
class Drawn {
 public:
  // Does all the drawing at once, into memory, so no display is needed. Collecting texts has to be
  // switched on before Frame, because the methods below only read what that one frame recorded.
  Drawn(platform::Engine& engine, float text_scale) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    scene_ = std::make_unique<SdlSceneRenderer>(renderer_, nullptr, 540, 960);
    ViewOptions view;
    view.text_scale = text_scale;
    scene_->set_view(view);
    scene_->set_collect_texts(true);
    scene_->Frame(engine, 0, 1.0f / 60);
  }
  // Released in reverse order of creation: the scene uses the renderer, and the renderer draws
  // into the surface.
  ~Drawn() {
    scene_.reset();
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
  }
  // RectOf gives two opposite corners in screen coordinates. The result is dereferenced unchecked,
  // so ask only for elements the frame has laid out.
  float Top(const platform::Element* e) const { return scene_->RectOf(*e)->first.y; }
  float Bottom(const platform::Element* e) const { return scene_->RectOf(*e)->second.y; }
  std::vector<std::string> Issues() const { return scene_->TextIssues(); }

 private:
  SDL_Surface* surface_;
  SDL_Renderer* renderer_;
  std::unique_ptr<SdlSceneRenderer> scene_;
};

// The rect is relative to the parent: a text at (30, 20) on a card at (10, 90) starts at (40, 110)
// on the screen.
platform::Element* Text(platform::Engine& engine, const char* name, platform::Element* parent,
                        platform::Rect rect, const char* text, float size) {
  platform::Element* e = engine.CreateElement(name, parent);
  e->rect = rect;
  e->text = platform::TextFacet{};
  e->text->text = text;
  e->text->font_size = size;
  return e;
}

// Created without a parent, so the rect is in screen coordinates. A canvas with a higher sort is
// drawn over one with a lower sort.
platform::Element* Canvas(platform::Engine& engine, const char* name, platform::Rect rect,
                          platform::ElementStyle style, int sort) {
  platform::Element* c = engine.CreateElement(name);
  c->rect = rect;
  c->canvas = platform::CanvasFacet{true, sort, ""};
  c->style = style;
  return c;
}

// Draws the same scene at text sizes 1 and 2 and compares positions. In the panel the title spans
// y 20 to 60, Beside 64 to 94 and Below starts at 100, which leaves gaps of 4 and 6 for the larger
// text to keep.
TEST(Reflow, LargerTextPushesWhatLiesBelowItAndTheFixedFrameKeepsItsSize) {
  platform::Engine engine{platform::EngineServices{}};
  platform::Element* panel =
      Canvas(engine, "Panel", platform::Rect{0, 0, 540, 700}, platform::ElementStyle::kPanel, 1);
  platform::Element* title = Text(engine, "Title", panel, platform::Rect{20, 20, 500, 40},
                                  "You have 7 Tickets this period", 28);
  platform::Element* beside =
      Text(engine, "Beside", panel, platform::Rect{20, 64, 200, 30}, "Draw in", 18);
  platform::Element* below =
      Text(engine, "Below", panel, platform::Rect{20, 100, 500, 30}, "Audio ads left", 20);
  platform::Element* frame =
      Canvas(engine, "Frame", platform::Rect{0, 800, 540, 160}, platform::ElementStyle::kNone, 0);
  platform::Element* header = engine.CreateElement("Header", frame);
  header->rect = platform::Rect{0, 0, 540, 100};
  header->style = platform::ElementStyle::kHeader;
  Text(engine, "HeaderTitle", header, platform::Rect{20, 20, 300, 40}, "PRIZE DRAW", 30);

  Drawn normal(engine, 1);
  // At size 1 the layout must leave the scene's own positions untouched.
  EXPECT_EQ(normal.Top(beside), 64);
  EXPECT_EQ(normal.Top(below), 100);
  EXPECT_TRUE(normal.Issues().empty()) << ::testing::PrintToString(normal.Issues());

  Drawn large(engine, 2);
  // The title wraps onto a second line and everything under it moves down by
  // what it grew, keeping the gaps of the scene.
  float grown = large.Bottom(title) - 60;
  EXPECT_GT(grown, 40);
  EXPECT_EQ(large.Top(beside), 64 + grown);
  // Beside grows too and pushes Below further, so only a lower bound is checked: the original gap
  // of 6, less one pixel for rounding.
  EXPECT_GE(large.Top(below), large.Bottom(beside) + 6 - 1);
  // The header stays as tall as the scene makes it; its title fits its room.
  EXPECT_EQ(large.Bottom(header) - large.Top(header), 100);
  EXPECT_TRUE(large.Issues().empty()) << ::testing::PrintToString(large.Issues());
}

// Each case builds one small scene, draws it once and expects either one named issue or none. The
// cases without an issue matter as much, since they keep the check from reporting texts that are
// fine.
TEST(Reflow, TheCheckNamesEveryTextThatDoesNotShowWhole) {
  struct Case {
    const char* name;
    float scale;
    // A plain function pointer, so the lambdas in the table cannot capture; everything they need
    // comes through the engine.
    void (*build)(platform::Engine&);
    const char* issue;  // "" : none
  };
  const Case cases[] = {
      {"two texts on top of each other", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         // The two rects cover each other from x 40 to 320 and y 110 to 140, on the same canvas,
         // so neither text hides the other.
         Text(e, "First", c, platform::Rect{20, 100, 300, 40}, "Prize pool", 24);
         Text(e, "Second", c, platform::Rect{40, 110, 300, 40}, "Draw in", 24);
       },
       "'First' and 'Second' overlap"},
      {"a card drawn over the first hides it", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         Text(e, "First", c, platform::Rect{20, 100, 300, 40}, "Prize pool", 24);
         // The second text lands at (40, 110), just where it overlapped in the case above. This
         // time the card, with the higher sort, covers x 10 to 410 and y 90 to 190, so the first
         // text is hidden entirely and nothing is reported.
         platform::Element* card =
             Canvas(e, "Card", platform::Rect{10, 90, 400, 100}, platform::ElementStyle::kPanel, 1);
         Text(e, "Second", card, platform::Rect{30, 20, 300, 40}, "Draw in", 24);
       },
       ""},
      {"a text past the screen's edge", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         // The rect runs from x 400 to 700 on a screen 540 wide.
         Text(e, "Wide", c, platform::Rect{400, 100, 300, 40}, "Prize pool today", 24);
       },
       "'Wide' is cut at the side"},
      {"a text below the screen", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         // Starts at y 950, only 10 above the bottom edge of a screen 960 high.
         Text(e, "Low", c, platform::Rect{20, 950, 300, 40}, "Prize", 24);
       },
       "'Low' is cut off"},
      {"a text too large for the fixed frame's room", 1,
       [](platform::Engine& e) {
         platform::Element* bar = e.CreateElement("Bar");
         bar->rect = platform::Rect{0, 800, 540, 80};
         bar->style = platform::ElementStyle::kTabBar;
         // Size 60 in a rect 20 high. An element in the fixed frame does not grow to make room, so
         // the text spills out.
         Text(e, "Tall", bar, platform::Rect{20, 10, 500, 20}, "Tickets and more tickets", 60);
       },
       "'Tall' runs out of its rect"},
      {"two labels side by side that read as one", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         Text(e, "Left", c, platform::Rect{20, 100, 200, 40}, "Referrals", 24);
         // These rects overlap from x 120 to 220, yet the issue expected is "run together" and not
         // "overlap": the check goes by where the letters are drawn, not by the rects.
         Text(e, "Right", c, platform::Rect{120, 100, 200, 40}, "Results", 24);
       },
       "'Left' and 'Right' run together"},
      {"two labels a space of their own apart", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         Text(e, "Left", c, platform::Rect{20, 100, 200, 40}, "Referrals", 24);
         // Same texts as above, but the second starts at x 300, well past the first rect's end at
         // 220.
         Text(e, "Right", c, platform::Rect{300, 100, 200, 40}, "Results", 24);
       },
       ""},
      {"a label broken over lines beside its one-line value", 1,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         // Only 60 wide, so the text has to break, while the value beside it has room for a single
         // line.
         Text(e, "Label", c, platform::Rect{20, 100, 60, 60}, "Draw in", 20);
         Text(e, "Value", c, platform::Rect{100, 100, 200, 30}, "0:02:44:29", 20);
       },
       "'Label' wraps beside 'Value'"},
      {"the fixed frame pushed past the screen's bottom does not scroll", 2,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 0, 540, 960}, platform::ElementStyle::kNone, 0);
         // A text whose larger size pushes the bar below it off the screen.
         Text(e, "Growing", c, platform::Rect{20, 800, 500, 40}, "Loading", 20);
         platform::Element* bar = e.CreateElement("Bar", c);
         bar->rect = platform::Rect{0, 900, 540, 60};
         bar->style = platform::ElementStyle::kTabBar;
         // The tab's rect ends at 900 + 30 + 30 = 960, exactly the bottom of the screen, so there
         // is no slack once the bar is pushed down.
         Text(e, "Tab", bar, platform::Rect{20, 30, 200, 30}, "Tickets", 14);
       },
       "'Tab' is cut off"},
      {"a panel with more than it holds scrolls, at 200 %", 2,
       [](platform::Engine& e) {
         platform::Element* c =
             Canvas(e, "C", platform::Rect{0, 100, 540, 300}, platform::ElementStyle::kPanel, 1);
         // At normal size the last line ends at 20 + 45 * 5 + 40 = 285, inside the panel's 300. At
         // double size the lines outgrow it, and the panel scrolls, so a line out of view is no
         // issue.
         for (int i = 0; i < 6; ++i) {
           Text(e, "Line", c, platform::Rect{20, 20 + 45.0f * static_cast<float>(i), 500, 40},
                "Audio ads left today", 22);
         }
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine per case, so no element of an earlier scene can add an issue.
    platform::Engine engine{platform::EngineServices{}};
    c.build(engine);
    // The temporary Drawn is gone after this statement; Issues returns its strings by value, so
    // they stay valid.
    std::vector<std::string> issues = Drawn(engine, c.scale).Issues();
    // Needs its own branch, because searching for an empty string succeeds in any text.
    if (std::string(c.issue).empty()) {
      EXPECT_TRUE(issues.empty()) << ::testing::PrintToString(issues);
    } else {
      // Exactly one: the fault must be named once, without a second report for the same scene.
      ASSERT_EQ(issues.size(), 1u) << ::testing::PrintToString(issues);
      EXPECT_NE(issues[0].find(c.issue), std::string::npos) << issues[0];
    }
  }
}

}  // namespace
}  // namespace pd::app::render
