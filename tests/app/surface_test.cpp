// The renderer on a surface of the test's own, with no window system: it builds
// draw lists, hands them to whatever surface it was given (only when the frame
// shows something new), fills large areas through the surface only when the
// surface offers to, and asks the surface to make the font texture again when
// the text size changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/render/keyboard.h"
#include "app/render/renderer.h"
#include "app/render/surface.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/harness.h"

namespace pd::app::render {
namespace {

// Records what the renderer asks of it; draws nothing.
class RecordingSurface final : public RenderSurface {
 public:
  explicit RecordingSurface(bool direct) : direct_(direct) {}

  void Init() override { ++inits; }
  void Shutdown() override { ++shutdowns; }
  void NewFrame() override {
    ++new_frames;
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->IsBuilt()) return;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // builds the atlas, as a texture upload does
    ++textures_made;
  }
  void DestroyFontsTexture() override { ++textures_destroyed; }
  void Render(ImDrawData* data, ImU32 clear) override {
    ++renders;
    clear_color = clear;
    vertices = data->TotalVtxCount;
    fills.clear();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
        if (cmd.UserCallback == &Fill)
          fills.push_back(*static_cast<DirectFill*>(cmd.UserCallbackData));
      }
    }
  }
  ImDrawCallback direct_fill() const override { return direct_ ? &Fill : nullptr; }

  int inits = 0, shutdowns = 0, new_frames = 0, renders = 0;
  int textures_made = 0, textures_destroyed = 0;
  ImU32 clear_color = 0;
  int vertices = 0;
  std::vector<DirectFill> fills;  // the last frame's

 private:
  static void Fill(const ImDrawList*, const ImDrawCmd*) {}
  bool direct_;
};

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::EngineServices s;
    s.settings.assets_dir = PRIZEDRAW_APP_TEST_ASSETS;
    engine_ = std::make_unique<platform::Engine>(std::move(s));
    ASSERT_TRUE(engine_->LoadSceneNow("RunnerTest"));
    engine_->RunIteration();
  }
  std::unique_ptr<platform::Engine> engine_;
};

TEST_F(SurfaceTest, TheRendererDrawsThroughAnySurfaceAndFillsDirectlyOnlyWhereOffered) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "a surface that fills directly" : "a surface of triangles only");
    RecordingSurface surface(direct);
    {
      SceneRenderer scene(surface, nullptr, 540, 960);
      EXPECT_EQ(surface.inits, 1);
      EXPECT_TRUE(scene.Frame(*engine_, 0, 1.0f / 60).drawn);
      EXPECT_EQ(surface.new_frames, 1);
      EXPECT_EQ(surface.renders, 1);
      EXPECT_EQ(surface.textures_made, 1);
      EXPECT_EQ(surface.clear_color, IM_COL32(0x12, 0x13, 0x1A, 255));
      EXPECT_GT(surface.vertices, 100);
      // Laid out the same either way: the button under its label takes the click.
      EXPECT_EQ(scene.HitTest(270, 330), engine_->FindIncludingInactive("Button_ok"));
      if (direct) {
        ASSERT_FALSE(surface.fills.empty()) << "the background and the button are large areas";
        for (const DirectFill& f : surface.fills) {
          EXPECT_EQ(f.surface, &surface);
          EXPECT_GT(f.w, 0);
          EXPECT_GT(f.h, 0);
          EXPECT_GT(f.a, 0);
        }
      } else {
        EXPECT_TRUE(surface.fills.empty());
      }
      EXPECT_EQ(surface.shutdowns, 0);
    }
    EXPECT_EQ(surface.shutdowns, 1);
  }
}

