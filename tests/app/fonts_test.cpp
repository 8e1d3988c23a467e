// The font atlas holds printable ASCII and only those other characters that the
// scene's texts use: a text bringing a new one (a name, a chat line) has the
// atlas made again with it, characters no text may hold and malformed UTF-8
// are passed over, and the large display sizes keep to ASCII and the currency
// signs.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include "app/render/fonts.h"
#include "app/render/renderer.h"
#include "app/sdl_surface.h"
#include "platform/engine.h"

namespace pd::app::render {
namespace {

TEST(FontSet, NotesOnlyNewCharactersATextMayHold) {
  struct Case {
    const char* text;
    bool added;  // after the texts before it
  } const cases[] = {
      {"plain ASCII", false},
      {"Zo\xC3\xAB", true},                   // e with diaeresis
      {"No\xC3\xAB", false},                  // the same character again
      {"5 \xE2\x82\xAC \xE2\x86\x92", true},  // euro sign, right arrow
      {"\xE6\xBC\xA2", false},                // a CJK character: no font size holds it
      {"\xF0\x9F\x8D\x80", false},            // an emoji: beyond the atlas's characters
      {"\xC3", false},                        // a sequence cut short
      {"\xC3\x28 \xFF\xFE", false},           // bytes that are no UTF-8
      {"\xC5\x82\xC3", true},                 // l with stroke, then a cut sequence
  };
  FontSet fonts;
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fonts.Use(c.text), c.added);
    EXPECT_EQ(fonts.extra_glyphs() > before, c.added);
    before = fonts.extra_glyphs();
  }
  EXPECT_EQ(fonts.extra_glyphs(), 4u);
}

TEST(FontSet, TheAtlasHoldsTheCharactersInUseAndDisplaySizesOnlyTheirs) {
  ImGuiContext* context = ImGui::CreateContext();
  FontSet fonts;
  fonts.Use("Zo\xC3\xAB 5\xE2\x82\xAC");  // e with diaeresis, euro sign
  ASSERT_TRUE(fonts.Load());
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  struct Case {
    float size;
    ImWchar c;
    bool held;
  } const cases[] = {
      {18, 'A', true}, {18, 0xEB, true},  {18, 0x20AC, true}, {18, 0x0142, false},
      {56, 'A', true}, {56, 0xEB, false}, {56, 0x20AC, true}, {14, 0x2192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " px, U+" << std::hex << c.c);
    EXPECT_EQ(fonts.Pick(c.size, false)->FindGlyphNoFallback(c.c) != nullptr, c.held);
    EXPECT_EQ(fonts.Pick(c.size, true)->FindGlyphNoFallback(c.c) != nullptr, c.held);
  }
  ImGui::DestroyContext(context);
}

TEST(FontSet, ASceneTextWithANewCharacterIsDrawnFromTheAtlasMadeAgain) {
  platform::EngineServices s;
  s.settings.assets_dir = PRIZEDRAW_APP_TEST_ASSETS;
  platform::Engine engine(std::move(s));
  ASSERT_TRUE(engine.LoadSceneNow("RunnerTest"));
  engine.RunIteration();
  platform::Element* label = engine.FindIncludingInactive("Label");
  ASSERT_TRUE(label && label->text);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    SdlSceneRenderer scene(renderer, nullptr, 540, 960);
    const auto held = [&](ImWchar c) {
      return scene.fonts().Pick(18, false)->FindGlyphNoFallback(c) != nullptr;
    };
    scene.Frame(engine, 0, 1.0f / 60);
    const size_t extra = scene.fonts().extra_glyphs();
    EXPECT_FALSE(held(0x0142));
    // A city's name: L with stroke, o acute, z acute.
    label->text->text = "\xC5\x81\xC3\xB3\x64\xC5\xBA";
    EXPECT_TRUE(scene.Frame(engine, 0.1, 1.0f / 60).drawn);
    EXPECT_TRUE(held(0x0141));
    EXPECT_TRUE(held(0xF3));
    EXPECT_EQ(scene.fonts().extra_glyphs(), extra + 3);
    // Nothing new: the atlas stays as it is and the frame, unchanged, is not drawn.
    EXPECT_FALSE(scene.Frame(engine, 0.2, 1.0f / 60).drawn);
    EXPECT_EQ(scene.fonts().extra_glyphs(), extra + 3);
  }
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace pd::app::render
