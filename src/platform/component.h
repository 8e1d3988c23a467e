// Components: behaviour attached to scene elements, created by type name.
//
// Lifecycle, in engine order: creation (Awake), enable (OnEnable), before the first
// frame (Start), every fixed step (FixedUpdate, 50 per second), every frame
// (Update), focus and pause changes, destroy (OnDestroy). Callbacks run on the main
// thread only. No exception may leave a callback: the engine catches and logs one
// that does, so one faulty component cannot stop the loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/element.h"
#include "platform/task.h"

namespace pd::platform {

class Engine;
class Component;

// The per-step and per-frame callbacks of a component's class that the engine
// calls: only those the class overrides, so that the many components that only
// answer clicks or keep state (a puzzle board's 81 cells) cost nothing a frame.
enum FrameCallback : unsigned {
  kCallsFixedUpdate = 1u << 0,
  kCallsUpdate = 1u << 1,
  kCallsEveryFrameCallback = kCallsFixedUpdate | kCallsUpdate,
};

// Which of them `T` overrides, known at compile time. An override of
// FixedUpdate or Update must be public (this names it).
template <class T>
constexpr unsigned FrameCallbacksOf() {
  unsigned calls = 0;
  if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>)
    calls |= kCallsFixedUpdate;
  if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) calls |= kCallsUpdate;
  return calls;
}

// Makes a component of type T that knows which frame callbacks it overrides
// (the registry's factories and Engine::AddComponent<T> make them this way).
template <class T>
std::unique_ptr<T> MakeComponent();

// A field value given to a component by its scene or prefab: a number, a text, a
// bool or a reference to another element of the same scene (by name).
struct FieldValue {
  std::variant<double, std::string, bool, ElementRef> value;
};

class Component {
 public:
  Component() = default;
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // The registered type name ("Titlescreen", "MainMenu", ...).
  virtual std::string_view type_name() const = 0;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void OnApplicationFocus(bool /*has_focus*/) {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnDestroy() {}
  // A pointer click on this component's element (cells of the puzzle board).
  virtual void OnPointerClick() {}

  Element& element() const { return *element_; }
  Engine& engine() const { return *engine_; }
  bool started() const { return started_; }
  bool enabled() const { return enabled_; }
  // The frame callbacks the engine calls (FrameCallback bits). A component made
  // other than by MakeComponent gets them all: the engine then calls both, as
  // it must when it cannot know.
  unsigned frame_callbacks() const { return frame_callbacks_; }

  // Calls the operation bound under `name` (button bindings). Returns false when
  // the component has no such operation.
  bool Invoke(std::string_view name);
  // The same for an operation that takes a text (bound with BindWithText).
  bool Invoke(std::string_view name, const std::string& argument);
  bool HasOperation(std::string_view name) const;

  // Scene-given fields. Valid from Awake on.
  const std::map<std::string, FieldValue, std::less<>>& fields() const { return fields_; }
  // The element a reference field names, or nullptr when absent or destroyed.
  Element* FieldRef(std::string_view name) const;
  std::string FieldString(std::string_view name, std::string fallback = "") const;
  double FieldNumber(std::string_view name, double fallback = 0) const;

  // Starts a task owned by this component; it ends with the component. The task
  // runs up to its first suspension inside this call.
  TaskHandle StartTask(Task task);
  // Ends a task of this component now, at its current wait: a web request it
  // awaits is aborted and its reply never handled. Nothing happens for a task
  // that has finished or belongs to another component; a task cannot end itself
  // this way (it returns instead).
  void CancelTask(const TaskHandle& task);
  // Number of tasks of this component that have not finished.
  size_t live_task_count() const;

 protected:
  // Registers a public operation that scene bindings can call by name.
  void Bind(std::string name, std::function<void()> op);
  // Registers one that takes the binding's text argument.
  void BindWithText(std::string name, std::function<void(const std::string&)> op);

 private:
  friend class Engine;
  friend class SceneLoader;
  Element* element_ = nullptr;
  Engine* engine_ = nullptr;
  bool awoken_ = false;
  bool started_ = false;
  bool enabled_ = false;
  bool destroyed_ = false;
  unsigned frame_callbacks_ = kCallsEveryFrameCallback;
  template <class T>
  friend std::unique_ptr<T> MakeComponent();
  std::map<std::string, FieldValue, std::less<>> fields_;
  std::unordered_map<std::string, std::function<void()>> operations_;
  std::unordered_map<std::string, std::function<void(const std::string&)>> text_operations_;
  std::vector<std::shared_ptr<TaskState>> tasks_;
};

template <class T>
std::unique_ptr<T> MakeComponent() {
  auto c = std::make_unique<T>();
  c->frame_callbacks_ = FrameCallbacksOf<T>();
  return c;
}

// Creates components by type name, for scenes and prefabs.
class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;
  static ComponentRegistry& Global();

  void Register(std::string type_name, Factory factory);
  std::unique_ptr<Component> Create(std::string_view type_name) const;
  bool Contains(std::string_view type_name) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

// Registers T under `name` at static-initialisation time:
//   PD_REGISTER_COMPONENT(Titlescreen, "Titlescreen");
// The registering translation unit must be linked in: the client's components
// live in the shared library prizedraw_client, whose static initialisers all run
// when it is loaded.
#define PD_REGISTER_COMPONENT(Type, Name)                                                       \
  static const bool pd_registered_##Type = [] {                                                 \
    ::pd::platform::ComponentRegistry::Global().Register(Name, [] {                             \
      return std::unique_ptr<::pd::platform::Component>(::pd::platform::MakeComponent<Type>()); \
    });                                                                                         \
    return true;                                                                                \
  }()

}  // namespace pd::platform
