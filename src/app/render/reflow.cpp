// Larger text: how far texts make their elements grow, what the fixed frame
// keeps, keeping the focused element in view, the font atlas at the chosen size,
// and the check that every drawn text shows whole. Part of SceneRenderer.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/render/renderer.h"
#include "app/render/theme.h"
#include "platform/engine.h"

namespace pd::app::render {

bool FixedStyle(platform::ElementStyle style) {
  switch (style) {
    case platform::ElementStyle::kHeader:
    case platform::ElementStyle::kTabBar:
    case platform::ElementStyle::kTab:
    case platform::ElementStyle::kTabFocus:
    case platform::ElementStyle::kBadge:
    case platform::ElementStyle::kBannerSlot:
    case platform::ElementStyle::kStatusBar:
    case platform::ElementStyle::kIconButton:
    case platform::ElementStyle::kBoard:
    case platform::ElementStyle::kBoardBar:
    case platform::ElementStyle::kBoardBox:
    case platform::ElementStyle::kCell:
    case platform::ElementStyle::kCellEntry:
    case platform::ElementStyle::kCellGiven:
    case platform::ElementStyle::kCellPeer:
    case platform::ElementStyle::kCellSelected:
    case platform::ElementStyle::kCellSame:
    case platform::ElementStyle::kCellClash:
    case platform::ElementStyle::kEntryPanel:
    case platform::ElementStyle::kDigit:
    case platform::ElementStyle::kGem:
    case platform::ElementStyle::kToast:
      return true;
    default:
      return false;
  }
}

float SceneRenderer::OwnNeed(const platform::Element& e, ImVec2 size) {
  if (e.input) return InputFont(e, size.x)->FontSize + 12;
  if (!e.text || e.text->text.empty()) return 0;
  // Measured as drawn: a label on a gold button is bold.
  DrawContext ctx;
  ctx.bold = LabelDrawnBold(e) || (e.parent() && LabelDrawnBold(*e.parent()));
  TextSpec spec = SpecFor(e, ImVec2(0, 0), size, ctx);
  const platform::TextFacet& t = *e.text;
  float text_h =
      needs_.Get(&e, LayoutInputs{t.text, t.rich_text, spec.size, spec.bold, spec.wrap, 0, 1}, [&] {
        return FitText(t, spec.size, spec.bold, spec.wrap, 0, FitMode::kGrow).block.height();
      });
  float need = text_h + spec.min.y + (size.y - spec.max.y);
  if (e.toggle) need = std::max(need, 30.0f);  // the switch's own height
  return need;
}

float SceneRenderer::Growth(const platform::Element& e, ImVec2 size, bool fixed) {
  fixed = fixed || FixedStyle(e.style);
  if (!Reflows(fixed) || e.layout == "vertical") return 0;
  float content_bottom = 0;
  ReflowChildren(e, size.y, [&](platform::Element& child, float shift) -> float {
    // What Layout leaves out grows nothing.
    if (child.destroyed() || !child.active_self() || (child.canvas && !child.canvas->enabled))
      return 0.0f;
    if (!view_.developer_view && (child.style == platform::ElementStyle::kStatusBar ||
                                  child.style == platform::ElementStyle::kStatus)) {
      return 0.0f;
    }
    platform::Rect r = SaneRect(child.rect);
    float w = r.w > 0 ? r.w : size.x - r.x;
    float h = r.h > 0 ? r.h : size.y - r.y;
    float grown = Growth(child, ImVec2(w, h), fixed);
    content_bottom = std::max(content_bottom, r.y + shift + h + grown);
    return grown;
  });
  return std::max({0.0f, OwnNeed(e, size) - size.y, content_bottom - size.y});
}

bool SceneRenderer::ScrollFocusIntoView() {
  platform::Element* focus = view_.focus;
  if (!focus || view_.focus_moves == scrolled_for_moves_) return false;
  scrolled_for_moves_ = view_.focus_moves;
  constexpr float kMargin = 8;
  bool moved = false;
  // Each list or scrolling canvas around the focus, innermost first, shows the
  // part of it that holds the focus.
  for (platform::Element* at = focus; at && at->parent(); at = at->parent()) {
    platform::Element& container = *at->parent();
    auto crect = rects_.find(&container);
    auto content = content_height_.find(&container);
    if (crect == rects_.end() || content == content_height_.end()) continue;
    float view_h = crect->second.second.y - crect->second.first.y;
    float top = 0, bottom = 0;
    if (auto row = row_offsets_.find(at);
        container.layout == "vertical" && row != row_offsets_.end()) {
      top = row->second.first;
      bottom = top + row->second.second;
    } else if (auto r = rects_.find(focus); r != rects_.end() && content_clip_.count(&container)) {
      float origin = crect->second.first.y - container.scroll_y;
      top = r->second.first.y - origin - kMargin;
      bottom = r->second.second.y - origin + kMargin;
    } else {
      continue;
    }
    float scroll = container.scroll_y;
    if (top < scroll) scroll = top;
    if (bottom > scroll + view_h) scroll = bottom - view_h;
    scroll = std::clamp(scroll, 0.0f, std::max(0.0f, content->second - view_h));
    if (scroll != container.scroll_y) {
      container.scroll_y = scroll;
      moved = true;
    }
  }
  return moved;
}

namespace {
// Notes the texts of `e` and its subtree with `fonts` (inactive ones too, so
// that showing a panel later needs no new atlas); true when one brought a new
// character.
bool UseGlyphsOf(const platform::Element& e, FontSet& fonts) {
  bool added = false;
  if (e.text) added |= fonts.Use(e.text->text);
  if (e.input) {
    added |= fonts.Use(e.input->text);
    added |= fonts.Use(e.input->placeholder);
  }
  for (const auto& child : e.children()) added |= UseGlyphsOf(*child, fonts);
  return added;
}
}  // namespace

void SceneRenderer::RebuildFontsForNewGlyphs(const platform::Engine& engine) {
  bool added = false;
  for (const auto& root : engine.roots()) added |= UseGlyphsOf(*root, fonts_);
  if (!added) return;
  // The characters a text brought are added to every size; the surface makes
  // the texture again at this frame's start, so they are drawn from this frame.
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  fonts_.Load(text_scale());
  surface_.DestroyFontsTexture();
  atlas_uploaded_ = false;
  spdlog::debug("fonts made again for {} characters beyond ASCII", fonts_.extra_glyphs());
}

void SceneRenderer::RebuildFontsForScale() {
  if (fonts_.scale() == text_scale()) return;
  // The atlas is made again with every size scaled, so that large text is drawn
  // from glyphs of its own size; the surface makes the texture at the next frame.
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  fonts_.Load(text_scale());
  surface_.DestroyFontsTexture();
  atlas_uploaded_ = false;
  spdlog::debug("fonts made again for text at {:.0f} %", text_scale() * 100);
}

void SceneRenderer::NoteText(const platform::Element& e, const TextBlock& block, HAlign align,
                             ImVec2 box_min, ImVec2 box_max, ImVec2 min, ImVec2 max,
                             const DrawContext& ctx) {
  if (!collect_texts_) return;
  float widest = 0;
  for (const TextLine& line : block.lines) widest = std::max(widest, line.width);
  if (widest <= 0) return;
  float width = box_max.x - box_min.x;
  float x0 = align == HAlign::kCenter  ? box_min.x + (width - widest) * 0.5f
             : align == HAlign::kRight ? box_max.x - widest
                                       : box_min.x;
  // The glyphs, not the line boxes: a line box is a quarter taller than its text.
  float gap = (block.line_height - block.line_height / 1.25f) * 0.5f;
  float y0 = box_min.y + std::max(0.0f, ((box_max.y - box_min.y) - block.height()) * 0.5f) + gap;
  float y1 = y0 + block.height() - 2 * gap;
  DrawnText d;
  d.element = const_cast<platform::Element&>(e).ref();
  d.ink_min = ImVec2(x0, y0);
  d.ink_max = ImVec2(x0 + widest, y1);
  d.box_min = min;
  d.box_max = max;
  d.clip_min = list_->GetClipRectMin();
  d.clip_max = list_->GetClipRectMax();
  d.seq = draw_seq_;
  // The fixed frame keeps its place: what of it is cut stays cut.
  d.scrolled = ctx.scrolled && !ctx.fixed;
  d.runs_below = ctx.label_below;
  d.fixed = ctx.fixed;
  d.in_button = ctx.in_button;
  d.in_list = ctx.in_list;
  d.lines = block.lines.size();
  d.line_height = block.line_height;
  drawn_texts_.push_back(d);
}

void SceneRenderer::NoteCover(ImVec2 min, ImVec2 max) {
  drawn_covers_.push_back(DrawnCover{min, max, draw_seq_});
}

void SceneRenderer::NotePlaceholder(const platform::Element& e, ImFont* font, ImVec2 at,
                                    ImVec2 clip_max) {
  if (!collect_texts_ || e.input->placeholder.empty()) return;
  ImVec2 size = font->CalcTextSizeA(font->FontSize, 1e9f, 0, e.input->placeholder.c_str());
  auto rect = rects_.find(&e);
  if (rect == rects_.end()) return;
  DrawnText d;
  d.element = const_cast<platform::Element&>(e).ref();
  d.ink_min = at;
  d.ink_max = ImVec2(at.x + size.x, at.y + font->FontSize);
  d.box_min = rect->second.first;
  d.box_max = rect->second.second;
  d.clip_min =
      ImVec2(std::max(rect->second.first.x, list_->GetClipRectMin().x), list_->GetClipRectMin().y);
  d.clip_max = ImVec2(std::min(clip_max.x, list_->GetClipRectMax().x), list_->GetClipRectMax().y);
  d.seq = draw_seq_;
  drawn_texts_.push_back(d);
}

std::vector<std::string> SceneRenderer::TextIssues() const {
  constexpr float kTolerance = 1;
  std::vector<std::string> issues;
  auto name = [](const DrawnText& t) {
    const platform::Element* e = Resolve(t.element);
    return e ? "'" + e->name() + "'" : std::string("a text destroyed since");
  };
  for (const DrawnText& t : drawn_texts_) {
    if (t.ink_min.x < t.clip_min.x - kTolerance || t.ink_max.x > t.clip_max.x + kTolerance) {
      issues.push_back(
          fmt::format("{} is cut at the side ({:.0f} to {:.0f} shows only {:.0f} to {:.0f})",
                      name(t), t.ink_min.x, t.ink_max.x, t.clip_min.x, t.clip_max.x));
    } else if (t.ink_min.x < -kTolerance || t.ink_max.x > width_ + kTolerance) {
      issues.push_back(fmt::format("{} runs past the screen's side", name(t)));
    } else if (!t.scrolled && (t.ink_min.y < t.clip_min.y - kTolerance ||
                               t.ink_max.y > t.clip_max.y + kTolerance)) {
      issues.push_back(fmt::format("{} is cut off ({:.0f} to {:.0f} shows only {:.0f} to {:.0f})",
                                   name(t), t.ink_min.y, t.ink_max.y, t.clip_min.y, t.clip_max.y));
    }
    // A list's row grows to hold its texts (a long chat line runs on below its
    // rect inside the row); the list's own bounds are checked above.
    if (!t.runs_below && !t.in_list &&
        (t.ink_max.y > t.box_max.y + kTolerance || t.ink_min.y < t.box_min.y - kTolerance)) {
      issues.push_back(fmt::format("{} runs out of its rect ({:.0f} to {:.0f} in {:.0f} to {:.0f})",
                                   name(t), t.ink_min.y, t.ink_max.y, t.box_min.y, t.box_max.y));
    }
    // In the fixed frame a text has its own slot (a tab, a column of the
    // header): running out of it sideways runs into the neighbour's.
    if (t.fixed && !t.runs_below &&
        (t.ink_min.x < t.box_min.x - kTolerance || t.ink_max.x > t.box_max.x + kTolerance)) {
      issues.push_back(
          fmt::format("{} runs out of its rect at the side ({:.0f} to {:.0f} in {:.0f} "
                      "to {:.0f})",
                      name(t), t.ink_min.x, t.ink_max.x, t.box_min.x, t.box_max.x));
    }
  }
  // A text that a card, a bar or a popup drawn after it covers is hidden by it,
  // as meant: the area [omin, omax] of the earlier of the two is covered.
  auto hidden_between = [&](const DrawnText& a, const DrawnText& b, ImVec2 omin, ImVec2 omax) {
    const DrawnText& under = a.seq <= b.seq ? a : b;
    const DrawnText& over = a.seq <= b.seq ? b : a;
    return std::any_of(drawn_covers_.begin(), drawn_covers_.end(), [&](const DrawnCover& c) {
      return c.seq > under.seq && c.seq <= over.seq && c.min.x <= omin.x && c.min.y <= omin.y &&
             c.max.x >= omax.x && c.max.y >= omax.y;
    });
  };
  // Two texts on top of each other: neither reads.
  for (size_t i = 0; i < drawn_texts_.size(); ++i) {
    for (size_t j = i + 1; j < drawn_texts_.size(); ++j) {
      const DrawnText& a = drawn_texts_[i];
      const DrawnText& b = drawn_texts_[j];
      // Only what shows of each (a text scrolled out of its list shows nothing).
      ImVec2 omin(std::max({a.ink_min.x, b.ink_min.x, a.clip_min.x, b.clip_min.x}),
                  std::max({a.ink_min.y, b.ink_min.y, a.clip_min.y, b.clip_min.y}));
      ImVec2 omax(std::min({a.ink_max.x, b.ink_max.x, a.clip_max.x, b.clip_max.x}),
                  std::min({a.ink_max.y, b.ink_max.y, a.clip_max.y, b.clip_max.y}));
      if (omax.x - omin.x <= kTolerance || omax.y - omin.y <= kTolerance) continue;
      if (!hidden_between(a, b, omin, omax))
        issues.push_back(fmt::format("{} and {} overlap", name(a), name(b)));
    }
  }
  // Side by side on one line, so close that the two read as one ("Referrals
  // Results"), or a label broken over lines beside the one-line value it names
  // ("Draw / in" around the countdown).
  for (size_t i = 0; i < drawn_texts_.size(); ++i) {
    for (size_t j = 0; j < drawn_texts_.size(); ++j) {
      const DrawnText& a = drawn_texts_[i];
      const DrawnText& b = drawn_texts_[j];
      if (i == j || a.ink_max.x > b.ink_min.x) continue;  // a on the left of b
      const float top = std::max(a.ink_min.y, b.ink_min.y);
      const float bottom = std::min(a.ink_max.y, b.ink_max.y);
      const float smaller = std::min(a.ink_max.y - a.ink_min.y, b.ink_max.y - b.ink_min.y);
      if (smaller <= 0 || bottom - top < smaller * 0.5f) continue;  // not on one line
      // Only what shows of each: one that a card drawn over it hides, or one
      // scrolled out of its list, is no neighbour.
      const DrawnText& earlier = a.seq <= b.seq ? a : b;
      const ImVec2 emin(std::max(earlier.ink_min.x, earlier.clip_min.x),
                        std::max(earlier.ink_min.y, earlier.clip_min.y));
      const ImVec2 emax(std::min(earlier.ink_max.x, earlier.clip_max.x),
                        std::min(earlier.ink_max.y, earlier.clip_max.y));
      if (emax.x <= emin.x || emax.y <= emin.y || hidden_between(a, b, emin, emax)) continue;
      const DrawnText& later = a.seq <= b.seq ? b : a;
      if (later.ink_max.y <= later.clip_min.y || later.ink_min.y >= later.clip_max.y) continue;
      const float gap = b.ink_min.x - a.ink_max.x;
      const float line = std::max(a.line_height, b.line_height);
      if (gap < std::max(6.0f, line * 0.5f)) {
        issues.push_back(
            fmt::format("{} and {} run together ({:.0f} px apart)", name(a), name(b), gap));
      } else if (a.lines > 1 && b.lines == 1 && !b.in_button && gap < line * 1.5f &&
                 a.ink_max.y - a.ink_min.y > (b.ink_max.y - b.ink_min.y) * 1.5f) {
        issues.push_back(fmt::format("{} wraps beside {}", name(a), name(b)));
      }
    }
  }
  return issues;
}

}  // namespace pd::app::render
