#include "app/render/keyboard.h"

#include <algorithm>
#include <tuple>

#include <spdlog/spdlog.h>

#include "app/render/renderer.h"
#include "app/render/scene_query.h"
#include "platform/engine.h"

namespace pd::app::render {

namespace {

// A canvas (or a root) and everything under it up to the next canvas: drawn,
// and visited by the ring, as one piece.
struct Layer {
  platform::Element* element;
  int order;   // its sort order (a nested canvas without one takes its parent's)
  size_t seq;  // scene order
  bool above(const Layer& o) const { return std::tie(order, seq) > std::tie(o.order, o.seq); }
};

bool IsModal(const platform::Element& e) {
  return e.style == platform::ElementStyle::kPopup || e.style == platform::ElementStyle::kOverlay;
}

void CollectLayers(platform::Element& e, int order, std::vector<Layer>& out) {
  if (e.destroyed() || !e.active_self()) return;
  if (e.canvas && !e.canvas->enabled) return;
  if (e.canvas || !e.parent()) {
    if (e.canvas && e.canvas->sort_order != 0) order = e.canvas->sort_order;
    out.push_back(Layer{&e, order, out.size()});
  }
  for (auto& child : e.children()) CollectLayers(*child, order, out);
}

// The layer `e` is drawn in: its nearest canvas, or its root.
const platform::Element* LayerOf(const platform::Element& e) {
  const platform::Element* at = &e;
  while (at->parent() && !at->canvas) at = at->parent();
  return at;
}

bool Within(const platform::Element& e, const platform::Element& ancestor) {
  for (const platform::Element* at = &e; at; at = at->parent()) {
    if (at == &ancestor) return true;
  }
  return false;
}

void CollectFocusable(platform::Element& e, bool layer_root, std::vector<platform::Element*>& out) {
  if (e.destroyed() || !e.active_self()) return;
  if (e.canvas && !layer_root) return;  // a layer of its own
  if (Focusable(e)) out.push_back(&e);
  for (auto& child : e.children()) CollectFocusable(*child, false, out);
}

// A control that hides itself when pressed and shows its twin in its place (a
// tab and its highlighted self, the two sides of a switch): the focusable
// sibling with the same rectangle.
platform::Element* TwinOf(const platform::Element& e) {
  if (!e.parent()) return nullptr;
  for (auto& sibling : e.parent()->children()) {
    const platform::Rect& a = sibling->rect;
    const platform::Rect& b = e.rect;
    if (sibling.get() != &e && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h &&
        Focusable(*sibling)) {
      return sibling.get();
    }
  }
  return nullptr;
}

}  // namespace

bool Focusable(const platform::Element& e) {
  if (!IsShown(e)) return false;
  if (e.input || e.toggle || e.slider) return true;
  if (e.button) return e.button->interactable;
  return e.on_click.has_value();
}

std::vector<platform::Element*> FocusOrder(const platform::Engine& engine,
                                           const SceneRenderer* layout) {
  std::vector<Layer> layers;
  for (auto& root : engine.roots()) CollectLayers(*root, 0, layers);
  // While a popup is up, only it (and whatever is drawn above it) can be reached.
  const Layer* modal = nullptr;
  for (const Layer& l : layers) {
    if (IsModal(*l.element) && (!modal || l.above(*modal))) modal = &l;
  }
  std::vector<Layer> scope;
  for (const Layer& l : layers) {
    if (!modal || Within(*l.element, *modal->element) || l.above(*modal)) scope.push_back(l);
  }
  // The topmost layer first: panels and popups before the frame around them.
  std::stable_sort(scope.begin(), scope.end(),
                   [](const Layer& a, const Layer& b) { return a.order > b.order; });
  auto layer_rank = [&](const platform::Element* layer_element) -> const Layer* {
    for (const Layer& l : layers) {
      if (l.element == layer_element) return &l;
    }
    return nullptr;
  };
  std::vector<platform::Element*> out;
  for (const Layer& l : scope) {
    std::vector<platform::Element*> found;
    CollectFocusable(*l.element, true, found);
    for (platform::Element* e : found) {
      // Covered by another canvas (a panel opened over this one): not reachable,
      // as a click on it would not be either.
      if (layout) {
        if (auto rect = layout->RectOf(*e)) {
          ImVec2 c((rect->first.x + rect->second.x) * 0.5f,
                   (rect->first.y + rect->second.y) * 0.5f);
          if (const platform::Element* top = layout->TopAt(c.x, c.y)) {
            const Layer* top_layer = layer_rank(LayerOf(*top));
            if (top_layer && top_layer->element != l.element && top_layer->above(l)) continue;
          }
        }
      }
      out.push_back(e);
    }
  }
  return out;
}

KeyboardControls::KeyboardControls(platform::Engine& engine, bool developer_view)
    : engine_(engine), developer_view_(developer_view) {
  int stored = engine_.prefs().GetInt(std::string(kTextScaleKey), 100);
  text_scale_ = std::clamp(stored, kTextScales.front(), kTextScales.back());
  if (stored != text_scale_)
    spdlog::warn("text size {} % is out of range; using {} %", stored, text_scale_);
}

platform::Element* KeyboardControls::focused() const {
  platform::Element* e = Resolve(focus_);
  return e && Focusable(*e) ? e : nullptr;
}

bool KeyboardControls::ring_visible() const {
  platform::Element* e = focused();
  if (!ring_ || !e) return false;
  // A control that a panel opened over it now covers (the leaderboard over its
  // own button) is out of reach: no ring is left on it, and the next Tab starts
  // on the panel on top.
  const std::vector<platform::Element*> order = FocusOrder(engine_, layout_);
  return std::find(order.begin(), order.end(), e) != order.end();
}

ViewOptions KeyboardControls::view() const {
  return ViewOptions{static_cast<float>(text_scale_) / 100.0f, developer_view_,
                     ring_visible() ? focused() : nullptr, focus_moves_};
}

void KeyboardControls::PointerFocus(platform::Element* e) {
  ring_ = false;
  if (e && Focusable(*e)) focus_ = e->ref();
}

bool KeyboardControls::TypeText(std::string_view text) {
  platform::Element* e = focused();
  if (!e || !e->input) return false;
  e->input->text.append(text);
  return true;
}

void KeyboardControls::Move(int step) {
  std::vector<platform::Element*> order = FocusOrder(engine_, layout_);
  ring_ = true;
  ++focus_moves_;
  if (order.empty()) {
    focus_.reset();
    return;
  }
  platform::Element* current = focused();
  auto it = std::find(order.begin(), order.end(), current);
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  std::ptrdiff_t next = step > 0 ? 0 : n - 1;
  if (it != order.end()) next = ((it - order.begin() + step) % n + n) % n;
  focus_ = order[static_cast<size_t>(next)]->ref();
}

bool KeyboardControls::Activate(bool by_return) {
  platform::Element* e = focused();
  if (!e) return false;
  if (e->input) {
    // Return in a form's field presses its button, also after a click into it.
    if (!by_return || e->input->submit.empty()) return false;
    platform::Element* submit = engine_.Find(e->input->submit);
    if (!submit || !IsShown(*submit)) {
      spdlog::debug("keyboard: field '{}' names '{}' to press, which is not shown", e->name(),
                    e->input->submit);
      return false;
    }
    return engine_.Click(submit);
  }
  // A control is pressed only while the ring shows it: after a click elsewhere
  // the keys go to the scene as before.
  if (!ring_ || e->slider) return false;
  std::shared_ptr<platform::Element> keep =
      e->shared_from_this();  // a click may destroy what it pressed
  bool clicked = engine_.Click(e);
  // The focus stays where the player is: on the control that took the pressed
  // one's place.
  if (clicked && !Focusable(*e)) {
    if (platform::Element* twin = TwinOf(*e)) focus_ = twin->ref();
  }
  return clicked;
}

bool KeyboardControls::Escape() {
  std::vector<Layer> layers;
  for (auto& root : engine_.roots()) CollectLayers(*root, 0, layers);
  std::stable_sort(layers.begin(), layers.end(),
                   [](const Layer& a, const Layer& b) { return b.above(a); });
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    platform::Element& layer = *it->element;
    if (layer.canvas && !layer.canvas->escape.empty()) {
      platform::Element* close = layer.FindDescendant(layer.canvas->escape);
      if (close && IsShown(*close) && engine_.Click(close)) return true;
      spdlog::debug("keyboard: '{}' names '{}' for Escape, which cannot be pressed now",
                    layer.name(), layer.canvas->escape);
      return false;
    }
    // A popup without a way out (a notice that only quits) keeps Escape from
    // reaching what lies under it.
    if (IsModal(layer)) return false;
  }
  return false;
}

