// The renderer on SDL2: an SDL_Renderer as its surface (a window's, or a
// software one drawing into memory) and a window's events as its input. The
// desktop host, the offscreen screenshots and their tests use these; the
// renderer itself includes no SDL.
#pragma once

#include <memory>

#include "app/render/renderer.h"
#include "app/render/surface.h"

struct SDL_Renderer;
struct SDL_Window;
typedef union SDL_Event SDL_Event;

namespace pd::app {

// Draws frames with Dear ImGui's SDL_Renderer backend, filling large areas with
// SDL_RenderFillRect.
class SdlRendererSurface final : public render::RenderSurface {
 public:
  explicit SdlRendererSurface(SDL_Renderer* renderer) : renderer_(renderer) {}

  void Init() override;
  void Shutdown() override;
  void NewFrame() override;
  void DestroyFontsTexture() override;
  void Render(ImDrawData* data, ImU32 clear) override;
  ImDrawCallback direct_fill() const override { return &Fill; }

 private:
  static void Fill(const ImDrawList* list, const ImDrawCmd* cmd);

  SDL_Renderer* renderer_;
};

// A window's mouse, keys and text through Dear ImGui's SDL2 backend.
class SdlWindowInput final : public render::WindowInput {
 public:
  explicit SdlWindowInput(SDL_Window* window) : window_(window) {}

  void Init() override;
  void Shutdown() override;
  void NewFrame() override;

  // Forwards a window event to ImGui (typing, mouse).
  void ProcessEvent(const SDL_Event& event);
  // When the window is scaled (SDL_RenderSetLogicalSize), SDL's events report the
  // pointer in scene coordinates but the OS pointer does not: take it from events.
  void set_pointer_from_events(bool v) { pointer_from_events_ = v; }

 private:
  SDL_Window* window_;
  ImGuiContext* context_ = nullptr;  // the renderer's, for events between frames
  // The pointer as the window's events report it: used when the backend cannot
  // read the OS pointer (no pointer focus reported, e.g. some drivers).
  bool pointer_from_events_ = false;
  bool event_mouse_valid_ = false;
  bool event_left_down_ = false;  // between a left press event and its release
  ImVec2 event_mouse_;
};

namespace sdl_detail {
// The surface and input that an SdlSceneRenderer's renderer draws with: a base
// of it, so that they are made before the renderer and go after it.
struct SdlParts {
  SdlParts(SDL_Renderer* renderer, SDL_Window* window);
  SdlRendererSurface surface;
  std::unique_ptr<SdlWindowInput> input;  // none offscreen
};
}  // namespace sdl_detail

// The scene renderer drawing on `renderer`, taking `window`'s input (nullptr:
// offscreen, no input).
class SdlSceneRenderer : private sdl_detail::SdlParts, public render::SceneRenderer {
 public:
  SdlSceneRenderer(SDL_Renderer* renderer, SDL_Window* window, float width, float height);

  // Forwards a window event to ImGui (typing, mouse). Windowed only.
  void ProcessEvent(const SDL_Event& event);
  // See SdlWindowInput::set_pointer_from_events. Windowed only.
  void set_pointer_from_events(bool v);
};

}  // namespace pd::app
