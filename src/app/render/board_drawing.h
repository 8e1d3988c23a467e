// The puzzle board's look, for SceneRenderer: the board and its boxes, the cells
// in their three states, the blank digit key, and where the entry panel sits.
#pragma once

#include <imgui.h>

#include "platform/element_style.h"

namespace pd::app::render {

// The board, a box, or a cell (plain, in the selected cell's row, column or box,
// selected, holding the selected digit, or clashing): drawn by
// SceneRenderer::DrawBoardPart.
bool IsBoardStyle(platform::ElementStyle style);
bool IsBoardCell(platform::ElementStyle style);

// Places the digit pad [min, max] by the board [board_min, board_max] so that it
// covers no cell: beside the board where the screen has room on its right, else
// under it (a phone held upright), and only where neither fits over the board's
// bottom. The tapped cell is shown by the board's selection, not by moving the
// pad onto it. Sizes are kept.
void PlaceByBoard(ImVec2 board_min, ImVec2 board_max, ImVec2 screen, ImVec2& min, ImVec2& max);

// The mark of a digit key without a label (the digit the cell holds: pressing it
// clears the cell): a small cross in the key's centre.
void DrawClearMark(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 color);

}  // namespace pd::app::render
