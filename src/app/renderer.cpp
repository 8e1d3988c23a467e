#include "app/renderer.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>
#include <imgui_internal.h>  // ClearActiveID: the ring takes the keyboard from a field
#include <spdlog/spdlog.h>

#include "app/board_drawing.h"
#include "app/imgui_backends.h"
#include "app/rich_text.h"
#include "app/scene_query.h"
#include "app/sprites.h"
#include "app/text_layout.h"
#include "app/theme.h"
#include "platform/engine.h"

namespace pd::app {

namespace {

// Areas at least this large (px²) are filled by SDL rather than by triangles.
constexpr float kDirectFillArea = 4000;

void RunFill(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* f = static_cast<const DirectFill*>(cmd->UserCallbackData);
  // The clip rectangle of the draw list at this point (lists clip their rows).
  SDL_Rect clip{static_cast<int>(cmd->ClipRect.x), static_cast<int>(cmd->ClipRect.y),
                static_cast<int>(cmd->ClipRect.z - cmd->ClipRect.x),
                static_cast<int>(cmd->ClipRect.w - cmd->ClipRect.y)};
  SDL_RenderSetClipRect(f->renderer, &clip);
  SDL_SetRenderDrawBlendMode(f->renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(f->renderer, f->r, f->g, f->b, f->a);
  SDL_Rect rect{f->x, f->y, f->w, f->h};
  SDL_RenderFillRect(f->renderer, &rect);
}

constexpr float kScrollStep = 48;
// A press that moves this far along a list scrolls it instead of clicking.
constexpr float kDragSlop = 8;
constexpr float kGradientHeight = 360;
constexpr float kMaxCoordinate = 20000;
constexpr float kMaxScale = 20;

bool Clickable(const platform::Element& e) {
  return e.button || e.toggle || e.on_click;
}

bool IsTarget(const platform::Element& e) {
  return Clickable(e) || e.input || e.slider || e.image ||
         e.style == platform::ElementStyle::kPanel || e.style == platform::ElementStyle::kPopup ||
         e.style == platform::ElementStyle::kField;
}

// Restores the previous ImGui context when a scope ends, so that two renderers
// (the window's and an offscreen one for screenshots) can live side by side.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* c) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(c);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace

float SceneRenderer::SaneValue(float v, float bound) {
  return std::isfinite(v) ? std::clamp(v, -bound, bound) : 0.0f;
}

platform::Rect SceneRenderer::SaneRect(const platform::Rect& r) {
  return platform::Rect{SaneValue(r.x, kMaxCoordinate), SaneValue(r.y, kMaxCoordinate),
                        SaneValue(r.w, kMaxCoordinate), SaneValue(r.h, kMaxCoordinate)};
}

void ApplyOutcome(platform::Engine& engine, const FrameOutcome& outcome) {
  for (auto& ref : outcome.slider_changed) {
    platform::Element* e = Resolve(ref);
    if (e && e->on_click && IsShown(*e)) engine.InvokeBinding(*e->on_click, e);
  }
  for (auto& ref : outcome.clicked) {
    if (platform::Element* e = Resolve(ref)) engine.Click(e);
  }
}

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, SDL_Window* window, float width, float height)
    : renderer_(renderer), window_(window), width_(width), height_(height) {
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
  if (window_) ImGui_ImplSDL2_InitForSDLRenderer(window_);
  imgui_backend::RendererInit(renderer_);
  ImGui::SetCurrentContext(previous);
}

SceneRenderer::~SceneRenderer() {
  ContextScope scope(context_);
  imgui_backend::RendererShutdown();
  if (window_) ImGui_ImplSDL2_Shutdown();
  ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(context_);
}

void SceneRenderer::ProcessEvent(const SDL_Event& event) {
  if (!window_) return;
  ContextScope scope(context_);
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
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = dt > 0 ? dt : 1.0f / 60.0f;
  RebuildFontsForScale();
  imgui_backend::RendererNewFrame();
  if (!atlas_uploaded_) {
    // The backend has made the font texture from the atlas's pixels: the CPU
    // copies (the alpha and the RGBA image) and the font files' bytes that the
    // atlas was built from (one copy per size) are not needed again; the glyphs
    // stay. The backend never builds the texture a second time.
    spdlog::debug("font atlas {}x{}", io.Fonts->TexWidth, io.Fonts->TexHeight);
    io.Fonts->ClearTexData();
    io.Fonts->ClearInputData();
    atlas_uploaded_ = true;
  }
  if (window_) {
    ImGui_ImplSDL2_NewFrame();
    if ((pointer_from_events_ || !ImGui::IsMousePosValid(&io.MousePos)) && event_mouse_valid_) {
      io.MousePos = event_mouse_;
    }
    // The backend reads a held button from SDL's own mouse state, which events
    // handed over by the host do not always reach; a press stays held until its
    // release event, so that a drag lasts as long as the press.
    if (event_left_down_) io.MouseDown[ImGuiMouseButton_Left] = true;
  }
  io.DisplaySize = ImVec2(width_, height_);  // the scene is laid out for this size
  ImGui::NewFrame();
  time_ = time;
  outcome_ = FrameOutcome{};

  // Input against the previous frame's layout: what the player saw when clicking.
  ImVec2 mouse = io.MousePos;
  bool mouse_valid = window_ && ImGui::IsMousePosValid(&mouse);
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

  // 1. Layout: every visible element's rectangle, and the canvas layers.
  auto layout = [&] {
    layers_.clear();
    rects_.clear();
    content_height_.clear();
    content_clip_.clear();
    row_offsets_.clear();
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

  // 2. Draw, layer by layer, into one borderless full-screen window.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width_, height_));
  ImGui::Begin("##scene", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoNav);
  list_ = ImGui::GetWindowDrawList();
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

  ImGui::Render();
  SDL_SetRenderDrawColor(renderer_, 0x12, 0x13, 0x1A, 255);
  SDL_RenderClear(renderer_);
  imgui_backend::RenderDrawData(ImGui::GetDrawData(), renderer_);
  SDL_RenderSetClipRect(renderer_, nullptr);
  fills_.clear();
  return std::move(outcome_);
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

float SceneRenderer::Layout(platform::Element& e, ImVec2 origin, ImVec2 parent_size, int order,
                            const platform::Rect* stacked, bool fixed) {
  if (e.destroyed() || !e.active_self()) return 0;
  if (e.canvas && !e.canvas->enabled) return 0;
  // The status line is for developers (F12 or --verbose); its text stays in the
  // scene for scripts and tests either way.
  if (!view_.developer_view &&
      (e.style == platform::ElementStyle::kStatusBar || e.style == platform::ElementStyle::kStatus))
    return 0;
  // Rect: relative to the parent; a zero width or height fills the parent. The
  // local position moves an element from its rect (motion effects), y pointing up.
  // Scene data is not trusted to be sane: a value that is not finite counts as 0
  // and sizes are bounded, so that a broken file cannot break the frame.
  platform::Rect rect = SaneRect(stacked ? *stacked : e.rect);
  float w = rect.w > 0 ? rect.w : parent_size.x - rect.x;
  float h = rect.h > 0 ? rect.h : parent_size.y - rect.y;
  float sx = e.local_scale.x > 0 ? SaneValue(e.local_scale.x, kMaxScale) : 1;
  float sy = e.local_scale.y > 0 ? SaneValue(e.local_scale.y, kMaxScale) : 1;
  ImVec2 min(
      origin.x + rect.x + SaneValue(e.local_position.x, kMaxCoordinate) + w * (1 - sx) * 0.5f,
      origin.y + rect.y - SaneValue(e.local_position.y, kMaxCoordinate) + h * (1 - sy) * 0.5f);
  ImVec2 max(min.x + w * sx, min.y + h * sy);
  if (e.style == platform::ElementStyle::kEntryPanel) {
    // Beside the point its local position names (the tapped cell), inside its parent.
    ImVec2 anchor(origin.x + SaneValue(e.local_position.x, kMaxCoordinate),
                  origin.y - SaneValue(e.local_position.y, kMaxCoordinate));
    PlaceBeside(anchor, origin, ImVec2(origin.x + parent_size.x, origin.y + parent_size.y), min,
                max);
  }
  rects_[&e] = {min, max};
  fixed = fixed || FixedStyle(e.style);
  const bool reflow = Reflows(fixed);
  if (e.canvas || !e.parent()) {
    if (e.canvas && e.canvas->sort_order != 0) order = e.canvas->sort_order;
    Layer layer{&e, order, layers_.size()};
    if (!layout_clips_.empty()) {
      layer.clipped = true;
      layer.clip_min = layout_clips_.back().first;
      layer.clip_max = layout_clips_.back().second;
    }
    layers_.push_back(layer);
  }
  if (e.layout == "vertical") {
    // The rows show only inside the list's rectangle (and any list around it).
    layout_clips_.push_back(ClipWithin(min, max));
    const auto [cmin, cmax] = layout_clips_.back();
    float y = -e.scroll_y;
    float content = 0;
    for (auto& child : e.children()) {
      if (child->destroyed() || !child->active_self()) continue;
      float ch = child->rect.h > 0 ? child->rect.h : theme::kMinTouch;
      // A row grows to hold its wrapped texts (a long chat line), never shrinks.
      ch = std::max(ch, RowHeightNeeded(*child, max.x - min.x, fixed));
      // A row out of view is not laid out, so it is neither drawn nor a target;
      // it still counts towards the content's height (scrolling).
      float top = min.y + y;
      if (top < cmax.y && top + ch > cmin.y) {
        // Stacked: the child's own y is ignored, its x and size are kept.
        platform::Rect stacked_rect{child->rect.x, 0, child->rect.w, ch};
        Layout(*child, ImVec2(min.x, top), ImVec2(max.x - min.x, ch), order, &stacked_rect, fixed);
      }
      row_offsets_[child.get()] = {y + e.scroll_y, ch};
      y += ch + platform::kListSpacing;
      content += ch + platform::kListSpacing;
    }
    layout_clips_.pop_back();
    content_height_[&e] = std::max(0.0f, content - platform::kListSpacing);
    return 0;
  }
  // A scene's top canvas keeps its place on the screen: what larger text pushes
  // beyond it scrolls inside it (a nested canvas grows like any element).
  const bool scrolls = reflow && e.canvas && !e.parent();
  ImVec2 inner = min;
  if (scrolls) {
    inner.y -= e.scroll_y;
    layout_clips_.push_back(ClipWithin(min, max));
  }
  const ImVec2 size(max.x - min.x, max.y - min.y);
  float content_bottom = 0;  // the children's lowest edge, from `inner`
  auto place = [&](platform::Element& child, float shift) {
    float grown = Layout(child, ImVec2(inner.x, inner.y + shift), size, order, nullptr, fixed);
    if (auto it = rects_.find(&child); it != rects_.end()) {
      content_bottom = std::max(content_bottom, it->second.second.y - inner.y);
    }
    return grown;
  };
  if (reflow) {
    ReflowChildren(e, size.y, place);
  } else {
    for (auto& child : e.children()) place(*child, 0);
  }
  float growth =
      reflow ? std::max({0.0f, OwnNeed(e, size) - size.y, content_bottom - size.y}) : 0.0f;
  if (scrolls) {
    layout_clips_.pop_back();
    content_clip_[&e] = ClipWithin(min, max);
    if (growth > 0) content_height_[&e] = size.y + growth;
    e.scroll_y = std::clamp(e.scroll_y, 0.0f, growth);
    return 0;
  }
  rects_[&e].second.y += growth;
  return growth;
}

std::pair<ImVec2, ImVec2> SceneRenderer::ClipWithin(ImVec2 min, ImVec2 max) const {
  if (layout_clips_.empty()) return {min, max};
  const auto& [outer_min, outer_max] = layout_clips_.back();
  return {ImVec2(std::max(min.x, outer_min.x), std::max(min.y, outer_min.y)),
          ImVec2(std::min(max.x, outer_max.x), std::min(max.y, outer_max.y))};
}

float SceneRenderer::RowHeightNeeded(const platform::Element& row, float width, bool fixed) {
  float row_w = row.rect.w > 0 ? row.rect.w : width;
  fixed = fixed || FixedStyle(row.style);
  if (Reflows(fixed)) {
    // With larger text a row's texts push what lies below them, as on a panel.
    float h = row.rect.h > 0 ? row.rect.h : theme::kMinTouch;
    return h + Growth(row, ImVec2(row_w, h), fixed);
  }
  auto text_height = [&](const platform::Element& e, float w) -> float {
    if (!e.text || e.text->text.empty() || e.input) return 0;
    float size =
        std::isfinite(e.text->font_size) ? std::clamp(e.text->font_size, 10.0f, 160.0f) : 24.0f;
    size *= text_scale();
    // Measured once, then again only when the text, its size or the width changes.
    return row_heights_.Get(
        &e, LayoutInputs{e.text->text, e.text->rich_text, size, false, w - 4}, [&] {
          return LayoutText(RunsFor(*e.text), *fonts_.Pick(size, false), size, w - 4).height();
        });
  };
  float needed = text_height(row, row_w);
  for (auto& child : row.children()) {
    if (!child->active_self() || child->destroyed()) continue;
    float w = child->rect.w > 0 ? child->rect.w : row_w - child->rect.x;
    float h = text_height(*child, w);
    if (h > 0) needed = std::max(needed, child->rect.y + std::max(h, child->rect.h) + 4);
  }
  return needed;
}

void SceneRenderer::DrawTree(platform::Element& e, DrawContext ctx) {
  auto it = rects_.find(&e);
  if (it == rects_.end()) return;  // hidden
  auto [min, max] = it->second;
  if (FixedStyle(e.style)) ctx.fixed = true;
  // Lists, and canvases whose larger text scrolls, show their children only
  // inside their own rectangle.
  auto content = content_clip_.find(&e);
  bool clip = e.layout == "vertical" || content != content_clip_.end();
  if (clip) {
    ImVec2 cmin = content != content_clip_.end() ? content->second.first : min;
    ImVec2 cmax = content != content_clip_.end() ? content->second.second : max;
    if (!clips_.empty()) {
      cmin =
          ImVec2(std::max(cmin.x, clips_.back().first.x), std::max(cmin.y, clips_.back().first.y));
      cmax = ImVec2(std::min(cmax.x, clips_.back().second.x),
                    std::min(cmax.y, clips_.back().second.y));
    }
    clips_.push_back({cmin, cmax});
  }
  DrawElement(e, min, max, ctx);
  if (e.layout == "vertical") ctx.in_list = true;
  if (clip) {
    ctx.scrolled = true;
    list_->PushClipRect(clips_.back().first, clips_.back().second, true);
  }
  for (auto& child : e.children()) {
    if (child->canvas) continue;  // its own layer
    DrawTree(*child, ctx);
  }
  if (clip) {
    list_->PopClipRect();
    clips_.pop_back();
  }
}

platform::Element* SceneRenderer::ListAt(ImVec2 point) {
  // The innermost (smallest) list that holds the point.
  platform::Element* best = nullptr;
  for (auto& [e, height] : content_height_) {
    auto [min, max] = rects_[e];
    if (point.x >= min.x && point.x < max.x && point.y >= min.y && point.y < max.y) {
      if (!best || (max.y - min.y) < (rects_[best].second.y - rects_[best].first.y)) best = e;
    }
  }
  return best;
}

void SceneRenderer::ScrollBy(platform::Element& list, float dy) {
  auto [min, max] = rects_[&list];
  float limit = std::max(0.0f, content_height_[&list] - (max.y - min.y));
  list.scroll_y = std::clamp(list.scroll_y + dy, 0.0f, limit);
}

void SceneRenderer::FillRect(ImVec2 min, ImVec2 max, ImU32 color, float radius) {
  if ((color & IM_COL32_A_MASK) == 0 || max.x <= min.x || max.y <= min.y) return;
  bool opaque = (color & IM_COL32_A_MASK) == IM_COL32_A_MASK;
  // Rounded translucent areas stay triangles: their corner pieces would overlap
  // the bands and blend twice.
  if ((max.x - min.x) * (max.y - min.y) < kDirectFillArea || (radius > 0 && !opaque)) {
    list_->AddRectFilled(min, max, color, radius);
    return;
  }
  // Whole pixels, so that the SDL rectangles and the corner pieces meet exactly.
  min = ImVec2(std::round(min.x), std::round(min.y));
  max = ImVec2(std::round(max.x), std::round(max.y));
  float r = std::round(std::clamp(radius, 0.0f, std::min(max.x - min.x, max.y - min.y) * 0.5f));
  auto fill = [&](float x0, float y0, float x1, float y1) {
    if (x1 <= x0 || y1 <= y0) return;
    fills_.push_back({renderer_, static_cast<int>(x0), static_cast<int>(y0),
                      static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
                      static_cast<uint8_t>(color >> IM_COL32_R_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_G_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_B_SHIFT),
                      static_cast<uint8_t>(color >> IM_COL32_A_SHIFT)});
    list_->AddCallback(RunFill, &fills_.back());
  };
  // Three disjoint bands, then the four rounded corner squares.
  fill(min.x, min.y + r, max.x, max.y - r);
  fill(min.x + r, min.y, max.x - r, min.y + r);
  fill(min.x + r, max.y - r, max.x - r, max.y);
  if (r <= 0) return;
  // Each corner square reaches a pixel into the bands, so that its smoothed inner
  // edges fall on the same (opaque) colour and leave no seam.
  list_->AddRectFilled(min, ImVec2(min.x + r + 1, min.y + r + 1), color, r,
                       ImDrawFlags_RoundCornersTopLeft);
  list_->AddRectFilled(ImVec2(max.x - r - 1, min.y), ImVec2(max.x, min.y + r + 1), color, r,
                       ImDrawFlags_RoundCornersTopRight);
  list_->AddRectFilled(ImVec2(max.x - r - 1, max.y - r - 1), max, color, r,
                       ImDrawFlags_RoundCornersBottomRight);
  list_->AddRectFilled(ImVec2(min.x, max.y - r - 1), ImVec2(min.x + r + 1, max.y), color, r,
                       ImDrawFlags_RoundCornersBottomLeft);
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

}  // namespace pd::app
