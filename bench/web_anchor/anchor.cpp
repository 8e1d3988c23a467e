// The browser benchmarks' anchor: a bare Dear ImGui program on WebGL2 (the same
// core and OpenGL3 backend as the web client, nothing else), drawing a window of
// text at the client's frame rate. Its transfer size, its page open to first
// frame, its frame time and its memory are what the web client's are held
// against (bench/web_bench.py).
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <GLES3/gl3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <deque>
#include <string>

namespace {

std::deque<double> frame_ms;   // ImGui's frame, WebGL's hand-over apart
std::deque<double> render_ms;  // and that hand-over
bool first = true;

EM_JS(void, anchor_first_frame, (), {
  performance.mark("pd-first-frame");
  document.body.setAttribute("data-ready", "1");
});

void Frame() {
  const double start = emscripten_get_now();
  int w = 0, h = 0;
  emscripten_get_canvas_element_size("#screen", &w, &h);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(540, 960);
  io.DisplayFramebufferScale = ImVec2(w / 540.0f, h / 960.0f);
  io.DeltaTime = 1.0f / 45;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(540, 960));
  ImGui::Begin("anchor", nullptr, ImGuiWindowFlags_NoDecoration);
  for (int i = 0; i < 20; ++i) ImGui::Text("A line of text, number %d", i);
  ImGui::End();
  ImGui::Render();
  const double lists_done = emscripten_get_now();
  glViewport(0, 0, w, h);
  glClearColor(0.07f, 0.07f, 0.1f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  const double end = emscripten_get_now();
  frame_ms.push_back(lists_done - start);
  render_ms.push_back(end - lists_done);
  if (frame_ms.size() > 120) frame_ms.pop_front();
  if (render_ms.size() > 120) render_ms.pop_front();
  if (first) {
    first = false;
    anchor_first_frame();
  }
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* pd_test_frame_times() {
  static std::string out;
  auto mean = [](const std::deque<double>& v) {
    double sum = 0;
    for (double ms : v) sum += ms;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  };
  out = "[" + std::to_string(mean(frame_ms)) + "," + std::to_string(frame_ms.size()) + "," +
        std::to_string(mean(render_ms)) + "]";
  return out.c_str();
}

int main() {
  EmscriptenWebGLContextAttributes attrs;
  emscripten_webgl_init_context_attributes(&attrs);
  attrs.majorVersion = 2;
  attrs.alpha = false;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context("#screen", &attrs);
  if (context <= 0) return 1;
  emscripten_webgl_make_context_current(context);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplOpenGL3_Init("#version 300 es");
  emscripten_set_main_loop(Frame, 45, false);
  return 0;
}
