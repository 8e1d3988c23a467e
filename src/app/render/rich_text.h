// Colour markup of the few texts that opt in (the ticket count): the text split
// into runs, each with the colour of the "<color=#RRGGBB>" tag around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/element.h"

namespace pd::app::render {

struct TextRun {
  std::string text;
  std::optional<platform::Color> color;  // empty: the element's own colour
};

// Parses "<color=#RRGGBB>" / "<color=#RRGGBBAA>" ... "</color>" (nestable). A tag
// that is malformed or unbalanced is kept as literal text, never dropped, so a
// broken text still reads as written.
std::vector<TextRun> ParseRichText(std::string_view text);

// The text with no markup interpretation at all: one run. Used for every element
// that has not opted in, so that a player's name or chat line cannot colour, hide
// or fake anything on another player's screen.
std::vector<TextRun> PlainText(std::string_view text);

// The runs an element's text is drawn with: markup interpreted only when the
// element opted in (TextFacet::rich_text), the literal text otherwise.
std::vector<TextRun> RunsFor(const platform::TextFacet& text);

}  // namespace pd::app::render
