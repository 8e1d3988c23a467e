// Draws the engine's scene graph into Dear ImGui draw lists and turns pointer
// input into clicks on elements. It knows no window system: the host hands it a
// surface that turns the draw lists into pixels and, with a window, the input
// that feeds ImGui (surface.h; SDL2's in app/sdl_surface.h).
//
// Per frame: the host feeds its window's events to its input, calls Frame,
// applies the outcome to the engine (ApplyOutcome: clicks, slider changes) and
// presents. Everything runs on the main thread, between loop iterations.
//
// The drawing of each kind of widget has a file of its own: element_drawing.cpp
// (panels, cards, bars, images), text_drawing.cpp, button_drawing.cpp,
// control_drawing.cpp (toggles, sliders, input fields), board_drawing.cpp; the
// layout is in scene_layout.cpp, larger text and the text check in reflow.cpp.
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

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/render/fonts.h"
#include "app/render/frame_snapshot.h"
#include "app/render/keyboard.h"
#include "app/render/painter.h"
#include "app/render/surface.h"
#include "app/render/text_layout.h"
#include "platform/element.h"

namespace pd {
namespace platform {
class Engine;
}  // namespace platform
}  // namespace pd

namespace pd::app::render {

struct FrameOutcome {
  std::vector<platform::ElementRef> clicked;         // each goes to Engine::Click
  std::vector<platform::ElementRef> slider_changed;  // each runs its element's on_click binding
  // The frame was drawn on the surface (the host presents it); false when it
  // would have drawn exactly what the surface already shows.
  bool drawn = false;
};

// Applies a frame's outcome to the engine (after the frame, so the scene graph is
// never changed while it is being drawn).
void ApplyOutcome(platform::Engine& engine, const FrameOutcome& outcome);

// Styles of the fixed frame: the header, the bars, the board and their parts
// keep their size when the text grows (their texts fit the room they have).
bool FixedStyle(platform::ElementStyle style);

// Whether a button's label is drawn bold (on a light, gold button).
bool LabelDrawnBold(const platform::Element& button);

// The horizontal padding inside an input field.
inline constexpr float kFieldPadX = 16;
// A tab's label under its icon: its size at 100 %, and the margin it keeps
// inside its tab.
inline constexpr float kTabLabelSize = 15;
inline constexpr float kTabLabelPad = 6;

class SceneRenderer {
 public:
  // Draws on `surface`; `input` is the window's (nullptr offscreen: no input).
  // Both must outlive the renderer. Creates its own ImGui context; loads the fonts.
  SceneRenderer(RenderSurface& surface, WindowInput* input, float width, float height);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Lays out one frame of `engine`'s scene and takes the frame's input; draws it
  // onto the surface (cleared first; not presented) only when it differs from
  // the last frame drawn, or after RedrawNextFrame. `time` (seconds) drives
  // animations; `dt` is the frame's length. The outcome says whether it drew.
  FrameOutcome Frame(const platform::Engine& engine, double time, float dt);
  // The next frame is drawn whatever it shows: the surface's pixels were lost
  // (a window exposed again) or are wanted anew (a screenshot).
  void RedrawNextFrame() { snapshot_.Forget(); }
  // Frames drawn on the surface so far.
  uint64_t frames_drawn() const { return frames_drawn_; }
  // The fonts the frames are drawn with (their atlas holds the scene's characters).
  const FontSet& fonts() const { return fonts_; }

  // The keyboard's state for the frames to come: text size, developer view, the
  // focus ring (see KeyboardControls::view).
  void set_view(const ViewOptions& view) { view_ = view; }

  // True while an input field has the keyboard (the host keeps text input on).
  bool typing() const { return typing_; }
  // The field that has the keyboard, when one has it.
  platform::Element* typing_in() const { return typing_ ? platform::Resolve(typing_in_) : nullptr; }

  // Where the last frame drew `e` (screen pixels), when it drew it.
  std::optional<std::pair<ImVec2, ImVec2>> RectOf(const platform::Element& e) const;
  // The topmost element the last frame drew at (x, y) that takes the pointer
  // (not bubbled to a clickable ancestor, unlike HitTest). nullptr: none.
  const platform::Element* TopAt(float x, float y) const { return TopTarget(x, y); }

  // The element a click at (x, y) would reach, from the last frame's layout; the
  // topmost target, bubbled up to the nearest clickable ancestor. nullptr: none.
  platform::Element* HitTest(float x, float y) const;

  // Text layouts made so far (measured and broken into lines): a frame whose
  // texts and sizes did not change makes none.
  uint64_t layouts_made() const { return fitted_.made() + row_heights_.made() + needs_.made(); }

