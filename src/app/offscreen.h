// The scene rendered without a window: SDL's software renderer drawing into a
// memory surface, so screenshots come out the same on every machine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/render/keyboard.h"

struct SDL_Surface;
struct SDL_Renderer;

namespace pd {
namespace platform {
class Engine;
}  // namespace platform
}  // namespace pd

namespace pd::app {

namespace render {
class SceneRenderer;
}  // namespace render
class SdlSceneRenderer;

class OffscreenRenderer {
 public:
  OffscreenRenderer(int width = 540, int height = 960);
  ~OffscreenRenderer();
  OffscreenRenderer(const OffscreenRenderer&) = delete;
  OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

  // False (with `error()` set) when SDL could not make the surface or renderer.
  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }

  // The text size, developer view and focus ring of the frames to come.
  void set_view(const render::ViewOptions& view);
  // Frames drawn from now on record their texts for scene()->TextIssues().
  void set_collect_texts(bool on);
  // Draws one frame of the scene into the surface, whether or not it changed.
  void Render(const platform::Engine& engine, double time);
  // The same as a window does it: draws only when the frame differs from the
  // one the surface holds. True when it drew.
  bool RenderIfChanged(const platform::Engine& engine, double time);
  // The renderer of the frames drawn here (its last frame's layout); nullptr when
  // SDL could not make one.
  const render::SceneRenderer* scene() const;
  // Renders and writes a PNG. False (logged, `error()` set) when the file cannot
  // be written.
  bool SavePng(const platform::Engine& engine, double time, const std::filesystem::path& file);

 private:
  int width_, height_;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<SdlSceneRenderer> scene_;
  std::string error_;
};

}  // namespace pd::app
