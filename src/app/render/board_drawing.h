// The puzzle board's look, for SceneRenderer: the board and its boxes, the cells
// in their three states, the blank digit key, and where the entry panel sits.
#pragma once

#include <imgui.h>

#include "platform/element_style.h"

namespace pd::app::render {

// The board, a box, or a cell (plain, in the selected cell's row, column or box,
// or selected): drawn by SceneRenderer::DrawBoardPart.
bool IsBoardStyle(platform::ElementStyle style);
bool IsBoardCell(platform::ElementStyle style);

// Places an entry panel beside its anchor (the point its local position names,
// the tapped cell's centre): where [min, max] runs past `bound_min`/`bound_max`
// sideways it is mirrored to the anchor's other side, and it is then kept inside
// the bounds. Sizes are kept.
void PlaceBeside(ImVec2 anchor, ImVec2 bound_min, ImVec2 bound_max, ImVec2& min, ImVec2& max);

// The mark of a digit key without a label (the digit the cell holds: pressing it
// clears the cell): a small cross in the key's centre.
void DrawClearMark(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 color);

}  // namespace pd::app::render
