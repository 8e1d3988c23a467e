// The puzzle board's look. Part of SceneRenderer (DrawBoardPart), with the
// placement of the entry panel and the blank digit key's mark.
#include "app/render/board_drawing.h"

#include <algorithm>

#include "app/render/renderer.h"
#include "app/render/sprites.h"
#include "app/render/theme.h"

namespace pd::app::render {

bool IsBoardCell(platform::ElementStyle style) {
  return style == platform::ElementStyle::kCell || style == platform::ElementStyle::kCellPeer ||
         style == platform::ElementStyle::kCellSelected;
}

bool IsBoardStyle(platform::ElementStyle style) {
  return style == platform::ElementStyle::kBoard || style == platform::ElementStyle::kBoardBox ||
         IsBoardCell(style);
}

void PlaceBeside(ImVec2 anchor, ImVec2 bound_min, ImVec2 bound_max, ImVec2& min, ImVec2& max) {
  const float w = max.x - min.x, h = max.y - min.y;
  if (max.x > bound_max.x || min.x < bound_min.x) {
    // The mirror image about the anchor: the same gap on the other side.
    float mirrored = 2 * anchor.x - max.x;
    if (mirrored >= bound_min.x && mirrored + w <= bound_max.x) min.x = mirrored;
  }
  min.x = std::clamp(min.x, bound_min.x, std::max(bound_min.x, bound_max.x - w));
  min.y = std::clamp(min.y, bound_min.y, std::max(bound_min.y, bound_max.y - h));
  max = ImVec2(min.x + w, min.y + h);
}

void DrawClearMark(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 color) {
  ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  float r = std::min(max.x - min.x, max.y - min.y) * 0.16f;
  list.AddLine(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), color, 2.5f);
  list.AddLine(ImVec2(c.x - r, c.y + r), ImVec2(c.x + r, c.y - r), color, 2.5f);
}

void SceneRenderer::DrawBoardPart(platform::Element& e, ImVec2 min, ImVec2 max,
                                  const DrawContext& ctx) {
  namespace board = theme::board;
  switch (e.style) {
    case platform::ElementStyle::kBoard:
      FillRect(min, max, WithAlpha(board::kHeavyLine, ctx.alpha), board::kRadius);
      return;
    case platform::ElementStyle::kBoardBox:
      FillRect(min, max, WithAlpha(board::kThinLine, ctx.alpha));
      return;
    default:
      break;
  }
  bool selected = e.style == platform::ElementStyle::kCellSelected;
  ImU32 fill = selected                                       ? board::kSelected
               : e.style == platform::ElementStyle::kCellPeer ? board::kPeer
                                                              : board::kCell;
  if (!selected && e.button && e.button->interactable && hover_clickable_ == &e)
    fill = board::kCellHover;
  FillRect(min, max, WithAlpha(fill, ctx.alpha), board::kCellRadius);
  if (selected) {
    list_->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                   WithAlpha(board::kSelectedEdge, ctx.alpha), board::kCellRadius, 0, 2);
  }
}

}  // namespace pd::app::render
