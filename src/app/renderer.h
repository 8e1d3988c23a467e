// Draws the engine's scene graph with Dear ImGui on an SDL_Renderer (a window's or
// an offscreen software one) and turns mouse input into clicks on elements.
//
// Per frame: the host forwards its SDL events (ProcessEvent), calls Frame, applies
// the outcome to the engine (ApplyOutcome: clicks, slider changes) and presents.
// Everything runs on the main thread, between loop iterations.
//
// Geometry: an element's rect is in pixels relative to its parent's (y down; a
// zero width or height fills the parent); its local position is an offset from
// that rect in pixels with y pointing up, the engine's world convention, so a
// motion component that raises y (the gem effect) moves the element up the
// screen; its local scale grows it about its centre. Layers: every enabled
// canvas is drawn in sort order (ties in scene order), each with its active
// subtree; a "vertical" layout stacks its active children and clips them, and
// the wheel or a drag over it scrolls it (Element::scroll_y).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "app/fonts.h"
#include "app/keyboard.h"
#include "app/text_layout.h"
#include "platform/element.h"

struct SDL_Renderer;
struct SDL_Window;
typedef union SDL_Event SDL_Event;

namespace pd {
class Engine;
}

namespace pd::app {

struct FrameOutcome {
  std::vector<ElementRef> clicked;         // each goes to Engine::Click
  std::vector<ElementRef> slider_changed;  // each runs its element's on_click binding
};

// A rectangle that SDL fills directly, in draw order (see SceneRenderer::FillRect).
struct DirectFill {
  SDL_Renderer* renderer = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Applies a frame's outcome to the engine (after the frame, so the scene graph is
// never changed while it is being drawn).
void ApplyOutcome(Engine& engine, const FrameOutcome& outcome);

class SceneRenderer {
 public:
  // `window`: the desktop window whose events feed ImGui (nullptr offscreen: no
  // input). Creates its own ImGui context; loads the fonts.
  SceneRenderer(SDL_Renderer* renderer, SDL_Window* window, float width, float height);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Forwards a window event to ImGui (typing, mouse). Desktop only.
  void ProcessEvent(const SDL_Event& event);

  // Draws one frame of `engine`'s scene into the renderer (cleared first; not
  // presented). `time` (seconds) drives animations; `dt` is the frame's length.
  FrameOutcome Frame(const Engine& engine, double time, float dt);

  // When the window is scaled (SDL_RenderSetLogicalSize), SDL's events report the
  // pointer in scene coordinates but the OS pointer does not: take it from events.
  void set_pointer_from_events(bool v) { pointer_from_events_ = v; }

  // The keyboard's state for the frames to come: text size, developer view, the
  // focus ring (see KeyboardControls::view).
  void set_view(const ViewOptions& view) { view_ = view; }

  // True while an input field has the keyboard (the host keeps text input on).
  bool typing() const { return typing_; }
  // The field that has the keyboard, when one has it.
  Element* typing_in() const { return typing_ ? Resolve(typing_in_) : nullptr; }

  // Where the last frame drew `e` (screen pixels), when it drew it.
  std::optional<std::pair<ImVec2, ImVec2>> RectOf(const Element& e) const;
  // The topmost element the last frame drew at (x, y) that takes the pointer
  // (not bubbled to a clickable ancestor, unlike HitTest). nullptr: none.
  const Element* TopAt(float x, float y) const { return TopTarget(x, y); }

  // The element a click at (x, y) would reach, from the last frame's layout; the
  // topmost target, bubbled up to the nearest clickable ancestor. nullptr: none.
  Element* HitTest(float x, float y) const;

  // Text layouts made so far (measured and broken into lines): a frame whose
  // texts and sizes did not change makes none.
  uint64_t layouts_made() const { return fitted_.made() + row_heights_.made(); }

