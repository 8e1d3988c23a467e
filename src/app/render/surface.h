// What a host gives the renderer: a surface that turns a frame's Dear ImGui draw
// data into pixels and, with a window, the input that feeds ImGui. The renderer
// builds draw lists and knows no window system; the desktop host's SDL2 and
// SDL_Renderer code implements these (app/sdl_surface.h), a web host its own.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace pd::app::render {

class RenderSurface;

// A rectangle that the surface fills itself, in draw order, instead of the
// triangles ImGui would make of it (see Painter::FillRect). Whole pixels; the
// draw list's clip rectangle at that point applies.
struct DirectFill {
  RenderSurface* surface = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Every call runs with the renderer's ImGui context current, on the main thread.
class RenderSurface {
 public:
  virtual ~RenderSurface() = default;

  // Once, after the renderer made its context; Shutdown once before it goes.
  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // At the start of every frame: makes the font texture from the atlas when
  // there is none (the first frame, and after DestroyFontsTexture).
  virtual void NewFrame() = 0;
  // The atlas was built again: the texture is made anew at the next NewFrame.
  virtual void DestroyFontsTexture() = 0;
  // Draws a finished frame: the target cleared to `clear`, then `data`.
  virtual void Render(ImDrawData* data, ImU32 clear) = 0;
  // The draw-list callback that performs a DirectFill (its user data), or
  // nullptr when this surface has none: large areas are then triangles too.
  virtual ImDrawCallback direct_fill() const { return nullptr; }
};

// The pointer, keys and typed text of a window, fed into ImGui's IO. A renderer
// without one (offscreen) takes no input.
class WindowInput {
 public:
  virtual ~WindowInput() = default;

  // As RenderSurface's, in the renderer's context.
  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // At the start of every frame, after the surface's NewFrame: ImGui's IO holds
  // what the window reported since the last frame.
  virtual void NewFrame() = 0;
};

// Makes `context` the current ImGui context until the scope ends, then restores
// the one before, so that two renderers (the window's and an offscreen one for
// screenshots) can live side by side.
class ImGuiContextScope {
 public:
  explicit ImGuiContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ImGuiContextScope() { ImGui::SetCurrentContext(previous_); }
  ImGuiContextScope(const ImGuiContextScope&) = delete;
  ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace pd::app::render
