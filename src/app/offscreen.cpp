#include "app/offscreen.h"

#include <SDL.h>
#include <spdlog/spdlog.h>
#include <stb_image_write.h>

#include "app/renderer.h"

namespace pd::app {

OffscreenRenderer::OffscreenRenderer(int width, int height) : width_(width), height_(height) {
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface_) {
    error_ = std::string("cannot create the offscreen surface: ") + SDL_GetError();
    spdlog::error("{}", error_);
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) {
    error_ = std::string("cannot create the software renderer: ") + SDL_GetError();
    spdlog::error("{}", error_);
    return;
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  scene_ = std::make_unique<SceneRenderer>(renderer_, nullptr, static_cast<float>(width),
                                           static_cast<float>(height));
}

OffscreenRenderer::~OffscreenRenderer() {
  scene_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

void OffscreenRenderer::Render(const Engine& engine, double time) {
  if (!ok()) return;
  scene_->Frame(engine, time, 1.0f / 60.0f);
  SDL_RenderFlush(renderer_);
}

bool OffscreenRenderer::SavePng(const Engine& engine, double time, const std::filesystem::path& file) {
  if (!ok()) return false;
  Render(engine, time);
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  int written = stbi_write_png(file.c_str(), width_, height_, 4, surface_->pixels, surface_->pitch);
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  if (!written) {
    error_ = "cannot write " + file.string();
    spdlog::error("{}", error_);
    return false;
  }
  return true;
}

}  // namespace pd::app
