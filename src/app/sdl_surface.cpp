/*
 * Connects the scene renderer to SDL2 by drawing ImGui's lists on an SDL_Renderer and feeding a
 * window's events to ImGui. Between frames, ProcessEvent passes events to the ImGui backend and
 * also keeps the pointer and left button from them; NewFrame then lays that state over what the
 * backend read. Render clears the target and draws the lists, during which Fill runs as a draw
 * callback for plain rectangles. Without a window there is no input object, and events are
 * dropped.
 */
#include "app/sdl_surface.h"

#include <SDL.h>

#include "app/imgui_backends.h"

namespace pd::app {

using render::DirectFill;
using render::ImGuiContextScope;

void SdlRendererSurface::Init() {
  imgui_backend::RendererInit(renderer_);
}

void SdlRendererSurface::Shutdown() {
  imgui_backend::RendererShutdown();
}

void SdlRendererSurface::NewFrame() {
  imgui_backend::RendererNewFrame();
}

void SdlRendererSurface::DestroyFontsTexture() {
  imgui_backend::DestroyFontsTexture();
}

void SdlRendererSurface::Render(ImDrawData* data, ImU32 clear) {
  // Each cast keeps only the low byte after the shift: with ImGui's default packing 0xFF1A1312
  // gives red 0x12, green 0x13, blue 0x1A and alpha 0xFF.
  SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(clear >> IM_COL32_R_SHIFT),
                         static_cast<Uint8>(clear >> IM_COL32_G_SHIFT),
                         static_cast<Uint8>(clear >> IM_COL32_B_SHIFT),
                         static_cast<Uint8>(clear >> IM_COL32_A_SHIFT));
  SDL_RenderClear(renderer_);
  imgui_backend::RenderDrawData(data, renderer_);
  // Fill leaves its clip rectangle set, so it is dropped here before anything else draws on this
  // renderer.
  SDL_RenderSetClipRect(renderer_, nullptr);
}

// Static, because ImGui takes a plain function pointer; the surface comes from the DirectFill,
// which must stay alive until the list is drawn. ClipRect holds two corners, SDL wants a size:
// (10, 20, 110, 70) becomes 100 by 50 at (10, 20).
void SdlRendererSurface::Fill(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* f = static_cast<const DirectFill*>(cmd->UserCallbackData);
  SDL_Renderer* renderer = static_cast<SdlRendererSurface*>(f->surface)->renderer_;
  // The clip rectangle of the draw list at this point (lists clip their rows).
  SDL_Rect clip{static_cast<int>(cmd->ClipRect.x), static_cast<int>(cmd->ClipRect.y),
                static_cast<int>(cmd->ClipRect.z - cmd->ClipRect.x),
                static_cast<int>(cmd->ClipRect.w - cmd->ClipRect.y)};
  SDL_RenderSetClipRect(renderer, &clip);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, f->r, f->g, f->b, f->a);
  SDL_Rect rect{f->x, f->y, f->w, f->h};
  SDL_RenderFillRect(renderer, &rect);
}

void SdlWindowInput::Init() {
  // Must run with the renderer's context current, as ProcessEvent relies on this pointer later.
  context_ = ImGui::GetCurrentContext();
  ImGui_ImplSDL2_InitForSDLRenderer(window_);
}

void SdlWindowInput::Shutdown() {
  ImGui_ImplSDL2_Shutdown();
}

void SdlWindowInput::NewFrame() {
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // Comes after the backend's NewFrame, which would otherwise overwrite the position.
  if ((pointer_from_events_ || !ImGui::IsMousePosValid(&io.MousePos)) && event_mouse_valid_) {
    io.MousePos = event_mouse_;
  }
  // The backend reads a held button from SDL's own mouse state, which events
  // handed over by the host do not always reach; a press stays held until its
  // release event, so that a drag lasts as long as the press.
  if (event_left_down_) io.MouseDown[ImGuiMouseButton_Left] = true;
}

void SdlWindowInput::ProcessEvent(const SDL_Event& event) {
  ImGuiContextScope scope(context_);
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_MOUSEMOTION) {
    event_mouse_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
    event_mouse_valid_ = true;
  } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
    // A press carries its own position, so a tap with no motion before it still lands correctly.
    event_mouse_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
    event_mouse_valid_ = true;
    if (event.button.button == SDL_BUTTON_LEFT)
      event_left_down_ = event.type == SDL_MOUSEBUTTONDOWN;
  } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    // The release may go to another window, which would leave the button held for good.
    event_left_down_ = false;
  } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) {
    // Only the position is dropped; a held button stays held, so a drag can leave the window and
    // return.
    event_mouse_valid_ = false;
  }
}

sdl_detail::SdlParts::SdlParts(SDL_Renderer* renderer, SDL_Window* window)
    : surface(renderer), input(window ? std::make_unique<SdlWindowInput>(window) : nullptr) {}

SdlSceneRenderer::SdlSceneRenderer(SDL_Renderer* renderer, SDL_Window* window, float width,
                                   float height)
    : SdlParts(renderer, window), SceneRenderer(surface, input.get(), width, height) {}

void SdlSceneRenderer::ProcessEvent(const SDL_Event& event) {
  if (input) input->ProcessEvent(event);
}

void SdlSceneRenderer::set_pointer_from_events(bool v) {
  if (input) input->set_pointer_from_events(v);
}

}  // namespace pd::app
