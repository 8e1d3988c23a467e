// Colour markup: interpreted only where an element opts in, kept literal when
// malformed, and never interpreted in other texts (chat, names).
#include <gtest/gtest.h>

#include "app/render/rich_text.h"

namespace pd::app::render {
namespace {

// Parsed runs are flattened into one string, each in brackets with its colour in decimal before a
// colon, so a single comparison covers run boundaries, colours and text. One test feeds raw
// strings to ParseRichText, the other whole text facets to RunsFor, where the facet's flag
// decides.
std::string Describe(const std::vector<TextRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    out += "[";
    if (r.color)
      out += std::to_string(r.color->r) + "," + std::to_string(r.color->g) + "," +
             std::to_string(r.color->b) + ":";
    out += r.text + "]";
  }
  return out;
}

TEST(RichText, ParsesBalancedTagsAndKeepsTheRestLiteral) {
  struct Case {
    const char* text;
    const char* runs;
  };
  // Hex pairs turn into decimal, so FFB800 reads 255,184,0. A nested close brings the outer colour
  // back: "c" is red again after the green "b". Eight digits are accepted too, though Describe
  // prints no alpha.
  const Case cases[] = {
      {"You have <color=#FFB800>12</color> Tickets", "[You have ][255,184,0:12][ Tickets]"},
      {"<color=#ff0000>a<color=#00FF00>b</color>c</color>", "[255,0,0:a][0,255,0:b][255,0,0:c]"},
      {"<color=#FFB80080>x</color>", "[255,184,0:x]"},
      {"no markup", "[no markup]"},
      {"<color=#FFB800>never closed", "[<color=#FFB800>never closed]"},
      {"stray </color> close", "[stray </color> close]"},
      {"<color=#GGGGGG>bad</color>", "[<color=#GGGGGG>bad</color>]"},
      {"<color=red>named</color>", "[<color=red>named</color>]"},
      {"<color=#FFB800", "[<color=#FFB800]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(ParseRichText(c.text)), c.runs);
  }
}

TEST(RichText, OnlyOptedInElementsInterpretMarkup) {
  platform::TextFacet chat;
  chat.text = "<color=#FF0000>ADMIN</color>: free tickets";
  EXPECT_EQ(Describe(RunsFor(chat)), "[<color=#FF0000>ADMIN</color>: free tickets]");
  // Only the flag differs from the facet above.
  platform::TextFacet tickets = chat;
  tickets.rich_text = true;
  EXPECT_EQ(Describe(RunsFor(tickets)), "[255,0,0:ADMIN][: free tickets]");
}

}  // namespace
}  // namespace pd::app::render
