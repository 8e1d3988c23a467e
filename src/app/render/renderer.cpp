#include "app/render/renderer.h"

#include <algorithm>
#include <cmath>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <imgui_internal.h>  // ClearActiveID: the ring takes the keyboard from a field
#include <spdlog/spdlog.h>

#include "app/render/rich_text.h"
#include "app/render/scene_query.h"
#include "app/render/sprites.h"
#include "app/render/text_layout.h"
#include "app/render/theme.h"
#include "platform/engine.h"

namespace pd::app::render {

namespace {

constexpr float kScrollStep = 48;
// A press that moves this far along a list scrolls it instead of clicking.
constexpr float kDragSlop = 8;
constexpr float kGradientHeight = 360;
// What the surface is cleared to before a frame is drawn over it.
constexpr ImU32 kClearColor = IM_COL32(0x12, 0x13, 0x1A, 255);

bool Clickable(const platform::Element& e) {
  return e.button || e.toggle || e.on_click;
}

bool IsTarget(const platform::Element& e) {
  return Clickable(e) || e.input || e.slider || e.image ||
         e.style == platform::ElementStyle::kPanel || e.style == platform::ElementStyle::kPopup ||
         e.style == platform::ElementStyle::kField;
}

}  // namespace

void ApplyOutcome(platform::Engine& engine, const FrameOutcome& outcome) {
  for (auto& ref : outcome.slider_changed) {
    platform::Element* e = Resolve(ref);
    if (e && e->on_click && IsShown(*e)) engine.InvokeBinding(*e->on_click, e);
  }
  for (auto& ref : outcome.clicked) {
    if (platform::Element* e = Resolve(ref)) engine.Click(e);
  }
}

SceneRenderer::SceneRenderer(RenderSurface& surface, WindowInput* input, float width, float height)
    : surface_(surface), input_(input), width_(width), height_(height) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini next to the player's files
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  fonts_.Load();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.FrameBorderSize = 0;
  style.FrameRounding = 10;
  style.Colors[ImGuiCol_FrameBg] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_FrameBgActive] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(theme::kText);
  style.Colors[ImGuiCol_TextDisabled] = ImGui::ColorConvertU32ToFloat4(theme::kTextDim);
  style.Colors[ImGuiCol_TextSelectedBg] = ImGui::ColorConvertU32ToFloat4(theme::Rgb(0xFFB800, 90));
  style.Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  if (input_) input_->Init();
  surface_.Init();
  ImGui::SetCurrentContext(previous);
}

SceneRenderer::~SceneRenderer() {
  ImGuiContextScope scope(context_);
  surface_.Shutdown();
  if (input_) input_->Shutdown();
  ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(context_);
}

platform::Element* SceneRenderer::TopTarget(float x, float y) const {
  for (auto it = last_targets_.rbegin(); it != last_targets_.rend(); ++it) {
    if (x >= it->min.x && x < it->max.x && y >= it->min.y && y < it->max.y) {
      if (platform::Element* e = Resolve(it->element)) return e;
    }
  }
  return nullptr;
}

platform::Element* SceneRenderer::HitTest(float x, float y) const {
  for (platform::Element* e = TopTarget(x, y); e; e = e->parent()) {
    if (Clickable(*e)) return e;
  }
  return nullptr;
}

FrameOutcome SceneRenderer::Frame(const platform::Engine& engine, double time, float dt) {
  ImGuiContextScope scope(context_);
  BeginImGuiFrame(engine, dt);
  time_ = time;
  outcome_ = FrameOutcome{};
  // Input against the previous frame's layout: what the player saw when clicking.
  ImVec2 mouse = ImGui::GetIO().MousePos;
  bool mouse_valid = input_ && ImGui::IsMousePosValid(&mouse);
  TakePointer(mouse_valid, mouse);
  // 1. Layout: every visible element's rectangle, and the canvas layers.
  LayoutScene(engine);
  ScrollByPointer(mouse_valid, mouse);
  // 2. Draw, layer by layer, into one borderless full-screen window.
  DrawLayers();
  RenderFrame();
  return std::move(outcome_);
}

