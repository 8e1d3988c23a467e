/*
 * Breaks coloured text into lines and draws them. LayoutText cuts each run into words with their
 * following spaces and hands them to a Builder, which collects pieces in an open line and moves it
 * into the block when it is full or a '\n' comes. DrawTextBlock then needs only the stored offsets
 * and widths, so it has to be given the font and size the block was laid out with.
 */
#include "app/render/text_layout.h"

#include <algorithm>

namespace pd::app::render {

namespace {

// The huge maximum width and the wrap width of 0 keep ImGui from breaking the text itself, so this
// is the width on one line.
float Measure(const ImFont& font, float size, std::string_view s) {
  if (s.empty()) return 0;
  return font.CalcTextSizeA(size, 1e9f, 0, s.data(), s.data() + s.size()).x;
}

// Reads the length from the lead byte's high bits: 0xE2 starts with 1110 and gives 3. It never
// returns 0, so loops that step by it always advance.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // a stray continuation byte: step over it alone
}

// The text without the characters beyond the Basic Multilingual Plane (emoji):
// this build's font atlas holds 16-bit characters only, and ImGui would draw
// each of them as a '?', which reads as part of the sentence.
std::string WithoutUndrawable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The limit keeps a sequence cut off at the end of the text from reading past it.
    size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
    // Characters beyond the Basic Multilingual Plane are the ones UTF-8 writes in four bytes.
    if (n < 4) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

struct Builder {
  const ImFont& font;
  float size;
  float wrap;
  TextBlock block;
  TextLine line;

  void NewLine() {
    // Trailing spaces do not count towards a line's width (alignment).
    while (!line.pieces.empty()) {
      auto& last = line.pieces.back();
      size_t keep = last.text.find_last_not_of(' ');
      // A piece of spaces only is dropped whole and the one before it is trimmed next, since
      // trailing spaces may be spread over pieces of different colours.
      if (keep == std::string::npos) {
        line.pieces.pop_back();
        continue;
      }
      last.text.resize(keep + 1);
      break;
    }
    line.width = line.pieces.empty()
                     ? 0
                     : line.pieces.back().x + Measure(font, size, line.pieces.back().text);
    block.lines.push_back(std::move(line));
    line = TextLine{};
  }

  float Cursor() const {
    if (line.pieces.empty()) return 0;
    return line.pieces.back().x + Measure(font, size, line.pieces.back().text);
  }

  void Put(std::string_view s, const std::optional<platform::Color>& color) {
    if (s.empty()) return;
    // Taken before anything is added, because it is the start of a new piece. Text in the same
    // colour joins the last piece instead, and two absent colours count as equal.
    float x = Cursor();
    if (!line.pieces.empty() && line.pieces.back().color == color) {
      line.pieces.back().text += s;
    } else {
      line.pieces.push_back({std::string(s), color, x});
    }
  }

  // A word (no spaces) followed by its spaces.
  void Word(std::string_view word, std::string_view spaces,
            const std::optional<platform::Color>& color) {
    float w = Measure(font, size, word);
    // Without the second test, a word too wide for an empty line would leave a blank line above
    // it. With wrap 100 and the cursor at 60, a word of 50 moves down.
    if (Cursor() + w > wrap && Cursor() > 0) NewLine();
    if (w > wrap) {
      // Longer than a whole line: break between characters.
      size_t i = 0;
      while (i < word.size()) {
        size_t n = std::min(Utf8Length(static_cast<unsigned char>(word[i])), word.size() - i);
        std::string_view ch = word.substr(i, n);
        if (Cursor() + Measure(font, size, ch) > wrap && Cursor() > 0) NewLine();
        Put(ch, color);
        i += n;
      }
    } else {
      Put(word, color);
    }
    // Spaces may run past the wrap width, as NewLine trims them, but at the start of a line they
    // are dropped.
    if (!spaces.empty() && Cursor() > 0) Put(spaces, color);
  }
};

}  // namespace

TextBlock LayoutText(const std::vector<TextRun>& runs, const ImFont& font, float size,
                     float wrap_width) {
  // At least one font size wide, so a zero or negative width still leaves room for about one
  // character per line.
  Builder b{font, size, std::max(wrap_width, size), {}, {}};
  b.block.line_height = size * 1.25f;
  for (const auto& run : runs) {
    // Lives as long as the views into it; Put copies the text into the pieces.
    const std::string drawable = WithoutUndrawable(run.text);
    std::string_view rest = drawable;
    while (!rest.empty()) {
      if (rest.front() == '\n') {
        b.NewLine();
        rest.remove_prefix(1);
        continue;
      }
      size_t word_end = rest.find_first_of(" \n");
      std::string_view word = rest.substr(0, word_end);
      rest.remove_prefix(word.size());
      size_t spaces_end = rest.find_first_not_of(' ');
      std::string_view spaces =
          rest.substr(0, spaces_end == std::string_view::npos ? rest.size() : spaces_end);
      rest.remove_prefix(spaces.size());
      b.Word(word, spaces, run.color);
    }
  }
  // Empty text still yields one line, so its height is not zero. A final '\n' adds none: "a\n" is
  // one line, "a\n\nb" three.
  if (!b.line.pieces.empty() || b.block.lines.empty()) b.NewLine();
  return b.block;
}

HAlign ParseAlign(const std::string& align) {
  if (align == "center" || align == "centre" || align == "middle") return HAlign::kCenter;
  if (align == "right") return HAlign::kRight;
  return HAlign::kLeft;
}

void DrawTextBlock(ImDrawList& list, const TextBlock& block, ImFont* font, float size, ImVec2 min,
                   ImVec2 max, HAlign align, ImU32 fallback, float alpha) {
  float width = max.x - min.x;
  // A block taller than the box starts at its top and runs on below. Two lines of 25 in a box of
  // 100 start 25 down.
  float y = min.y + std::max(0.0f, ((max.y - min.y) - block.height()) * 0.5f);
  // Line boxes are taller than glyphs; nudge down so the ink sits centred.
  y += (block.line_height - size) * 0.5f;
  for (const auto& line : block.lines) {
    float x = min.x;
    if (align == HAlign::kCenter) x += (width - line.width) * 0.5f;
    if (align == HAlign::kRight) x += width - line.width;
    for (const auto& piece : line.pieces) {
      ImU32 c = fallback;
      if (piece.color) {
        c = IM_COL32(piece.color->r, piece.color->g, piece.color->b, piece.color->a);
      }
      // Multiplied into the colour's own alpha; the clamp keeps the result in its 8 bits.
      float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * alpha;
      c = (c & ~IM_COL32_A_MASK) |
          (static_cast<ImU32>(std::clamp(a, 0.0f, 255.0f)) << IM_COL32_A_SHIFT);
      list.AddText(font, size, ImVec2(x + piece.x, y), c, piece.text.c_str(),
                   piece.text.c_str() + piece.text.size());
    }
    y += block.line_height;
  }
}

}  // namespace pd::app::render
