// Dear ImGui's SDL2 and SDL_Renderer backends under the names of the release
// installed: 1.86 (Debian 12) calls them imgui_impl_sdl.h and
// ImGui_ImplSDLRenderer_*, 1.90 (Ubuntu 24.04, Debian 13) imgui_impl_sdl2.h and
// ImGui_ImplSDLRenderer2_*. The build names which one it found.
#pragma once

#include <type_traits>

#include <SDL.h>
#include <imgui.h>

#if PRIZEDRAW_IMGUI_SDL2_HEADER
#include <imgui_impl_sdl2.h>
#else
#include <imgui_impl_sdl.h>
#endif
#if PRIZEDRAW_IMGUI_SDLRENDERER2
#include <imgui_impl_sdlrenderer2.h>
#else
#include <imgui_impl_sdlrenderer.h>
#endif

namespace pd::app::imgui_backend {

#if PRIZEDRAW_IMGUI_SDLRENDERER2
inline bool RendererInit(SDL_Renderer* r) {
  return ImGui_ImplSDLRenderer2_Init(r);
}
inline void RendererShutdown() {
  ImGui_ImplSDLRenderer2_Shutdown();
}
inline void RendererNewFrame() {
  ImGui_ImplSDLRenderer2_NewFrame();
}
inline void DestroyFontsTexture() {
  ImGui_ImplSDLRenderer2_DestroyFontsTexture();
}
// Later 1.9x releases take the renderer with the draw data.
inline void RenderDrawData(ImDrawData* data, SDL_Renderer* r) {
  if constexpr (std::is_invocable_v<decltype(&ImGui_ImplSDLRenderer2_RenderDrawData), ImDrawData*,
                                    SDL_Renderer*>) {
    ImGui_ImplSDLRenderer2_RenderDrawData(data, r);
  } else {
    (void)r;
    ImGui_ImplSDLRenderer2_RenderDrawData(data);
  }
}
#else
inline bool RendererInit(SDL_Renderer* r) {
  return ImGui_ImplSDLRenderer_Init(r);
}
inline void RendererShutdown() {
  ImGui_ImplSDLRenderer_Shutdown();
}
inline void RendererNewFrame() {
  ImGui_ImplSDLRenderer_NewFrame();
}
inline void DestroyFontsTexture() {
  ImGui_ImplSDLRenderer_DestroyFontsTexture();
}
inline void RenderDrawData(ImDrawData* data, SDL_Renderer*) {
  ImGui_ImplSDLRenderer_RenderDrawData(data);
}
#endif

}  // namespace pd::app::imgui_backend