 private:
  struct Target {
    ImVec2 min, max;
    ElementRef element;
  };
  struct Layer {
    Element* element;
    int order;
    size_t seq;
    // A canvas inside a list (a row with a canvas of its own) stays inside the
    // list's rectangle.
    bool clipped = false;
    ImVec2 clip_min{}, clip_max{};
  };
  // A text fitted into its rect: the size it is drawn at and its lines.
  struct FittedText {
    float size = 0;
    TextBlock block;
  };
  struct DrawContext {
    float alpha = 1;
    bool on_light = false;     // inside a light (gold) button: labels go dark
    bool dimmed = false;       // inside a non-interactable button
    ImU32 text_override = 0;   // tabs colour their labels
    bool bold = false;
    bool label_below = false;  // icon buttons: the label sits under the icon
    bool label_band = false;   // tabs with an icon: the label sits in the lower band
    bool in_list = false;      // rows of a list grow to fit: texts keep their size
  };

  void Layout(Element& e, ImVec2 origin, ImVec2 parent_size, int order, const Rect* stacked);
  float RowHeightNeeded(const Element& row, float width);
  FittedText FitText(const TextFacet& t, float size, bool bold, float wrap, float room, bool in_list) const;
  void DrawTree(Element& e, DrawContext ctx);
  void DrawElement(Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx);
  void DrawText(Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawButton(Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx);
  void DrawToggle(Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawSlider(Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawInput(Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  // The puzzle board, its boxes and cells (board_drawing.cpp).
  void DrawBoardPart(Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void AddTarget(Element& e, ImVec2 min, ImVec2 max);
  // The ring around the focused element, over everything else.
  void DrawFocusRing();
  // Hands the keyboard to a field that the ring moved to, or takes it from one
  // the ring left.
  void FollowKeyboardFocus();
  // AddRectFilled, with large areas filled by SDL directly (through a draw-list
  // callback, in order): the software renderer shades big triangles slowly but
  // fills rectangles fast. Only the rounded corners stay triangles.
  void FillRect(ImVec2 min, ImVec2 max, ImU32 color, float radius = 0);
  Element* TopTarget(float x, float y) const;
  // The innermost list under `point` in this frame's layout, or nullptr.
  Element* ListAt(ImVec2 point);
  // Moves a list's scroll position by `dy`, kept within its content.
  void ScrollBy(Element& list, float dy);

  SDL_Renderer* renderer_;
  SDL_Window* window_;
  ImGuiContext* context_ = nullptr;
  FontSet fonts_;
  bool atlas_uploaded_ = false;  // the font texture is made; the atlas's pixels are freed
  float width_, height_;
  double time_ = 0;
  ImDrawList* list_ = nullptr;
  FrameOutcome outcome_;
  bool typing_ = false;
  // The keyboard's focus (KeyboardControls) decides which field has the keyboard.
  ViewOptions view_;
  uint64_t seen_focus_moves_ = 0;        // view_.focus_moves acted on so far
  ElementRef typing_in_;                 // the field that had the keyboard
  ElementRef focus_next_;                // the field to give the keyboard to
  int focus_frames_left_ = 0;            // frames the hand-over may take

  std::vector<Layer> layers_;
  std::unordered_map<const Element*, std::pair<ImVec2, ImVec2>> rects_;
  std::unordered_map<Element*, float> content_height_;  // lists: the height of their rows
  std::vector<Target> targets_;       // this frame's, in draw order
  std::vector<Target> last_targets_;  // the previous frame's, for hit tests
  std::vector<std::pair<ImVec2, ImVec2>> clips_;
  std::vector<std::pair<ImVec2, ImVec2>> layout_clips_;  // the lists being laid out, innermost last
  LayoutCache<FittedText> fitted_;   // DrawText's, per element
  LayoutCache<float> row_heights_;   // RowHeightNeeded's, per text element in a row
  std::deque<DirectFill> fills_;  // this frame's direct fills (stable addresses)
  Element* hover_ = nullptr;          // the target under the mouse at frame start
  Element* hover_clickable_ = nullptr;  // what a click there would reach
  ElementRef pressed_;                // clickable under the mouse when pressed
  ElementRef dragging_slider_;
  ElementRef drag_list_;        // the list under the pointer when it was pressed
  float drag_from_y_ = 0;       // the pointer's y at the last drag step
  bool drag_dragging_ = false;  // the press has moved far enough to scroll
  // The pointer as the window's events report it: used when the ImGui backend
  // cannot read the OS pointer (no pointer focus reported, e.g. some drivers).
  bool pointer_from_events_ = false;
  bool event_mouse_valid_ = false;
  bool event_left_down_ = false;  // between a left press event and its release
  ImVec2 event_mouse_;
};

}  // namespace pd::app
