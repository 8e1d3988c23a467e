/*
 * Draws ImGui's finished lists on the page's canvas and turns queued page events into the mouse,
 * key and text state ImGui reads each frame. Page events only append to a queue. The input's
 * NewFrame drains it, but stops early where ImGui would otherwise miss a change, and the rest
 * waits for later frames. It also reads the surface's framebuffer size, so a resize has to reach
 * the surface before that call to count in the same frame.
 */
#include "app/webgl_surface.h"

#include <GLES3/gl3.h>
#include <emscripten/emscripten.h>
#include <imgui_impl_opengl3.h>

namespace pd::app {

namespace {

// ImGui 1.86 reads keys from io.KeysDown by the indices of its key map; these
// are ours.
constexpr int kKeyIndex[] = {1, 2, 3, 4, 5, 6, 7};

// The enumerator's position picks the entry, so kKeyIndex must keep FieldKey's order and length:
// kEnter, the seventh, gives 7.
int Index(WebInput::FieldKey key) {
  return kKeyIndex[static_cast<int>(key)];
}

}  // namespace

void WebGlSurface::Init() {
  // WebGL2 is OpenGL ES 3.0.
  ImGui_ImplOpenGL3_Init("#version 300 es");
}

void WebGlSurface::Shutdown() {
  ImGui_ImplOpenGL3_Shutdown();
}

void WebGlSurface::NewFrame() {
  ImGui_ImplOpenGL3_NewFrame();
}

void WebGlSurface::DestroyFontsTexture() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
}

void WebGlSurface::Render(ImDrawData* data, ImU32 clear) {
  const double start = emscripten_get_now();
  glViewport(0, 0, fb_w_, fb_h_);
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(clear);
  glClearColor(c.x, c.y, c.z, c.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
  // Time spent issuing the calls; the GPU may still be drawing afterwards.
  last_render_ms_ = emscripten_get_now() - start;
}

void WebInput::Init() {
  ImGuiIO& io = ImGui::GetIO();
  using K = FieldKey;
  io.KeyMap[ImGuiKey_Backspace] = Index(K::kBackspace);
  io.KeyMap[ImGuiKey_Delete] = Index(K::kDelete);
  io.KeyMap[ImGuiKey_LeftArrow] = Index(K::kLeft);
  io.KeyMap[ImGuiKey_RightArrow] = Index(K::kRight);
  io.KeyMap[ImGuiKey_Home] = Index(K::kHome);
  io.KeyMap[ImGuiKey_End] = Index(K::kEnd);
  io.KeyMap[ImGuiKey_Enter] = Index(K::kEnter);
  io.BackendPlatformName = "prizedraw_web";
}

void WebInput::PointerMove(float x, float y) {
  events_.push_back({.kind = Event::kMove, .x = x, .y = y});
}
void WebInput::PointerButton(float x, float y, bool down) {
  events_.push_back({.kind = Event::kButton, .x = x, .y = y, .down = down});
}
void WebInput::PointerLeft() {
  events_.push_back({.kind = Event::kLeave});
}
void WebInput::Wheel(float lines) {
  events_.push_back({.kind = Event::kWheel, .y = lines});
}
void WebInput::Key(FieldKey key) {
  events_.push_back({.kind = Event::kKey, .key = key});
}
void WebInput::Text(const std::string& utf8) {
  events_.push_back({.kind = Event::kText, .text = utf8});
}
// Queued like a real release, so it lands after a press still waiting; with the button already up
// it changes nothing.
void WebInput::ReleaseAll() {
  events_.push_back({.kind = Event::kButton, .x = pointer_.x, .y = pointer_.y, .down = false});
}

void WebInput::NewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  // Framebuffer pixels per scene unit: a 1080 pixel wide canvas showing a 540 wide scene gives 2.
  io.DisplayFramebufferScale = ImVec2(static_cast<float>(surface_.framebuffer_width()) / scene_w_,
                                      static_cast<float>(surface_.framebuffer_height()) / scene_h_);
  if (key_held_ >= 0) io.KeysDown[key_held_] = false;
  key_held_ = -1;
  io.MouseWheel = 0;
  // Moves, wheel steps and text are taken up to the next press, release or key,
  // which waits for a frame of its own; so does the pointer leaving after a
  // release (a finger lifted leaves at once), so that the release is seen where
  // it happened.
  bool transition = false;
  while (!events_.empty()) {
    Event& e = events_.front();
    // A quick tap queues press, release, leave: the first frame takes the press, the second the
    // release, the third the leave.
    if (transition &&
        (e.kind == Event::kButton || e.kind == Event::kKey || e.kind == Event::kLeave))
      break;
    switch (e.kind) {
      case Event::kMove:
        pointer_ = ImVec2(e.x, e.y);
        break;
      case Event::kButton:
        pointer_ = ImVec2(e.x, e.y);
        // A repeated state is no transition, so it holds nothing back.
        if (e.down != button_down_) transition = true;
        button_down_ = e.down;
        break;
      case Event::kLeave:
        // While the button is held the last position stays, so a drag survives leaving the canvas.
        // -FLT_MAX is ImGui's mark for no mouse.
        if (!button_down_) pointer_ = ImVec2(-FLT_MAX, -FLT_MAX);
        break;
      case Event::kWheel:
        io.MouseWheel += e.y;
        break;
      case Event::kKey:
        key_held_ = Index(e.key);
        io.KeysDown[key_held_] = true;
        transition = true;
        break;
      case Event::kText:
        io.AddInputCharactersUTF8(e.text.c_str());
        break;
    }
    // Popped last, because e refers to the queue's front.
    events_.pop_front();
  }
  io.MousePos = pointer_;
  io.MouseDown[ImGuiMouseButton_Left] = button_down_;
}

}  // namespace pd::app