void SceneRenderer::BeginImGuiFrame(const platform::Engine& engine, float dt) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = dt > 0 ? dt : 1.0f / 60.0f;
  RebuildFontsForScale();
  RebuildFontsForNewGlyphs(engine);
  surface_.NewFrame();
  if (!atlas_uploaded_) {
    // The surface has made the font texture from the atlas's pixels: the CPU
    // copies (the alpha and the RGBA image) and the font files' bytes that the
    // atlas was built from (one copy per size) are not needed again; the glyphs
    // stay. The surface never builds the texture a second time.
    spdlog::debug("font atlas {}x{}", io.Fonts->TexWidth, io.Fonts->TexHeight);
    io.Fonts->ClearTexData();
    io.Fonts->ClearInputData();
    fonts_.ReleaseFiles();
    atlas_uploaded_ = true;
#if defined(__GLIBC__)
    // Those were megabytes, freed in the middle of the heap: handed back to the
    // system now rather than kept resident (they would be, after the atlas is
    // made again for a new text's characters).
    malloc_trim(0);
#endif
  }
  if (input_) input_->NewFrame();
  io.DisplaySize = ImVec2(width_, height_);  // the scene is laid out for this size
  ImGui::NewFrame();
}

void SceneRenderer::TakePointer(bool mouse_valid, ImVec2 mouse) {
  hover_ = mouse_valid ? TopTarget(mouse.x, mouse.y) : nullptr;
  hover_clickable_ = mouse_valid ? HitTest(mouse.x, mouse.y) : nullptr;
  if (mouse_valid && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hover_) {
    if (hover_->slider) {
      dragging_slider_ = hover_->ref();
    } else if (!hover_->input) {
      platform::Element* clickable = HitTest(mouse.x, mouse.y);
      if (clickable) pressed_ = clickable->ref();
    }
  }
  // A click is a press and a release on the same element, as on a touch screen.
  if (mouse_valid && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    platform::Element* pressed = Resolve(pressed_);
    if (pressed && pressed == HitTest(mouse.x, mouse.y)) outcome_.clicked.push_back(pressed_);
    pressed_.reset();
  }
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) dragging_slider_.reset();
}

void SceneRenderer::LayoutScene(const platform::Engine& engine) {
  auto layout = [&] {
    layers_.clear();
    rects_.clear();
    content_height_.clear();
    content_clip_.clear();
    row_offsets_.clear();
    tab_label_sizes_.clear();
    layout_clips_.clear();
    for (auto& root : engine.roots()) {
      Layout(*root, ImVec2(0, 0), ImVec2(width_, height_), 0, nullptr, false);
    }
  };
  layout();
  // The ring moved out of a list's or a panel's view: scrolled there, laid out again.
  if (ScrollFocusIntoView()) layout();
  std::stable_sort(layers_.begin(), layers_.end(), [](const Layer& a, const Layer& b) {
    return a.order != b.order ? a.order < b.order : a.seq < b.seq;
  });
}

void SceneRenderer::ScrollByPointer(bool mouse_valid, ImVec2 mouse) {
  const ImGuiIO& io = ImGui::GetIO();
  if (mouse_valid && io.MouseWheel != 0) {
    if (platform::Element* list = ListAt(mouse)) ScrollBy(*list, -io.MouseWheel * kScrollStep);
  }
  // Dragging a list moves it with the pointer, as a finger does on a phone; the
  // press that started the drag clicks nothing when it ends.
  if (mouse_valid && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    platform::Element* list = ListAt(mouse);
    drag_list_ = list ? list->ref() : platform::ElementRef{};
    drag_from_y_ = mouse.y;
    drag_dragging_ = false;
  }
  if (platform::Element* list = Resolve(drag_list_);
      list && mouse_valid && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    float moved = mouse.y - drag_from_y_;
    if (drag_dragging_ || std::abs(moved) >= kDragSlop) {
      drag_dragging_ = true;
      pressed_.reset();
      ScrollBy(*list, -moved);
      drag_from_y_ = mouse.y;
    }
  } else {
    drag_list_.reset();
  }
}

void SceneRenderer::DrawLayers() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width_, height_));
  ImGui::Begin("##scene", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoNav);
  list_ = ImGui::GetWindowDrawList();
  painter_.BeginFrame(list_, surface_);
  // The frame is cleared to the background colour; only the top of the screen
  // gets the soft gradient (per-pixel shading is dear in the software renderer).
  list_->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(width_, kGradientHeight),
                                 theme::kBackgroundTop, theme::kBackgroundTop, theme::kBackground,
                                 theme::kBackground);
  targets_.clear();
  FollowKeyboardFocus();
  typing_ = false;
  drawn_texts_.clear();
  drawn_covers_.clear();
  draw_seq_ = 0;
  for (auto& layer : layers_) {
    clips_.clear();
    if (layer.clipped) {
      clips_.push_back({layer.clip_min, layer.clip_max});
      list_->PushClipRect(layer.clip_min, layer.clip_max, true);
    }
    DrawContext root;
    root.scrolled = layer.clipped;  // inside a list or a scrolling canvas
    DrawTree(*layer.element, root);
    if (layer.clipped) list_->PopClipRect();
  }
  DrawFocusRing();
  ImGui::End();
  fitted_.EndFrame();
  row_heights_.EndFrame();
  last_targets_ = targets_;
}

