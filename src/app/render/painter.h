// Filled areas for the renderer: small ones, and rounded translucent ones, as
// ImGui's triangles; large ones handed to the surface to fill itself, in draw
// order (a draw-list callback), because the software renderer shades big
// triangles slowly but fills rectangles fast. Only rounded corners stay
// triangles. Knows no window system: a surface without direct fills gets
// triangles everywhere.
#pragma once

#include <deque>

#include <imgui.h>

#include "app/render/surface.h"

namespace pd::app::render {

class Painter {
 public:
  // Valid from BeginFrame until EndFrame: fills go into `list`, the large ones
  // through `surface` when it fills directly.
  void BeginFrame(ImDrawList* list, RenderSurface& surface);
  // AddRectFilled, with large areas filled by the surface.
  void FillRect(ImVec2 min, ImVec2 max, ImU32 color, float radius = 0);
  // After the surface rendered the frame: the fills it was handed go.
  void EndFrame() { fills_.clear(); }

 private:
  ImDrawList* list_ = nullptr;
  RenderSurface* surface_ = nullptr;
  ImDrawCallback direct_fill_ = nullptr;
  std::deque<DirectFill> fills_;  // this frame's (stable addresses: the list points at them)
};

}  // namespace pd::app::render
