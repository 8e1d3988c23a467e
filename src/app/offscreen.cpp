/*
 * Draws an engine's scene into a memory surface through SDL's software renderer and saves it as
 * PNG. The constructor builds surface, renderer and scene renderer in that order, each on the one
 * before, and stops at the first failure, after which the drawing calls do nothing. Render and
 * SavePng both draw by way of RenderIfChanged.
 */
#include "app/offscreen.h"

#include <SDL.h>
#include <spdlog/spdlog.h>
#include <stb_image_write.h>

#include "app/sdl_surface.h"
#include "platform/file_util.h"

namespace pd::app {

using render::SceneRenderer;
using render::ViewOptions;

OffscreenRenderer::OffscreenRenderer(int width, int height) : width_(width), height_(height) {
  // RGBA32 means the bytes lie in the order R, G, B, A on any machine, which is what the PNG
  // encoder expects of four channels.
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
  scene_ = std::make_unique<SdlSceneRenderer>(renderer_, nullptr, static_cast<float>(width),
                                              static_cast<float>(height));
}

const SceneRenderer* OffscreenRenderer::scene() const {
  return scene_.get();
}

// Torn down in reverse order of making: the scene renderer uses the SDL renderer, which in turn
// draws into the surface.
OffscreenRenderer::~OffscreenRenderer() {
  scene_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

void OffscreenRenderer::set_view(const ViewOptions& view) {
  if (scene_) scene_->set_view(view);
}

void OffscreenRenderer::set_collect_texts(bool on) {
  if (scene_) scene_->set_collect_texts(on);
}

void OffscreenRenderer::Render(const platform::Engine& engine, double time) {
  if (!ok()) return;
  scene_->RedrawNextFrame();
  RenderIfChanged(engine, time);
}

bool OffscreenRenderer::RenderIfChanged(const platform::Engine& engine, double time) {
  if (!ok()) return false;
  const bool drawn = scene_->Frame(engine, time, 1.0f / 60.0f).drawn;
  // SDL may hold drawing commands back in a batch. Nothing is presented here, so without the flush
  // the surface could lack part of the frame when its pixels are read.
  if (drawn) SDL_RenderFlush(renderer_);
  return drawn;
}

bool OffscreenRenderer::SavePng(const platform::Engine& engine, double time,
                                const std::filesystem::path& file) {
  if (!ok()) return false;
  Render(engine, time);
  // Encoded in memory, then written as the app's other files are: atomically and
  // readable by the user alone (a screenshot may show the player's details).
  std::string png;
  // Adds to the string, so the encoder may deliver its output in one piece or several.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
  };
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  // The pitch is the length of a row in bytes, so padding at the end of a row stays out of the
  // picture.
  int encoded =
      stbi_write_png_to_func(append, &png, width_, height_, 4, surface_->pixels, surface_->pitch);
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  if (!encoded) {
    error_ = "cannot encode the screenshot " + file.string();
    spdlog::error("{}", error_);
    return false;
  }
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  if (auto written = platform::WriteFileAtomically(file, png, options); !written) {
    error_ = "cannot write " + file.string() + ": " + written.error().message;
    spdlog::error("{}", error_);
    return false;
  }
  return true;
}

}  // namespace pd::app