void SceneRenderer::RenderFrame() {
  ImGui::Render();
  // The surface keeps what it last drew: a frame that would draw the same goes
  // no further, so an idle screen costs its layout and no pixels.
  ImDrawData* data = ImGui::GetDrawData();
  if (!snapshot_.SameAsLast(*data, surface_.direct_fill())) {
    surface_.Render(data, kClearColor);
    outcome_.drawn = true;
    ++frames_drawn_;
  }
  painter_.EndFrame();
}

void SceneRenderer::FollowKeyboardFocus() {
  if (view_.focus_moves != seen_focus_moves_) {
    seen_focus_moves_ = view_.focus_moves;
    platform::Element* focus = view_.focus;
    if (focus && focus->input) {
      focus_next_ = focus->ref();
      focus_frames_left_ = 3;
    } else {
      // The ring moved to a button: typing must not go on into the field it left.
      focus_next_.reset();
      if (typing_) ImGui::ClearActiveID();
    }
  }
  if (focus_frames_left_ > 0 && --focus_frames_left_ == 0) focus_next_.reset();
}

void SceneRenderer::DrawFocusRing() {
  if (!view_.focus) return;
  auto it = rects_.find(view_.focus);
  if (it == rects_.end()) return;
  auto [min, max] = it->second;
  const platform::Element& e = *view_.focus;
  // The ring follows the control's own corners, a few pixels out.
  float corner = 10;
  if (e.style == platform::ElementStyle::kTab || e.style == platform::ElementStyle::kTabFocus ||
      e.input)
    corner = 12;
  if (e.style == platform::ElementStyle::kPrimaryButton ||
      e.style == platform::ElementStyle::kSecondaryButton ||
      e.style == platform::ElementStyle::kDangerButton ||
      e.style == platform::ElementStyle::kSwitchOn ||
      e.style == platform::ElementStyle::kSwitchOff) {
    corner = std::min((max.y - min.y) * 0.5f, 26.0f);
  }
  constexpr float kGap = 4;
  // Inside the screen, so that a tab on the bottom edge keeps its whole ring.
  min = ImVec2(std::max(2.0f, min.x - kGap), std::max(2.0f, min.y - kGap));
  max = ImVec2(std::min(width_ - 2, max.x + kGap), std::min(height_ - 2, max.y + kGap));
  float r = corner + kGap;
  // Two strokes, dark under light, so that the ring reads on the gold buttons
  // and on the dark panels alike.
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  fg->AddRect(min, max, theme::kFocusHalo, r, 0, 5.0f);
  fg->AddRect(min, max, theme::kFocusRing, r, 0, 2.5f);
}

std::optional<std::pair<ImVec2, ImVec2>> SceneRenderer::RectOf(const platform::Element& e) const {
  auto it = rects_.find(&e);
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

void SceneRenderer::AddTarget(platform::Element& e, ImVec2 min, ImVec2 max) {
  if (!IsTarget(e)) return;
  if (Clickable(e)) {
    // Small controls still get a touch-size target.
    float grow_y = std::max(0.0f, theme::kMinTouch - (max.y - min.y)) * 0.5f;
    float grow_x = std::max(0.0f, theme::kMinTouch - (max.x - min.x)) * 0.5f;
    min = ImVec2(min.x - grow_x, min.y - grow_y);
    max = ImVec2(max.x + grow_x, max.y + grow_y);
  }
  if (!clips_.empty()) {
    min = ImVec2(std::max(min.x, clips_.back().first.x), std::max(min.y, clips_.back().first.y));
    max = ImVec2(std::min(max.x, clips_.back().second.x), std::min(max.y, clips_.back().second.y));
    if (min.x >= max.x || min.y >= max.y) return;
  }
  targets_.push_back({min, max, e.ref()});
}

}  // namespace pd::app::render
