#include "app/render/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pd::app::render {

namespace {

// Areas at least this large (px²) are filled by the surface rather than by triangles.
constexpr float kDirectFillArea = 4000;

}  // namespace

void Painter::BeginFrame(ImDrawList* list, RenderSurface& surface) {
  list_ = list;
  surface_ = &surface;
  direct_fill_ = surface.direct_fill();
}

void Painter::FillRect(ImVec2 min, ImVec2 max, ImU32 color, float radius) {
  if ((color & IM_COL32_A_MASK) == 0 || max.x <= min.x || max.y <= min.y) return;
  bool opaque = (color & IM_COL32_A_MASK) == IM_COL32_A_MASK;
  // Rounded translucent areas stay triangles: their corner pieces would overlap
  // the bands and blend twice.
  if (!direct_fill_ || (max.x - min.x) * (max.y - min.y) < kDirectFillArea ||
      (radius > 0 && !opaque)) {
    list_->AddRectFilled(min, max, color, radius);
    return;
  }
  // Whole pixels, so that the surface's rectangles and the corner pieces meet exactly.
  min = ImVec2(std::round(min.x), std::round(min.y));
  max = ImVec2(std::round(max.x), std::round(max.y));
  float r = std::round(std::clamp(radius, 0.0f, std::min(max.x - min.x, max.y - min.y) * 0.5f));
  auto fill = [&](float x0, float y0, float x1, float y1) {
    if (x1 <= x0 || y1 <= y0) return;
    fills_.push_back({surface_, static_cast<int>(x0), static_cast<int>(y0),
                      static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
                      static_cast<uint8_t>(color >> IM_COL32_R_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_G_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_B_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_A_SHIFT)});
    list_->AddCallback(direct_fill_, &fills_.back());
  };
  // Three disjoint bands, then the four rounded corner squares.
  fill(min.x, min.y + r, max.x, max.y - r);
  fill(min.x + r, min.y, max.x - r, min.y + r);
  fill(min.x + r, max.y - r, max.x - r, max.y);
  if (r <= 0) return;
  // Each corner square reaches a pixel into the bands, so that its smoothed inner
  // edges fall on the same (opaque) colour and leave no seam.
  list_->AddRectFilled(min, ImVec2(min.x + r + 1, min.y + r + 1), color, r,
                       ImDrawFlags_RoundCornersTopLeft);
  list_->AddRectFilled(ImVec2(max.x - r - 1, min.y), ImVec2(max.x, min.y + r + 1), color, r,
                       ImDrawFlags_RoundCornersTopRight);
  list_->AddRectFilled(ImVec2(max.x - r - 1, max.y - r - 1), max, color, r,
                       ImDrawFlags_RoundCornersBottomRight);
  list_->AddRectFilled(ImVec2(min.x, max.y - r - 1), ImVec2(min.x + r + 1, max.y), color, r,
                       ImDrawFlags_RoundCornersBottomLeft);
}

}  // namespace pd::app::render
