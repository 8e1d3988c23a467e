// The puzzle board's look. Part of SceneRenderer (DrawBoardPart), with the
// placement of the entry panel and the blank digit key's mark.
#include "app/render/board_drawing.h"

#include <algorithm>

#include "app/render/renderer.h"
#include "app/render/sprites.h"
#include "app/render/theme.h"

namespace pd::app::render {

// A new cell style has to be listed here: DrawButton leaves out only the styles this accepts, and
// would paint any other as a filled pill.
bool IsBoardCell(platform::ElementStyle style) {
  switch (style) {
    case platform::ElementStyle::kCell:
    case platform::ElementStyle::kCellPeer:
    case platform::ElementStyle::kCellSelected:
    case platform::ElementStyle::kCellSame:
    case platform::ElementStyle::kCellClash:
      return true;
    default:
      return false;
  }
}

bool IsBoardStyle(platform::ElementStyle style) {
  return style == platform::ElementStyle::kBoard || style == platform::ElementStyle::kBoardBox ||
         IsBoardCell(style);
}

// Only the size of [min, max] is read, so the position passed in does not matter. With a board
// from (0, 100) to (360, 460), a 300 by 200 pad and a 360 by 800 screen, the right side fails (666
// > 360), below fits (666 <= 800), and the pad starts at (30, 466).
void PlaceByBoard(ImVec2 board_min, ImVec2 board_max, ImVec2 screen, ImVec2& min, ImVec2& max) {
  constexpr float kGap = 6;
  const float w = max.x - min.x, h = max.y - min.y;
  if (board_max.x + kGap + w <= screen.x && h <= board_max.y - board_min.y) {
    // Room on the right: beside the board, level with its top.
    min = ImVec2(board_max.x + kGap, board_min.y);
  } else if (board_max.y + kGap + h <= screen.y) {
    // Under it, centred.
    min = ImVec2(board_min.x + (board_max.x - board_min.x - w) * 0.5f, board_max.y + kGap);
  } else {
    // A screen with room neither beside nor below: over the board's bottom.
    min = ImVec2(board_min.x + (board_max.x - board_min.x - w) * 0.5f, board_max.y - h);
  }
  // The inner max keeps the upper bound from going below zero, which std::clamp does not allow; a
  // pad wider than the screen then starts at its left edge.
  min.x = std::clamp(min.x, 0.0f, std::max(0.0f, screen.x - w));
  max = ImVec2(min.x + w, min.y + h);
}

// The arms scale with the shorter side: a 60 by 40 key gives r = 6.4, a cross 12.8 across.
void DrawClearMark(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 color) {
  ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  float r = std::min(max.x - min.x, max.y - min.y) * 0.16f;
  list.AddLine(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), color, 2.5f);
  list.AddLine(ImVec2(c.x - r, c.y + r), ImVec2(c.x + r, c.y - r), color, 2.5f);
}

void SceneRenderer::DrawBoardPart(platform::Element& e, ImVec2 min, ImVec2 max,
                                  const DrawContext& ctx) {
  namespace board = theme::board;
  // No grid line is stroked: board and box are filled whole in the line colours, and DrawTree
  // paints children afterwards, so the gaps they leave show as lines.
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
  ImU32 fill = board::kCell;
  switch (e.style) {
    case platform::ElementStyle::kCellSelected:
      fill = board::kSelected;
      break;
    case platform::ElementStyle::kCellPeer:
      fill = board::kPeer;
      break;
    case platform::ElementStyle::kCellSame:
      fill = board::kSame;
      break;
    case platform::ElementStyle::kCellClash:
      fill = board::kClash;
      break;
    default:
      break;
  }
  // Hover replaces the peer, same and clash fills too, but never hides the selection.
  if (!selected && e.button && e.button->interactable && hover_clickable_ == &e)
    fill = board::kCellHover;
  FillRect(min, max, WithAlpha(fill, ctx.alpha), board::kCellRadius);
  if (selected) {
    // Inset by a pixel so that the two-pixel stroke stays inside the cell.
    list_->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                   WithAlpha(board::kSelectedEdge, ctx.alpha), board::kCellRadius, 0, 2);
  }
}

}  // namespace pd::app::render
