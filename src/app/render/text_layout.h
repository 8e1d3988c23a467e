// Word-wrapped, aligned text in a rectangle, built from coloured runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "app/render/rich_text.h"

namespace pd::app::render {

struct TextPiece {
  std::string text;
  std::optional<platform::Color> color;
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
TextBlock LayoutText(const std::vector<TextRun>& runs, const ImFont& font, float size,
                     float wrap_width);

enum class HAlign { kLeft, kCenter, kRight };
HAlign ParseAlign(const std::string& align);

// What a layout was made from: a cached one is used again while all of it is
// the same.
struct LayoutInputs {
  std::string_view text;
  bool rich = false;
  float size = 0;
  bool bold = false;
  float width = 0;   // the wrap width
  float height = 0;  // the room the text is fitted into; 0 when it is not fitted
  int variant = 0;   // anything else the caller's layout depends on
};

// Layouts kept from frame to frame, one per owner (an element): a text is
// measured and broken into lines again only when its inputs change, not every
// frame. An entry whose owner was not asked for during a frame goes at the end
// of that frame (EndFrame), so destroyed elements leave nothing behind, and an
// address reused by a new element finds its inputs compared like any other.
// Main thread only, like the rest of the renderer.
template <class Value>
class LayoutCache {
 public:
  // The value for `in` under `owner`; `make()` makes it when none is kept or the
  // kept one was made from other inputs.
  template <class Make>
  const Value& Get(const void* owner, const LayoutInputs& in, Make&& make) {
    Entry& e = entries_[owner];
    if (!e.made || e.text != in.text || e.rich != in.rich || e.size != in.size ||
        e.bold != in.bold || e.width != in.width || e.height != in.height ||
        e.variant != in.variant) {
      e.value = make();
      e.text.assign(in.text);
      e.rich = in.rich;
      e.size = in.size;
      e.bold = in.bold;
      e.width = in.width;
      e.height = in.height;
      e.variant = in.variant;
      e.made = true;
      ++made_;
    }
    e.frame = frame_;
    return e.value;
  }
  // Valid once per frame, after the last Get of that frame.
  void EndFrame() {
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.frame != frame_; });
    ++frame_;
  }
  size_t size() const { return entries_.size(); }
  // How many layouts were made (the misses), for tests and benchmarks.
  uint64_t made() const { return made_; }

 private:
  struct Entry {
    std::string text;
    bool rich = false;
    float size = 0;
    bool bold = false;
    float width = 0;
    float height = 0;
    int variant = 0;
    bool made = false;
    uint64_t frame = 0;
    Value value{};
  };
  std::unordered_map<const void*, Entry> entries_;
  uint64_t frame_ = 0;
  uint64_t made_ = 0;
};

// Draws `block` inside [min, max], centred vertically, `fallback` colouring the
// runs without their own colour; `alpha` (0..1) multiplies every colour.
void DrawTextBlock(ImDrawList& list, const TextBlock& block, ImFont* font, float size, ImVec2 min,
                   ImVec2 max, HAlign align, ImU32 fallback, float alpha);

}  // namespace pd::app::render
