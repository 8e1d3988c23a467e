#include "app/sdl_render_backend.h"

#include <SDL.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace pd::app {

void SdlRenderBackend::Init() {
  if (window_) ImGui_ImplSDL2_InitForSDLRenderer(window_);
  ImGui_ImplSDLRenderer_Init(renderer_);
}

void SdlRenderBackend::Shutdown() {
  ImGui_ImplSDLRenderer_Shutdown();
  if (window_) ImGui_ImplSDL2_Shutdown();
}

void SdlRenderBackend::ProcessEvent(const SDL_Event& event) {
  if (!window_) return;
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_MOUSEMOTION) {
    event_mouse_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
    event_mouse_valid_ = true;
  } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
    event_mouse_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
    event_mouse_valid_ = true;
    if (event.button.button == SDL_BUTTON_LEFT)
      event_left_down_ = event.type == SDL_MOUSEBUTTONDOWN;
  } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    event_left_down_ = false;
  } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) {
    event_mouse_valid_ = false;
  }
}

void SdlRenderBackend::NewRenderFrame() {
  ImGui_ImplSDLRenderer_NewFrame();
}

bool SdlRenderBackend::NewInputFrame() {
  if (!window_) return false;
  ImGuiIO& io = ImGui::GetIO();
  ImGui_ImplSDL2_NewFrame();
  if ((pointer_from_events_ || !ImGui::IsMousePosValid(&io.MousePos)) && event_mouse_valid_) {
    io.MousePos = event_mouse_;
  }
  // The backend reads a held button from SDL's own mouse state, which events
  // handed over by the host do not always reach; a press stays held until its
  // release event, so that a drag lasts as long as the press.
  if (event_left_down_) io.MouseDown[ImGuiMouseButton_Left] = true;
  return true;
}

void SdlRenderBackend::Render(ImDrawData* data) {
  SDL_SetRenderDrawColor(renderer_, 0x12, 0x13, 0x1A, 255);
  SDL_RenderClear(renderer_);
  ImGui_ImplSDLRenderer_RenderDrawData(data);
  SDL_RenderSetClipRect(renderer_, nullptr);
}

void SdlRenderBackend::DestroyFontsTexture() {
  ImGui_ImplSDLRenderer_DestroyFontsTexture();
}

void SdlRenderBackend::FillDirect(const ImDrawCmd& cmd, const DirectFill& f) {
  // The clip rectangle of the draw list at this point (lists clip their rows).
  SDL_Rect clip{static_cast<int>(cmd.ClipRect.x), static_cast<int>(cmd.ClipRect.y),
                static_cast<int>(cmd.ClipRect.z - cmd.ClipRect.x),
                static_cast<int>(cmd.ClipRect.w - cmd.ClipRect.y)};
  SDL_RenderSetClipRect(renderer_, &clip);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, f.r, f.g, f.b, f.a);
  SDL_Rect rect{f.x, f.y, f.w, f.h};
  SDL_RenderFillRect(renderer_, &rect);
}

std::unique_ptr<SdlRenderBackend> MakeSdlRenderBackend(SDL_Renderer* renderer, SDL_Window* window) {
  return std::make_unique<SdlRenderBackend>(renderer, window);
}

}  // namespace pd::app
