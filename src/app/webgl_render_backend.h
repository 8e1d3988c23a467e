// The browser's render backend: Dear ImGui's OpenGL3 backend on a WebGL2 context
// (OpenGL ES 3.0), and input that the web host hands over from the page's
// pointer, touch and key events. The scene is laid out at its own size and drawn
// at the canvas's size in device pixels.
#pragma once

#include <cfloat>
#include <deque>
#include <memory>
#include <string>

#include "app/render_backend.h"

namespace pd::app {

class WebGlRenderBackend final : public RenderBackend {
 public:
  // The keys a field takes (ImGui's key map indices).
  enum class FieldKey { kBackspace, kDelete, kLeft, kRight, kHome, kEnd, kEnter };

  // `scene_w` x `scene_h`: the scene's own size, which the canvas shows whole.
  WebGlRenderBackend(float scene_w, float scene_h) : scene_w_(scene_w), scene_h_(scene_h) {}

  // The canvas's drawing buffer, in device pixels.
  void SetFramebufferSize(int width, int height) {
    fb_w_ = width;
    fb_h_ = height;
  }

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
  void Shutdown() override;
  void NewRenderFrame() override;
  bool NewInputFrame() override;
  void Render(ImDrawData* data) override;
  void DestroyFontsTexture() override;

  // How long the last Render took (handing the lists to WebGL), in ms.
  double last_render_ms() const { return last_render_ms_; }

 private:
  struct Event {
    enum Kind { kMove, kButton, kLeave, kWheel, kKey, kText } kind;
    float x = 0, y = 0;
    bool down = false;
    FieldKey key = FieldKey::kBackspace;
    std::string text;
  };

  float scene_w_, scene_h_;
  int fb_w_ = 1, fb_h_ = 1;
  std::deque<Event> events_;
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool button_down_ = false;
  int key_held_ = -1;  // the key map index pressed last frame, released this one
  double last_render_ms_ = 0;
};

}  // namespace pd::app
