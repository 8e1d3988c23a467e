// Word-wrapped, aligned text in a rectangle, built from coloured runs.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

#include "app/rich_text.h"

namespace pd::app {

struct TextPiece {
  std::string text;
  std::optional<Color> color;
  float x = 0;  // offset from the line's start
};

struct TextLine {
  std::vector<TextPiece> pieces;
  float width = 0;
};

struct TextBlock {
  std::vector<TextLine> lines;
  float line_height = 0;
  float height() const { return line_height * static_cast<float>(lines.size()); }
};

// Breaks the runs into lines no wider than `wrap_width` (at spaces; a single word
// wider than the line is broken between characters) and at '\n'.
TextBlock LayoutText(const std::vector<TextRun>& runs, const ImFont& font, float size, float wrap_width);

enum class HAlign { kLeft, kCenter, kRight };
HAlign ParseAlign(const std::string& align);

// Draws `block` inside [min, max], centred vertically, `fallback` colouring the
// runs without their own colour; `alpha` (0..1) multiplies every colour.
void DrawTextBlock(ImDrawList& list, const TextBlock& block, ImFont* font, float size, ImVec2 min,
                   ImVec2 max, HAlign align, ImU32 fallback, float alpha);

}  // namespace pd::app
