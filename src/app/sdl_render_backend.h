// The desktop's render backend: Dear ImGui's SDL2 platform backend for input and
// its SDL_Renderer backend for drawing, on a window's renderer or, without a
// window, an offscreen software one (no input then).
#pragma once

#include <memory>

#include "app/render_backend.h"

struct SDL_Renderer;
struct SDL_Window;
typedef union SDL_Event SDL_Event;

namespace pd::app {

class SdlRenderBackend final : public RenderBackend {
 public:
  // `window`: the desktop window whose events feed ImGui (nullptr offscreen).
  SdlRenderBackend(SDL_Renderer* renderer, SDL_Window* window)
      : renderer_(renderer), window_(window) {}

  // Forwards a window event (typing, mouse). Call with the renderer's context
  // current (SceneRenderer::ProcessEvent does).
  void ProcessEvent(const SDL_Event& event);
  // When the window is scaled (SDL_RenderSetLogicalSize), SDL's events report the
  // pointer in scene coordinates but the OS pointer does not: take it from events.
  void set_pointer_from_events(bool v) { pointer_from_events_ = v; }

  void Init() override;
  void Shutdown() override;
  void NewRenderFrame() override;
  bool NewInputFrame() override;
  void Render(ImDrawData* data) override;
  void DestroyFontsTexture() override;
  // The software renderer shades big triangles slowly but fills rectangles fast.
  bool FillsDirectly() const override { return true; }
  void FillDirect(const ImDrawCmd& command, const DirectFill& fill) override;

 private:
  SDL_Renderer* renderer_;
  SDL_Window* window_;
  // The pointer as the window's events report it: used when the ImGui backend
  // cannot read the OS pointer (no pointer focus reported, e.g. some drivers).
  bool pointer_from_events_ = false;
  bool event_mouse_valid_ = false;
  bool event_left_down_ = false;  // between a left press event and its release
  ImVec2 event_mouse_;
};

std::unique_ptr<SdlRenderBackend> MakeSdlRenderBackend(SDL_Renderer* renderer, SDL_Window* window);

}  // namespace pd::app
