// Word wrapping: lines break at spaces within the width, at '\n', inside a word
// only when the word alone is wider than the line, and keep the runs' colours.
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/render/fonts.h"
#include "app/render/text_layout.h"

namespace pd::app::render {
namespace {

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    font_ = ImGui::GetIO().Fonts->AddFontDefault();  // 13 px, 7 px a character
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  std::vector<std::string> Lines(const std::string& text, float width) {
    std::vector<std::string> out;
    for (const auto& line : LayoutText(PlainText(text), *font_, 13, width).lines) {
      std::string s;
      for (const auto& p : line.pieces) s += p.text;
      out.push_back(s);
    }
    return out;
  }
  ImGuiContext* context_ = nullptr;
  ImFont* font_ = nullptr;
};

TEST_F(TextLayoutTest, WrapsAtSpacesNewlinesAndInsideOverlongWords) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one two three", 500, {"one two three"}},
      {"one two three", 60, {"one two", "three"}},  // 7 px a character: "one two" is 49 px
      {"one\ntwo", 500, {"one", "two"}},
      {"trailing   ", 500, {"trailing"}},
      {"abcdefghijklmnop", 42, {"abcdef", "ghijkl", "mnop"}},
      {"", 100, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lines(c.text, c.width), c.lines);
  }
}

TEST_F(TextLayoutTest, CharactersTheFontsCannotHoldAreLeftOut) {
  // Emoji lie beyond the 16-bit characters of the font atlas: drawn, each would
  // be a '?'. Other characters stay, typographic apostrophes included.
  EXPECT_EQ(Lines("Feeling lucky? \xF0\x9F\x8D\x80", 500),
            std::vector<std::string>{"Feeling lucky?"});
  EXPECT_EQ(Lines("It\xE2\x80\x99s \xF0\x9F\xA4\xBF\xF0\x9F\x8C\x9F here", 500),
            std::vector<std::string>{"It\xE2\x80\x99s  here"});
}

TEST_F(TextLayoutTest, RunsKeepTheirColoursAcrossLines) {
  auto block =
      LayoutText(ParseRichText("You have <color=#FFB800>12345</color> Tickets"), *font_, 13, 100);
  ASSERT_EQ(block.lines.size(), 2u);
  bool coloured = false;
  for (const auto& line : block.lines) {
    for (const auto& p : line.pieces) {
      if (p.text == "12345") coloured = p.color && p.color->r == 0xFF && p.color->g == 0xB8;
    }
  }
  EXPECT_TRUE(coloured);
  EXPECT_FLOAT_EQ(block.height(), 2 * 13 * 1.25f);
}

// The renderer keeps each element's layout between frames: a layout is made again
// only when something it was made from changes, and an element not drawn in a
// frame leaves the cache at that frame's end.
TEST_F(TextLayoutTest, ACachedLayoutIsRemadeOnlyWhenItsInputsChange) {
  LayoutCache<float> cache;
  int made = 0;
  auto get = [&](const void* owner, const LayoutInputs& in) {
    return cache.Get(owner, in, [&] {
      ++made;
      return LayoutText(PlainText(in.text), *font_, in.size, in.width).height();
    });
  };
  const int a = 0, b = 0;
  const LayoutInputs base{"one two three", false, 13, false, 60, 0, 0};
  EXPECT_FLOAT_EQ(get(&a, base), 2 * 13 * 1.25f);
  EXPECT_EQ(made, 1);
  struct Case {
    const char* name;
    LayoutInputs in;
    bool remade;
  };
  const Case cases[] = {
      {"the same again", base, false},
      {"another text", {"one two three four", false, 13, false, 60, 0, 0}, true},
      {"back to the first text", base, true},
      {"another width", {"one two three", false, 13, false, 500, 0, 0}, true},
      {"another size", {"one two three", false, 14, false, 500, 0, 0}, true},
      {"markup switched on", {"one two three", true, 14, false, 500, 0, 0}, true},
      {"bold", {"one two three", true, 14, true, 500, 0, 0}, true},
      {"other room", {"one two three", true, 14, true, 500, 40, 0}, true},
      {"unchanged", {"one two three", true, 14, true, 500, 40, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = made;
    get(&a, c.in);
    EXPECT_EQ(made - before, c.remade ? 1 : 0);
  }
  get(&b, base);  // another owner has its own entry
  EXPECT_EQ(cache.size(), 2u);
  cache.EndFrame();
  get(&a, base);
  cache.EndFrame();  // b was not asked for in this frame
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.made(), static_cast<uint64_t>(made));
}

}  // namespace
}  // namespace pd::app::render

namespace pd::app::render {
namespace {

// The faces come from fontconfig, wherever the system keeps them.
TEST(Fonts, FontconfigFindsTheRegularAndBoldFaces) {
  auto files = FindFontFiles();
  ASSERT_TRUE(files.has_value());
  struct Case {
    const char* name;
    std::filesystem::path file;
    const char* expected_name;
  };
  const Case cases[] = {{"regular", files->regular, "DejaVuSans.ttf"},
                        {"bold", files->bold, "DejaVuSans-Bold.ttf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file.filename(), c.expected_name);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.file)) << c.file;
  }
}

}  // namespace
}  // namespace pd::app::render
