// What the renderer needs of a host's window system: input read into ImGui at
// the start of a frame, the frame's draw lists put on the screen, and, where the
// surface fills rectangles faster than triangles, fills drawn straight. The
// renderer builds draw lists and knows no window system: the desktop's backend
// is SDL2 with its SDL_Renderer (sdl_render_backend.h), the browser's WebGL2
// through ImGui's OpenGL3 backend (webgl_render_backend.h).
//
// Every call is made with the renderer's ImGui context current, on the thread
// that draws.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace pd::app {

class RenderBackend;

// A rectangle that the surface fills directly, in draw order (see
// SceneRenderer::FillRect).
struct DirectFill {
  RenderBackend* backend = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;

  // After the renderer made its context, and before it goes.
  virtual void Init() = 0;
  virtual void Shutdown() = 0;

  // Before ImGui::NewFrame: the drawing side's frame start (it makes the font
  // texture the first time).
  virtual void NewRenderFrame() = 0;
  // Then the input side: the pointer, buttons, wheel, keys and text since the
  // last frame into ImGui's io. False when the surface takes no input (an
  // offscreen one): the frame then reaches nothing with the pointer.
  virtual bool NewInputFrame() = 0;
  // The frame's draw lists onto the surface, cleared to the background first
  // (not presented).
  virtual void Render(ImDrawData* data) = 0;
  // The font texture goes (the atlas is rebuilt for another text size); the
  // next NewRenderFrame makes it again.
  virtual void DestroyFontsTexture() = 0;

  // True when large rectangles are cheaper filled by the surface itself than as
  // triangles (the software renderer); FillDirect then draws one at its place
  // in the draw list, clipped to the command's clip rectangle.
  virtual bool FillsDirectly() const { return false; }
  virtual void FillDirect(const ImDrawCmd& /*command*/, const DirectFill& /*fill*/) {}
};

}  // namespace pd::app