bool KeyboardControls::StepSlider(float direction) {
  platform::Element* e = focused();
  if (!ring_ || !e || !e->slider) return false;
  platform::SliderFacet& s = *e->slider;
  float step = (s.max - s.min) / 20;
  s.value = std::clamp(s.value + direction * step, s.min, s.max);
  if (e->on_click) engine_.InvokeBinding(*e->on_click, e);
  return true;
}

void KeyboardControls::SetTextScale(int percent) {
  percent = std::clamp(percent, kTextScales.front(), kTextScales.back());
  if (percent == text_scale_) return;
  text_scale_ = percent;
  engine_.prefs().SetInt(std::string(kTextScaleKey), percent);
  (void)engine_.prefs().Save();  // a failure is logged; the values stay in memory
  spdlog::info("text size {} %", percent);
}

bool KeyboardControls::Handle(UiKey key) {
  switch (key) {
    case UiKey::kTab:
      Move(1);
      return true;
    case UiKey::kShiftTab:
      Move(-1);
      return true;
    case UiKey::kReturn:
      return Activate(true);
    case UiKey::kSpace:
      return Activate(false);
    case UiKey::kEscape:
      return Escape();
    case UiKey::kLeft:
      return StepSlider(-1);
    case UiKey::kRight:
      return StepSlider(1);
    case UiKey::kTextLarger: {
      auto next = std::upper_bound(kTextScales.begin(), kTextScales.end(), text_scale_);
      SetTextScale(next == kTextScales.end() ? kTextScales.back() : *next);
      return true;
    }
    case UiKey::kTextSmaller: {
      auto below = std::lower_bound(kTextScales.begin(), kTextScales.end(), text_scale_);
      SetTextScale(below == kTextScales.begin() ? kTextScales.front() : *(below - 1));
      return true;
    }
    case UiKey::kTextReset:
      SetTextScale(100);
      return true;
    case UiKey::kDeveloperView:
      developer_view_ = !developer_view_;
      spdlog::info("developer view {}", developer_view_ ? "on: the status line shows" : "off");
      return true;
  }
  return false;
}

}  // namespace pd::app::render