  // What the last frame drew of its texts that a reader could not read whole: a
  // text cut by its list or screen, running out of its rect, wider than the
  // screen, a placeholder cut by its field, two texts on top of each other or
  // so close beside each other that they read as one, or a label that wraps
  // beside the one-line value it names. One line each, naming the elements;
  // empty when every text shows whole (text that scrolls out of view counts as
  // shown, except in the fixed frame, which never scrolls).
  std::vector<std::string> TextIssues() const;
  // Valid from the frame after it is turned on (costs a record per text drawn).
  void set_collect_texts(bool on) { collect_texts_ = on; }

 private:
  struct Target {
    ImVec2 min, max;
    platform::ElementRef element;
  };
  struct Layer {
    platform::Element* element;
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
  // How a text meets a rect too small for it: shrinks to fit (down to 80 %),
  // keeps its size (its element grows: list rows, and panels with larger text),
  // or, larger text in the fixed frame, shrinks as far as the scene's own size.
  enum class FitMode { kShrinkToRoom, kGrow, kFitRoom };
  // Where and how an element's text is drawn in the element's rect.
  struct TextSpec {
    ImVec2 min, max;  // the text's box
    float size = 0;   // asked for, scaled
    bool bold = false;
    float pad = 2;
    float wrap = 0;
    HAlign align = HAlign::kLeft;
    FitMode mode = FitMode::kShrinkToRoom;
  };
  // A text as drawn, for TextIssues.
  struct DrawnText {
    platform::ElementRef element;
    ImVec2 ink_min, ink_max;    // where its lines are
    ImVec2 box_min, box_max;    // the element's rect
    ImVec2 clip_min, clip_max;  // what shows of the layer there
    size_t seq = 0;             // when it was drawn (DrawElement's count)
    bool scrolled = false;      // inside a list or a scrolling canvas
    bool runs_below = false;    // meant to run on below its rect (an icon's label)
    bool fixed = false;         // in the fixed frame (header, tab bar, board)
    bool in_button = false;
    bool in_list = false;  // a list row's: the row grows to hold it
    size_t lines = 0;
    float line_height = 0;
  };
  struct DrawContext {
    float alpha = 1;
    bool on_light = false;    // inside a light (gold) button: labels go dark
    bool dimmed = false;      // inside a non-interactable button
    ImU32 text_override = 0;  // tabs colour their labels
    bool bold = false;
    bool label_below = false;  // icon buttons: the label sits under the icon
    bool label_band = false;   // tabs with an icon: the label sits in the lower band
    float tab_label_size = 0;  // the tab bar's one label size (scaled); 0: none
    bool in_button = false;    // a button's own text or its label
    bool in_list = false;      // rows of a list grow to fit: texts keep their size
    bool fixed = false;  // in the fixed frame (header, tab bar, board): larger text fits its room
    bool scrolled = false;  // inside something that scrolls (a list, a scrolling canvas)
  };

  // A frame's steps (Frame): ImGui's new frame with the surface's and the
  // input's; the press, release and drag against the last frame's layout; the
  // layout of every root; the layers drawn into one full-screen window; the
  // surface drawing the result.
  void BeginImGuiFrame(const platform::Engine& engine, float dt);
  void TakePointer(bool mouse_valid, ImVec2 mouse);
  void ScrollByPointer(bool mouse_valid, ImVec2 mouse);
  void LayoutScene(const platform::Engine& engine);
  void DrawLayers();
  void RenderFrame();

