// How a text is drawn: its box and size from the element and where it sits
// (SpecFor), fitted to its room (FitText) and drawn with its colour rules. Part
// of SceneRenderer.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui.h>

#include "app/render/draw_style.h"
#include "app/render/renderer.h"
#include "app/render/rich_text.h"
#include "app/render/text_layout.h"
#include "app/render/theme.h"

namespace pd::app::render {

namespace {

bool BoldStyle(platform::ElementStyle style) {
  return style == platform::ElementStyle::kTitle ||
         style == platform::ElementStyle::kPrimaryButton ||
         style == platform::ElementStyle::kCountdown || style == platform::ElementStyle::kPrize ||
         style == platform::ElementStyle::kTabFocus || style == platform::ElementStyle::kHeader ||
         style == platform::ElementStyle::kGem || style == platform::ElementStyle::kCellGiven;
}

}  // namespace

SceneRenderer::TextSpec SceneRenderer::SpecFor(const platform::Element& e, ImVec2 min, ImVec2 max,
                                               const DrawContext& ctx) const {
  const platform::TextFacet& t = *e.text;
  const float scale = text_scale();
  TextSpec spec;
  spec.bold = ctx.bold || BoldStyle(e.style);
  float size = t.font_size * std::max(0.1f, e.local_scale.y);
  size = std::isfinite(size) ? std::clamp(size, 10.0f, 160.0f) : 24.0f;
  // Text links sit in rows: one size for all of them keeps a row even.
  if (e.style == platform::ElementStyle::kLink) size = std::min(size, 20.0f);
  spec.align = ParseAlign(t.align);
  if (e.button && t.align == "left") spec.align = HAlign::kCenter;
  spec.min = min;
  spec.max = max;
  if (e.toggle) spec.min.x += 64;  // right of the switch
  if (ctx.label_band) {
    // Under a tab's icon, at the one size of the bar's labels.
    spec.min.y = min.y + (max.y - min.y) * 0.6f;
    spec.max.y = max.y - 4;
    size = ctx.tab_label_size > 0 ? ctx.tab_label_size / scale : std::min(size, kTabLabelSize);
  }
  if (ctx.label_below) {
    // As wide as the icon and a little more, so that the labels of icons side
    // by side never run into each other, whatever the text size.
    float cx = (min.x + max.x) * 0.5f;
    float half = (max.x - min.x) * 0.5f + 4;
    spec.min = ImVec2(cx - half, max.y + 1);
    spec.max = ImVec2(cx + half, max.y + 19);
    size = std::max(size, 13.0f);
  }
  spec.size = size * scale;
  spec.pad = e.button && (max.x - min.x) > 80 ? 12.0f : 2.0f;
  // A tab's label keeps a margin inside its tab: side by side, labels that
  // fill their tabs would read as one ("Referrals Results").
  if (ctx.label_band) spec.pad = kTabLabelPad;
  spec.wrap = (spec.max.x - spec.min.x) - 2 * spec.pad;
  // Larger text: a text keeps its size and its element grows (pushing what lies
  // below it), except in the fixed frame (header, tab bar, board), where it
  // grows only as far as its room allows. The label under an icon runs on below.
  if (ctx.in_list || ctx.label_below || (scale > 1 && !ctx.fixed)) {
    spec.mode = FitMode::kGrow;
  } else if (scale > 1) {
    spec.mode = FitMode::kFitRoom;
  }
  return spec;
}

void SceneRenderer::DrawText(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx) {
  const platform::TextFacet& t = *e.text;
  if (t.text.empty()) return;
  TextSpec spec = SpecFor(e, min, max, ctx);
  ImVec2 tmin = spec.min, tmax = spec.max;
  // Fitted once, then again only when the text, its size or its room changes.
  const FittedText& fit = fitted_.Get(
      &e,
      LayoutInputs{t.text, t.rich_text, spec.size, spec.bold, spec.wrap, tmax.y - tmin.y,
                   static_cast<int>(spec.mode)},
      [&] { return FitText(t, spec.size, spec.bold, spec.wrap, tmax.y - tmin.y, spec.mode); });
  float size = fit.size;
  ImFont* font = fonts_.Pick(size, spec.bold);
  const TextBlock& block = fit.block;
  // Still too tall: start at the rect's top and run on downwards.
  if (block.height() > (tmax.y - tmin.y)) tmax.y = tmin.y + block.height();
  ImU32 color = ToU32(t.color);
  if (ctx.text_override && IsWhiteish(t.color)) color = ctx.text_override;
  if ((e.style == platform::ElementStyle::kCountdown ||
       e.style == platform::ElementStyle::kPrize) &&
      IsWhiteish(t.color))
    color = theme::kGold;
  if (ctx.on_light && IsWhiteish(t.color)) color = theme::kTextOnGold;
  float alpha = ctx.alpha * (ctx.dimmed ? 0.55f : 1.0f);
  ImVec2 box_min(tmin.x + spec.pad, tmin.y), box_max(tmax.x - spec.pad, tmax.y);
  DrawTextBlock(*list_, block, font, size, box_min, box_max, spec.align, color, alpha);
  NoteText(e, block, spec.align, box_min, box_max, min, max, ctx);
}

SceneRenderer::FittedText SceneRenderer::FitText(const platform::TextFacet& t, float size,
                                                 bool bold, float wrap, float room,
                                                 FitMode mode) const {
  // Markup is interpreted only where the element opts in; everywhere else (chat,
  // names, anything a player typed) it is shown exactly as written.
  auto runs = RunsFor(t);
  ImFont* font = fonts_.Pick(size, bold);
  // Best fit: a word wider than its rect (a label in a small button) shrinks the
  // text down to 60 %; a text too tall for its rect shrinks at most to 80 %, so
  // that long texts stay readable and run on below their rect instead.
  auto widest_word_fits = [&]() {
    for (const auto& run : runs) {
      size_t start = 0;
      while (start <= run.text.size()) {
        size_t end = run.text.find_first_of(" \n", start);
        if (end == std::string::npos) end = run.text.size();
        std::string_view word(run.text.data() + start, end - start);
        if (!word.empty() &&
            font->CalcTextSizeA(size, 1e9f, 0, word.data(), word.data() + word.size()).x > wrap) {
          return false;
        }
        start = end + 1;
      }
    }
    return true;
  };
  // In the fixed frame larger text gives way down to the scene's own size (and
  // as far below it as at the normal size), so that it always fits its room,
  // in width as in height.
  const float base = mode == FitMode::kFitRoom ? size / text_scale() : size;
  const float word_floor = std::max(12.0f, base * 0.6f);
  const float height_floor = std::max(13.0f, base * 0.8f);
  while (size > word_floor && !widest_word_fits()) {
    size = std::max(word_floor, size - 2);
    font = fonts_.Pick(size, bold);
  }
  TextBlock block = LayoutText(runs, *font, size, wrap);
  while (mode != FitMode::kGrow && size > height_floor && block.height() > room + 2) {
    size = std::max(height_floor, size - 2);
    font = fonts_.Pick(size, bold);
    block = LayoutText(runs, *font, size, wrap);
  }
  return FittedText{size, std::move(block)};
}

}  // namespace pd::app::render
