// Keyboard-only use of the scene, for both hosts: a focus ring that Tab and
// Shift+Tab move over the interactable elements of the shown canvases, Return or
// Space to press the focused control, Return in a form's field to press its
// button, Escape to close the topmost panel that names its way out, the text
// size (Ctrl++, Ctrl+-, Ctrl+0; kept in the preferences) and the developer view
// (F12), which shows the status line. The hosts turn their key events into
// UiKey presses; the renderer reads the ring, the text size and the view from
// here. Main thread only, like the scene.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/element.h"

namespace pd {
namespace platform {
class Engine;
}  // namespace platform
}  // namespace pd

namespace pd::app::render {

class SceneRenderer;

enum class UiKey {
  kTab,
  kShiftTab,
  kReturn,
  kSpace,
  kEscape,
  kLeft,   // a focused slider steps down
  kRight,  // and up
  kTextLarger,
  kTextSmaller,
  kTextReset,
  kDeveloperView,
};

// The text sizes Ctrl++ and Ctrl+- step through, in percent of the scene's own.
inline constexpr std::array<int, 8> kTextScales = {80, 90, 100, 110, 125, 150, 175, 200};
// The preference key of the chosen size (an int, in percent).
inline constexpr std::string_view kTextScaleKey = "textScale";

// What the renderer needs of the keyboard state for one frame.
struct ViewOptions {
  float text_scale = 1;                // every text's size is multiplied by this
  bool developer_view = false;         // the status line is drawn
  platform::Element* focus = nullptr;  // the ring is drawn around it (nullptr: no ring)
  // Bumped each time the keyboard moves the focus, so that the renderer hands the
  // keyboard to a focused field (or takes it from one) once per move.
  uint64_t focus_moves = 0;
};

// Whether `e` takes the focus: shown, and a field, toggle, slider, interactable
// button or element with a click binding.
bool Focusable(const platform::Element& e);

// The elements the ring visits, in order. While a popup or overlay is shown, only
// the topmost one's; otherwise every shown canvas, the topmost canvas first and
// each in scene order. With `layout` (the renderer of the last frame), elements
// that another canvas covers are left out.
std::vector<platform::Element*> FocusOrder(const platform::Engine& engine,
                                           const SceneRenderer* layout);

class KeyboardControls {
 public:
  // Reads the stored text size. `developer_view`: the view at start (--verbose).
  KeyboardControls(platform::Engine& engine, bool developer_view);

  // The renderer whose last frame tells what covers what (may be nullptr, or
  // change: the headless runner makes one at its first need).
  void set_layout(const SceneRenderer* layout) { layout_ = layout; }

  // One key press. True when it was used here; the host then does not also hand
  // it to the scene (a Return that pressed a button does not send the chat too).
  bool Handle(UiKey key);

  // A pointer click or a field taking the keyboard: the focus moves there (when
  // it can take it) and the ring hides until the next Tab.
  void PointerFocus(platform::Element* e);

  // Types `text` at the end of the focused input field (the headless runner's
  // stand-in for the window's typing). False when no field has the focus.
  bool TypeText(std::string_view text);

  // The focused element, when it is still focusable; nullptr otherwise.
  platform::Element* focused() const;
  // The ring shows: moved by the keyboard, on a control that can be reached now.
  bool ring_visible() const;
  int text_scale_percent() const { return text_scale_; }
  bool developer_view() const { return developer_view_; }
  ViewOptions view() const;

 private:
  void Move(int step);
  bool Activate(bool by_return);
  bool Escape();
  bool StepSlider(float direction);
  void SetTextScale(int percent);

  platform::Engine& engine_;
  const SceneRenderer* layout_ = nullptr;
  platform::ElementRef focus_;
  bool ring_ = false;
  bool developer_view_ = false;
  int text_scale_ = 100;
  uint64_t focus_moves_ = 0;
};

}  // namespace pd::app::render
