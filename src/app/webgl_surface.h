// The renderer in the browser: Dear ImGui's OpenGL3 backend on a WebGL2 context
// (OpenGL ES 3.0) as its surface, and as its input what the web host hands over
// from the page's pointer, touch and key events. The scene is laid out at its
// own size and drawn at the canvas's size in device pixels.
#pragma once

#include <cfloat>
#include <deque>
#include <memory>
#include <string>

#include "app/render/surface.h"

namespace pd::app {

// Draws frames on the page's WebGL2 context (current when Init runs).
class WebGlSurface final : public render::RenderSurface {
 public:
  WebGlSurface() = default;

  // The canvas's drawing buffer, in device pixels.
  void SetFramebufferSize(int width, int height) {
    fb_w_ = width;
    fb_h_ = height;
  }
  int framebuffer_width() const { return fb_w_; }
  int framebuffer_height() const { return fb_h_; }

  void Init() override;
  void Shutdown() override;
  void NewFrame() override;
  void DestroyFontsTexture() override;
  void Render(ImDrawData* data, ImU32 clear) override;

  // How long the last Render took (handing the lists to WebGL), in ms.
  double last_render_ms() const { return last_render_ms_; }

 private:
  int fb_w_ = 1, fb_h_ = 1;
  double last_render_ms_ = 0;
};

// The page's pointer, keys and text, in scene coordinates, fed to ImGui.
class WebInput final : public render::WindowInput {
 public:
  // The keys a field takes (ImGui's key map indices).
  enum class FieldKey { kBackspace, kDelete, kLeft, kRight, kHome, kEnd, kEnter };

  // The surface whose framebuffer the scene is scaled to.
  explicit WebInput(const WebGlSurface& surface, float scene_w, float scene_h)
      : surface_(surface), scene_w_(scene_w), scene_h_(scene_h) {}

  // Input, in scene coordinates, in the order it happened. A press and its
  // release reach ImGui in different frames, so that a tap that came and went
  // between two frames is still a click.
  void PointerMove(float x, float y);
  void PointerButton(float x, float y, bool down);
  void PointerLeft();
  void Wheel(float lines);
  void Key(FieldKey key);
  void Text(const std::string& utf8);
  // Everything held is let go (the page lost focus).
  void ReleaseAll();

  void Init() override;
  void Shutdown() override {}
  void NewFrame() override;

 private:
  struct Event {
    enum Kind { kMove, kButton, kLeave, kWheel, kKey, kText } kind;
    float x = 0, y = 0;
    bool down = false;
    FieldKey key = FieldKey::kBackspace;
    std::string text;
  };

  const WebGlSurface& surface_;
  float scene_w_, scene_h_;
  std::deque<Event> events_;
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool button_down_ = false;
  int key_held_ = -1;  // the key map index pressed last frame, released this one
};

}  // namespace pd::app
