// The layout of a frame: every shown element's rectangle, the canvas layers,
// the rows of lists and what larger text pushes down. Part of SceneRenderer.
//
// Rect: relative to the parent; a zero width or height fills the parent. The
// local position moves an element from its rect (motion effects), y pointing up.
// Scene data is not trusted to be sane: a value that is not finite counts as 0
// and sizes are bounded, so that a broken file cannot break the frame.
#include <algorithm>
#include <cmath>

#include "app/render/board_drawing.h"
#include "app/render/renderer.h"
#include "app/render/theme.h"

namespace pd::app::render {

namespace {

constexpr float kMaxCoordinate = 20000;
constexpr float kMaxScale = 20;

}  // namespace

float SceneRenderer::SaneValue(float v, float bound) {
  return std::isfinite(v) ? std::clamp(v, -bound, bound) : 0.0f;
}

platform::Rect SceneRenderer::SaneRect(const platform::Rect& r) {
  return platform::Rect{SaneValue(r.x, kMaxCoordinate), SaneValue(r.y, kMaxCoordinate),
                        SaneValue(r.w, kMaxCoordinate), SaneValue(r.h, kMaxCoordinate)};
}

float SceneRenderer::Layout(platform::Element& e, ImVec2 origin, ImVec2 parent_size, int order,
                            const platform::Rect* stacked, bool fixed) {
  if (e.destroyed() || !e.active_self()) return 0;
  if (e.canvas && !e.canvas->enabled) return 0;
  // The status line is for developers (F12 or --verbose); its text stays in the
  // scene for scripts and tests either way.
  if (!view_.developer_view &&
      (e.style == platform::ElementStyle::kStatusBar || e.style == platform::ElementStyle::kStatus))
    return 0;
  auto [min, max] = PlaceRect(e, origin, parent_size, stacked);
  rects_[&e] = {min, max};
  fixed = fixed || FixedStyle(e.style);
  if (e.canvas || !e.parent()) {
    if (e.canvas && e.canvas->sort_order != 0) order = e.canvas->sort_order;
    AddLayer(e, order);
  }
  if (e.layout == "vertical") {
    LayoutList(e, min, max, order, fixed);
    return 0;
  }
  return LayoutChildren(e, min, max, order, fixed);
}

std::pair<ImVec2, ImVec2> SceneRenderer::PlaceRect(const platform::Element& e, ImVec2 origin,
                                                   ImVec2 parent_size,
                                                   const platform::Rect* stacked) const {
  platform::Rect rect = SaneRect(stacked ? *stacked : e.rect);
  float w = rect.w > 0 ? rect.w : parent_size.x - rect.x;
  float h = rect.h > 0 ? rect.h : parent_size.y - rect.y;
  float sx = e.local_scale.x > 0 ? SaneValue(e.local_scale.x, kMaxScale) : 1;
  float sy = e.local_scale.y > 0 ? SaneValue(e.local_scale.y, kMaxScale) : 1;
  ImVec2 min(
      origin.x + rect.x + SaneValue(e.local_position.x, kMaxCoordinate) + w * (1 - sx) * 0.5f,
      origin.y + rect.y - SaneValue(e.local_position.y, kMaxCoordinate) + h * (1 - sy) * 0.5f);
  ImVec2 max(min.x + w * sx, min.y + h * sy);
  if (e.style == platform::ElementStyle::kEntryPanel) {
    // By the board its parent covers, not on the tapped cell that its local
    // position names: the pad must leave the cells in view.
    PlaceByBoard(origin, ImVec2(origin.x + parent_size.x, origin.y + parent_size.y),
                 ImVec2(width_, height_), min, max);
  }
  return {min, max};
}

void SceneRenderer::AddLayer(platform::Element& e, int order) {
  Layer layer{&e, order, layers_.size()};
  if (!layout_clips_.empty()) {
    layer.clipped = true;
    layer.clip_min = layout_clips_.back().first;
    layer.clip_max = layout_clips_.back().second;
  }
  layers_.push_back(layer);
}

void SceneRenderer::LayoutList(platform::Element& e, ImVec2 min, ImVec2 max, int order,
                               bool fixed) {
  // The rows show only inside the list's rectangle (and any list around it).
  layout_clips_.push_back(ClipWithin(min, max));
  const auto [cmin, cmax] = layout_clips_.back();
  float y = -e.scroll_y;
  float content = 0;
  for (auto& child : e.children()) {
    if (child->destroyed() || !child->active_self()) continue;
    float ch = child->rect.h > 0 ? child->rect.h : theme::kMinTouch;
    // A row grows to hold its wrapped texts (a long chat line), never shrinks.
    ch = std::max(ch, RowHeightNeeded(*child, max.x - min.x, fixed));
    // A row out of view is not laid out, so it is neither drawn nor a target;
    // it still counts towards the content's height (scrolling).
    float top = min.y + y;
    if (top < cmax.y && top + ch > cmin.y) {
      // Stacked: the child's own y is ignored, its x and size are kept.
      platform::Rect stacked_rect{child->rect.x, 0, child->rect.w, ch};
      Layout(*child, ImVec2(min.x, top), ImVec2(max.x - min.x, ch), order, &stacked_rect, fixed);
    }
    row_offsets_[child.get()] = {y + e.scroll_y, ch};
    y += ch + platform::kListSpacing;
    content += ch + platform::kListSpacing;
  }
  layout_clips_.pop_back();
  content_height_[&e] = std::max(0.0f, content - platform::kListSpacing);
}

float SceneRenderer::LayoutChildren(platform::Element& e, ImVec2 min, ImVec2 max, int order,
                                    bool fixed) {
  const bool reflow = Reflows(fixed);
  // A scene's top canvas keeps its place on the screen: what larger text pushes
  // beyond it scrolls inside it (a nested canvas grows like any element).
  const bool scrolls = reflow && e.canvas && !e.parent();
  ImVec2 inner = min;
  if (scrolls) {
    inner.y -= e.scroll_y;
    layout_clips_.push_back(ClipWithin(min, max));
  }
  const ImVec2 size(max.x - min.x, max.y - min.y);
  float content_bottom = 0;  // the children's lowest edge, from `inner`
  auto place = [&](platform::Element& child, float shift) {
    float grown = Layout(child, ImVec2(inner.x, inner.y + shift), size, order, nullptr, fixed);
    if (auto it = rects_.find(&child); it != rects_.end()) {
      content_bottom = std::max(content_bottom, it->second.second.y - inner.y);
    }
    return grown;
  };
  if (reflow) {
    ReflowChildren(e, size.y, place);
  } else {
    for (auto& child : e.children()) place(*child, 0);
  }
  float growth =
      reflow ? std::max({0.0f, OwnNeed(e, size) - size.y, content_bottom - size.y}) : 0.0f;
  if (scrolls) {
    layout_clips_.pop_back();
    content_clip_[&e] = ClipWithin(min, max);
    if (growth > 0) content_height_[&e] = size.y + growth;
    e.scroll_y = std::clamp(e.scroll_y, 0.0f, growth);
    return 0;
  }
  rects_[&e].second.y += growth;
  return growth;
}

std::pair<ImVec2, ImVec2> SceneRenderer::ClipWithin(ImVec2 min, ImVec2 max) const {
  if (layout_clips_.empty()) return {min, max};
  const auto& [outer_min, outer_max] = layout_clips_.back();
  return {ImVec2(std::max(min.x, outer_min.x), std::max(min.y, outer_min.y)),
          ImVec2(std::min(max.x, outer_max.x), std::min(max.y, outer_max.y))};
}

float SceneRenderer::RowHeightNeeded(const platform::Element& row, float width, bool fixed) {
  float row_w = row.rect.w > 0 ? row.rect.w : width;
  fixed = fixed || FixedStyle(row.style);
  if (Reflows(fixed)) {
    // With larger text a row's texts push what lies below them, as on a panel.
    float h = row.rect.h > 0 ? row.rect.h : theme::kMinTouch;
    return h + Growth(row, ImVec2(row_w, h), fixed);
  }
  auto text_height = [&](const platform::Element& e, float w) -> float {
    if (!e.text || e.text->text.empty() || e.input) return 0;
    float size =
        std::isfinite(e.text->font_size) ? std::clamp(e.text->font_size, 10.0f, 160.0f) : 24.0f;
    size *= text_scale();
    // Measured once, then again only when the text, its size or the width changes.
    return row_heights_.Get(
        &e, LayoutInputs{e.text->text, e.text->rich_text, size, false, w - 4}, [&] {
          return LayoutText(RunsFor(*e.text), *fonts_.Pick(size, false), size, w - 4).height();
        });
  };
  float needed = text_height(row, row_w);
  for (auto& child : row.children()) {
    if (!child->active_self() || child->destroyed()) continue;
    float w = child->rect.w > 0 ? child->rect.w : row_w - child->rect.x;
    float h = text_height(*child, w);
    if (h > 0) needed = std::max(needed, child->rect.y + std::max(h, child->rect.h) + 4);
  }
  return needed;
}

platform::Element* SceneRenderer::ListAt(ImVec2 point) {
  // The innermost (smallest) list that holds the point.
  platform::Element* best = nullptr;
  for (auto& [e, height] : content_height_) {
    auto [min, max] = rects_[e];
    if (point.x >= min.x && point.x < max.x && point.y >= min.y && point.y < max.y) {
      if (!best || (max.y - min.y) < (rects_[best].second.y - rects_[best].first.y)) best = e;
    }
  }
  return best;
}

void SceneRenderer::ScrollBy(platform::Element& list, float dy) {
  auto [min, max] = rects_[&list];
  float limit = std::max(0.0f, content_height_[&list] - (max.y - min.y));
  list.scroll_y = std::clamp(list.scroll_y + dy, 0.0f, limit);
}

}  // namespace pd::app::render
