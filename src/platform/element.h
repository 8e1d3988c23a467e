// Scene elements: the nodes of the scene graph, with the UI facets the client uses.
//
// An element is owned by its parent (or by the engine, for scene roots) and is
// referred to elsewhere through ElementRef, a weak handle that goes empty when the
// element is destroyed. Activating an element (SetActive) and enabling its canvas
// are different things: a panel is shown by enabling its canvas while its element
// stays active.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/element_style.h"

namespace pd::platform {

class Component;
class Engine;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// Four 8-bit channels; a = 255 is opaque.
struct Color {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// The gap between the rows of a "vertical" layout, in pixels.
inline constexpr float kListSpacing = 8;

// Layout rectangle for the front end, in pixels relative to the parent's rect
// (x, y of the top-left corner; y grows downwards). Only the renderer reads it.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct CanvasFacet {
  bool enabled = true;
  int sort_order = 0;
  // The element (by name, inside this canvas) that the Escape key presses while
  // this canvas is the topmost one shown: its close or cancel control. Empty:
  // Escape does not close it.
  std::string escape{};
};

struct TextFacet {
  std::string text;
  Color color{255, 255, 255, 255};
  // Colour markup ("<color=#RRGGBB>...</color>") is rendered only when the element
  // opts in; everywhere else the text is drawn exactly as it stands.
  bool rich_text = false;
  float font_size = 24;
  std::string align = "left";  // "left", "center" or "right"
};

struct InputFieldFacet {
  std::string text;
  bool password = false;
  std::string placeholder;
  // The element (by name) that the Return key presses while this field has the
  // keyboard: its form's button. Empty: Return goes to the scene as any key does.
  std::string submit{};
};

struct ButtonFacet {
  bool interactable = true;
  std::string image;  // sprite resource name, e.g. "Images/Button01_s_Green"
  Color color{255, 184, 0, 255};
};

struct ToggleFacet {
  bool on = false;
  Color normal_color{255, 255, 255, 255};
};

struct SliderFacet {
  float value = 0;
  float min = 0;
  float max = 1;
};

struct ImageFacet {
  std::string sprite;
  Color color{255, 255, 255, 255};
};

struct AnimatorFacet {
  std::map<std::string, bool> bools;
  bool GetBool(const std::string& name) const {
    auto it = bools.find(name);
    return it != bools.end() && it->second;
  }
  void SetBool(const std::string& name, bool value) { bools[name] = value; }
};

// State of one audio source. Playback itself goes through the engine's AudioOutput,
// which the engine keeps in step with these fields (see Engine::SyncAudio).
struct AudioSourceFacet {
  std::string clip;
  float volume = 1;
  bool loop = false;
  bool playing = false;
  bool paused = false;
  uint64_t play_generation = 0;  // bumped by Play() so a restart is noticed

  // Kept by the engine's audio sync; not scene data.
  uint64_t output_id = 0;
  uint64_t synced_generation = 0;
  float synced_volume = -1;
  bool synced_paused = false;
  bool synced_playing = false;

  void Play() {
    playing = true;
    paused = false;
    ++play_generation;
  }
  void Pause() { paused = true; }
  void UnPause() { paused = false; }
  void Stop() {
    playing = false;
    paused = false;
  }
};

class Element;
using ElementRef = std::weak_ptr<Element>;

class Element : public std::enable_shared_from_this<Element> {
 public:
  explicit Element(std::string name);
  ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Activation. Deactivating an element disables callbacks on its components and
  // hides it and its subtree from Find; enabling a canvas does neither.
  bool active_self() const { return active_; }
  bool active_in_hierarchy() const;
  void SetActive(bool active);

  bool destroyed() const { return destroyed_; }

  Element* parent() const { return parent_; }
  const std::vector<std::shared_ptr<Element>>& children() const { return children_; }
  // Moves this element under `parent` (nullptr: scene root), at the end of its
  // children. World position is not preserved: the local position is kept.
  void SetParent(Element* parent);
  // Moves this element to position `index` among its parent's children.
  void SetSiblingIndex(size_t index);
  size_t sibling_index() const;

  Vec3 local_position;
  Vec3 local_scale{1, 1, 1};
  Vec3 world_position() const;
  Vec3 world_scale() const;
  void set_world_position(Vec3 world);

  Rect rect;
  ElementStyle style = ElementStyle::kNone;  // the look the front end gives it
  std::string layout;  // "" or "vertical": children are stacked by the renderer
  // A vertical list's scroll position: how far its content is moved up, in pixels
  // (0: the first row at the top). The front end keeps it within the content as the
  // wheel or a drag moves it; a recyclable scroll view reads it to choose the rows
  // it builds, and sets it back to 0 when it reloads.
  float scroll_y = 0;

  // Facets: present when the element has that kind of UI part.
  std::optional<CanvasFacet> canvas;
  std::optional<TextFacet> text;
  std::optional<InputFieldFacet> input;
  std::optional<ButtonFacet> button;
  std::optional<ToggleFacet> toggle;
  std::optional<SliderFacet> slider;
  std::optional<ImageFacet> image;
  std::optional<AnimatorFacet> animator;
  std::optional<AudioSourceFacet> audio;

  // A button binding: clicking the element calls `operation` on the component of
  // type `component_type` found on `target` (an element name; empty: this element).
  // With an `argument`, the operation is one that takes a text (the task name of
  // checkConnection, say).
  struct Binding {
    std::string target;
    std::string component_type;
    std::string operation;
    std::optional<std::string> argument{};
  };
  std::optional<Binding> on_click;
  // Further bindings a click calls after on_click, in order: a control that does
  // two things (the News tab switches the panel and starts the puzzle fetch).
  std::vector<Binding> also_on_click;

  // Components, in the order they were added.
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_) {
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }
  Component* GetComponentByType(std::string_view type_name) const;
  template <class T>
  T* GetComponentInChildren() const {
    if (auto* t = GetComponent<T>()) return t;
    for (auto& child : children_) {
      if (auto* t = child->GetComponentInChildren<T>()) return t;
    }
    return nullptr;
  }

  // Text facets of this element's subtree (itself included), depth first, in
  // hierarchy order. Inactive elements are included, as the engine's lookup does.
  std::vector<TextFacet*> TextsInChildren();
  // Audio sources of this element and its children, in hierarchy order.
  std::vector<AudioSourceFacet*> AudioSourcesInChildren();

  // Depth-first search of this subtree by name, including inactive elements.
  Element* FindDescendant(std::string_view name);

  bool dont_destroy_on_load() const { return dont_destroy_on_load_; }

  Engine* engine() const { return engine_; }
  ElementRef ref() { return weak_from_this(); }

 private:
  friend class Engine;
  friend class SceneLoader;

  std::string name_;
  bool active_ = true;
  bool destroyed_ = false;
  bool dont_destroy_on_load_ = false;
  Element* parent_ = nullptr;
  Engine* engine_ = nullptr;
  std::vector<std::shared_ptr<Element>> children_;
  std::vector<std::unique_ptr<Component>> components_;
};

// Resolves a weak reference; nullptr when the element is gone or destroyed.
inline Element* Resolve(const ElementRef& ref) {
  auto p = ref.lock();
  return (p && !p->destroyed()) ? p.get() : nullptr;
}

}  // namespace pd::platform