TEST_F(SurfaceTest, AFrameDrawsOnlyWhatChanged) {
  RecordingSurface surface(true);
  SceneRenderer scene(surface, nullptr, 540, 960);
  platform::Element* label = engine_->FindIncludingInactive("Label");
  ASSERT_TRUE(label && label->text);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool drawn;
  } const steps[] = {
      {"the first frame", [] {}, true},
      {"nothing changed", [] {}, false},
      {"nothing changed again", [] {}, false},
      {"a text changed", [&] { label->text->text += "!"; }, true},
      {"the same text", [] {}, false},
      {"a panel shown",
       [&] { engine_->FindIncludingInactive("Canvas_Popup")->canvas->enabled = true; }, true},
      {"asked to draw again", [&] { scene.RedrawNextFrame(); }, true},
      {"nothing changed after it", [] {}, false},
  };
  int renders = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(scene.Frame(*engine_, 0, 1.0f / 60).drawn, step.drawn);
    renders += step.drawn ? 1 : 0;
    EXPECT_EQ(surface.renders, renders);
    EXPECT_EQ(scene.frames_drawn(), static_cast<uint64_t>(renders));
  }
  // An undrawn frame still lays out and takes input: the hit test holds.
  EXPECT_NE(scene.HitTest(270, 478), nullptr);
}

// The main menu signed in and idle, on the real Main scene with a scripted link:
// the only thing that moves is the season countdown, once a second.
TEST(IdleMenuFrames, OnlyACountdownSecondDrawsAFrame) {
  session::Data::ResetForTest();
  session::Data::Instance().player.first_login = 1;
  testing::Harness h;
  platform::Element* carrier = h.engine().CreateElement("Library");
  auto* library = h.engine().AddComponent<session::Library>(*carrier);
  library->strings["email"] = "idle@example.com";
  net::GameLink link;
  link.is_connected = [] { return true; };
  link.connect = [](std::function<void(Result<void>)> done) { done(Ok()); };
  link.get_initial_data = [](const std::string&) {};
  net::SetGameLinkForTest(link);
  ASSERT_TRUE(h.engine().LoadSceneNow("Main"));
  h.RunFrame(1.0 / 45);
  library->initial_data = true;  // as the player-data handler raises it
  h.RunFrames(3, 1.0 / 45);
  ASSERT_TRUE(library->countdown_prize_timer);

  RecordingSurface surface(true);
  SceneRenderer scene(surface, nullptr, 540, 960);
  double t = 0;
  EXPECT_TRUE(scene.Frame(h.engine(), t, 1.0f / 45).drawn);
  int ticks = 0, drawn = 0;
  for (int frame = 0; frame < 3 * 45; ++frame) {
    const std::string before = h.TextOf("season_ends1");
    h.RunFrame(1.0 / 45);
    t += 1.0 / 45;
    const bool ticked = h.TextOf("season_ends1") != before;
    const bool was_drawn = scene.Frame(h.engine(), t, 1.0f / 45).drawn;
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(was_drawn, ticked) << (ticked ? "a countdown second must be drawn"
                                            : "a frame with nothing changed must draw nothing");
    ticks += ticked ? 1 : 0;
    drawn += was_drawn ? 1 : 0;
  }
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(surface.renders, drawn + 1);
  net::SetGameLinkForTest(std::nullopt);
}

TEST_F(SurfaceTest, LargerTextHasTheSurfaceMakeTheFontTextureAgain) {
  RecordingSurface surface(false);
  SceneRenderer scene(surface, nullptr, 540, 960);
  scene.Frame(*engine_, 0, 1.0f / 60);
  ASSERT_EQ(surface.textures_made, 1);
  ViewOptions larger;
  larger.text_scale = 1.5f;
  scene.set_view(larger);
  scene.Frame(*engine_, 0, 1.0f / 60);
  EXPECT_EQ(surface.textures_destroyed, 1);
  EXPECT_EQ(surface.textures_made, 2);
  scene.Frame(*engine_, 0, 1.0f / 60);  // the same size: nothing made again
  EXPECT_EQ(surface.textures_destroyed, 1);
  EXPECT_EQ(surface.textures_made, 2);
}

}  // namespace
}  // namespace pd::app::render