  // Lays out `e` and its subtree (scene_layout.cpp); returns how much taller
  // than its rect larger text made it (0 at the scene's own text size).
  // `fixed`: inside the fixed frame.
  float Layout(platform::Element& e, ImVec2 origin, ImVec2 parent_size, int order,
               const platform::Rect* stacked, bool fixed);
  // Layout's steps: where `e` is drawn; a layer for a canvas or root; the rows
  // of a list; the children of anything else (returns the growth).
  std::pair<ImVec2, ImVec2> PlaceRect(const platform::Element& e, ImVec2 origin, ImVec2 parent_size,
                                      const platform::Rect* stacked) const;
  void AddLayer(platform::Element& e, int order);
  void LayoutList(platform::Element& e, ImVec2 min, ImVec2 max, int order, bool fixed);
  float LayoutChildren(platform::Element& e, ImVec2 min, ImVec2 max, int order, bool fixed);
  float RowHeightNeeded(const platform::Element& row, float width, bool fixed);
  // The intersection of [min, max] with the innermost list being laid out.
  std::pair<ImVec2, ImVec2> ClipWithin(ImVec2 min, ImVec2 max) const;
  // Larger text (reflow.cpp): whether texts push what lies below them here; the
  // height `e` itself needs for its text, toggle or field at `size`; how much
  // taller its subtree needs to be (measured only, nothing recorded).
  bool Reflows(bool fixed) const { return text_scale() > 1 && !fixed; }
  float OwnNeed(const platform::Element& e, ImVec2 size);
  float Growth(const platform::Element& e, ImVec2 size, bool fixed);
  // Places the children of `e` from the top down, each moved down by what the
  // children wholly above it grew: place(child, shift) lays one out (or
  // measures it) and returns its growth.
  template <class Place>
  static void ReflowChildren(const platform::Element& e, float parent_h, Place&& place);
  // Moves the lists and scrolling canvases around the focused element so that it
  // is in view.
  // True when it moved one (the frame is then laid out again).
  bool ScrollFocusIntoView();
  // Records a drawn text (or a field's placeholder) for TextIssues.
  void NoteText(const platform::Element& e, const TextBlock& block, HAlign align, ImVec2 box_min,
                ImVec2 box_max, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void NotePlaceholder(const platform::Element& e, ImFont* font, ImVec2 at, ImVec2 clip_max);
  TextSpec SpecFor(const platform::Element& e, ImVec2 min, ImVec2 max,
                   const DrawContext& ctx) const;
  FittedText FitText(const platform::TextFacet& t, float size, bool bold, float wrap, float room,
                     FitMode mode) const;
  // An input field's font: its size, scaled, as far down as its placeholder needs.
  ImFont* InputFont(const platform::Element& e, float width) const;
  float text_scale() const { return view_.text_scale > 0 ? view_.text_scale : 1; }
  // Scene values bounded so that a broken file cannot break the frame.
  static float SaneValue(float v, float bound);
  static platform::Rect SaneRect(const platform::Rect& r);
  // Builds the font atlas again when the text size changed, or when a text of
  // the scene holds a character the atlas lacks (fonts.h).
  void RebuildFontsForScale();
  void RebuildFontsForNewGlyphs(const platform::Engine& engine);
  void DrawTree(platform::Element& e, DrawContext ctx);
  // An element: its surface by style, its image, then its facets' widgets.
  void DrawElement(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx);
  // What of `e` hides the texts drawn before it (while texts are collected).
  void NoteCoverOf(const platform::Element& e, ImVec2 min, ImVec2 max, bool full);
  // The card, scrim, bar or placeholder that `e`'s style puts under it.
  void DrawSurfaceOf(platform::Element& e, ImVec2 min, ImVec2 max, bool full, DrawContext& ctx);
  void DrawImage(platform::Element& e, ImVec2 min, ImVec2 max, bool full, const DrawContext& ctx);
  void DrawText(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawButton(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx);
  // DrawButton's kinds: a tab, an image button, a text link, a filled or outlined one.
  void DrawTab(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered, DrawContext& ctx);
  // The one size of every label of the tab bar that holds `tab`: the largest,
  // up to `largest`, at which each label fits its tab with a margin, so that the
  // labels read apart and alike. Measured once per frame per bar.
  float TabLabelSize(const platform::Element& tab, float tab_width, float largest);
  void DrawImageButton(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered, bool pressed,
                       DrawContext& ctx);
  void DrawFilledButton(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered, bool pressed,
                        DrawContext& ctx);
  void DrawToggle(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawSlider(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void DrawInput(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  // DrawInput's two ways: the ImGui widget that takes the keyboard, where the
  // player can reach the field, or else the field's text (or placeholder) as it
  // stands.
  void DrawLiveField(platform::Element& e, ImVec2 min, ImVec2 max, ImFont* font, ImVec2 pad,
                     bool focus_here);
  void DrawFieldText(platform::Element& e, ImVec2 min, ImVec2 max, ImFont* font, ImVec2 pad,
                     const DrawContext& ctx);
  // The puzzle board, its boxes and cells (board_drawing.cpp).
  void DrawBoardPart(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx);
  void AddTarget(platform::Element& e, ImVec2 min, ImVec2 max);
  // The ring around the focused element, over everything else.
  void DrawFocusRing();
  // Hands the keyboard to a field that the ring moved to, or takes it from one
  // the ring left.
  void FollowKeyboardFocus();
  // AddRectFilled, with large areas filled by the surface (see Painter).
  void FillRect(ImVec2 min, ImVec2 max, ImU32 color, float radius = 0) {
    painter_.FillRect(min, max, color, radius);
  }
  platform::Element* TopTarget(float x, float y) const;
  // The innermost list under `point` in this frame's layout, or nullptr.
  platform::Element* ListAt(ImVec2 point);
  // Moves a list's scroll position by `dy`, kept within its content.
  void ScrollBy(platform::Element& list, float dy);

  RenderSurface& surface_;
  WindowInput* input_;  // nullptr: no input (offscreen)
  ImGuiContext* context_ = nullptr;
  FontSet fonts_;
  bool atlas_uploaded_ = false;  // the font texture is made; the atlas's pixels are freed
  float width_, height_;
  double time_ = 0;
  ImDrawList* list_ = nullptr;
  Painter painter_;  // fills into list_
  FrameOutcome outcome_;
  FrameSnapshot snapshot_;  // the last frame drawn on the surface
  uint64_t frames_drawn_ = 0;
  bool typing_ = false;
  // The keyboard's focus (KeyboardControls) decides which field has the keyboard.
  ViewOptions view_;
  uint64_t seen_focus_moves_ = 0;    // view_.focus_moves acted on so far
  platform::ElementRef typing_in_;   // the field that had the keyboard
  platform::ElementRef focus_next_;  // the field to give the keyboard to
  int focus_frames_left_ = 0;        // frames the hand-over may take

  std::vector<Layer> layers_;
  std::unordered_map<const platform::Element*, std::pair<ImVec2, ImVec2>> rects_;
  std::unordered_map<platform::Element*, float>
      content_height_;  // lists and scrolling canvases: their content's height
  // Scrolling canvases: the rect their children are clipped to.
  std::unordered_map<const platform::Element*, std::pair<ImVec2, ImVec2>> content_clip_;
  // Rows of lists: their top within the list's content (also those out of view).
  std::unordered_map<const platform::Element*, std::pair<float, float>>
      row_offsets_;                     // top, height
  bool collect_texts_ = false;          // TextIssues is asked for
  std::vector<DrawnText> drawn_texts_;  // this frame's, while collected
  // Opaque areas drawn this frame (cards, bars, a popup's scrim), while texts are
  // collected: a text drawn before one that covers it is hidden, as meant.
  struct DrawnCover {
    ImVec2 min, max;
    size_t seq;
  };
  std::vector<DrawnCover> drawn_covers_;
  size_t draw_seq_ = 0;
  void NoteCover(ImVec2 min, ImVec2 max);
  uint64_t scrolled_for_moves_ = 0;   // view_.focus_moves brought into view
  std::vector<Target> targets_;       // this frame's, in draw order
  std::vector<Target> last_targets_;  // the previous frame's, for hit tests
  std::vector<std::pair<ImVec2, ImVec2>> clips_;
  std::vector<std::pair<ImVec2, ImVec2>> layout_clips_;  // the lists being laid out, innermost last
  LayoutCache<FittedText> fitted_;                       // DrawText's, per element
  LayoutCache<float> row_heights_;  // RowHeightNeeded's, per text element in a row
  LayoutCache<float> needs_;        // OwnNeed's text heights, per element
  // TabLabelSize's answers in this frame, per tab bar.
  std::unordered_map<const platform::Element*, float> tab_label_sizes_;
  platform::Element* hover_ = nullptr;            // the target under the mouse at frame start
  platform::Element* hover_clickable_ = nullptr;  // what a click there would reach
  platform::ElementRef pressed_;                  // clickable under the mouse when pressed
  platform::ElementRef dragging_slider_;
  platform::ElementRef drag_list_;  // the list under the pointer when it was pressed
  float drag_from_y_ = 0;           // the pointer's y at the last drag step
  bool drag_dragging_ = false;      // the press has moved far enough to scroll
};

template <class Place>
void SceneRenderer::ReflowChildren(const platform::Element& e, float parent_h, Place&& place) {
  // Something counts as above a child when it ends before the child's top (a few
  // pixels of overlap, as between a title and its subtitle, included).
  constexpr float kOverlapSlack = 8;
  struct Placed {
    float bottom;  // as the scene has it
    float push;    // how far it moved down plus how much it grew
  };
  std::vector<platform::Element*> kids;
  kids.reserve(e.children().size());
  for (auto& child : e.children()) kids.push_back(child.get());
  std::stable_sort(
      kids.begin(), kids.end(),
      [](const platform::Element* a, const platform::Element* b) { return a->rect.y < b->rect.y; });
  std::vector<Placed> placed;
  placed.reserve(kids.size());
  for (platform::Element* child : kids) {
    float top = child->rect.y;
    float shift = 0;
    for (const Placed& p : placed) {
      if (p.bottom <= top + kOverlapSlack) shift = std::max(shift, p.push);
    }
    float grown = place(*child, shift);
    float h = child->rect.h > 0 ? child->rect.h : parent_h - top;
    placed.push_back(Placed{top + h, shift + grown});
  }
}

}  // namespace pd::app::render
