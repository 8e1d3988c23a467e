// The engine: the scene graph, the component lifecycle, the main loop and the
// services that components reach (clock, input, preferences, web, audio, ...).
//
// One loop iteration (RunIteration, one function a step), in this order:
//   1. iteration hooks (the game-server message queue is drained here, the web
//      transport is pumped here);
//   2. Start for every enabled component that has not started;
//   3. the fixed steps that are due (50 per second, at most a third of a second's
//      worth per iteration);
//   4. Update for every enabled component;
//   5. tasks whose wait is over are resumed;
//   6. audio sources are synced with the audio output;
//   7. elements destroyed during the iteration are removed (OnDestroy first);
//   8. a requested scene load is performed, and Start runs at once for the
//      components it brought (before their first fixed step and frame, as in
//      step 2; what a Start sends goes out with this iteration's frames);
//   9. end-of-iteration hooks (the game-server link's frames go out here).
// Everything runs on the thread that calls RunIteration (the main thread).
// Between iterations a host that waits for its next frame hands over what
// arrives in the meantime (ServiceArrivals, WaitForNextFrame), so that a reply
// or a message is passed on when it arrives, not a frame later.
//
// The per-frame steps never walk the scene graph: the engine keeps flat lists of
// the enabled components (hierarchy order), of those among them whose class
// overrides FixedUpdate or Update (FrameCallbacksOf: the others are not called
// at all), of those not started yet and of the elements with an audio source,
// and rebuilds them only after the hierarchy or an enabled state changed. An
// idle iteration so costs in proportion to the components that do something
// every frame, whatever the number of elements and other components.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/advert_sdks.h"
#include "platform/audio_output.h"
#include "platform/clock.h"
#include "platform/component.h"
#include "platform/element.h"
#include "platform/input.h"
#include "platform/local_notifications.h"
#include "platform/platform_services.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/settings.h"
#include "platform/web_client.h"

namespace pd::platform {

// Everything the engine is built from. Hosts fill it (desktop, headless, tests);
// any member left empty gets a safe default (virtual clock, in-memory stores,
// silent audio, a transport that fails every post as a connection error).
struct EngineServices {
  Settings settings;
  std::unique_ptr<TimeSource> time;
  std::unique_ptr<WebTransport> web;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<SecureStore> secure;
  // The seal of the data folder's own files (file_seal.h), made from the secure
  // store's key; none: they are written and read unsealed (tests, stores kept
  // in memory). The preferences and the notification scheduler are handed it
  // by their host; the award outbox takes it from here.
  std::shared_ptr<FileSeal> file_seal;
  std::unique_ptr<AudioOutput> audio;
  std::unique_ptr<LinkOpener> links;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<NetworkReachability> reachability;
  std::unique_ptr<DeviceIdentity> device;
  // Advert SDKs; a missing one makes every call into it a (swallowed) failure.
  AdvertSdks adverts;
  std::unique_ptr<LocalNotificationScheduler> notifications;
  std::unique_ptr<PushService> push;
};

class Engine {
 public:
  explicit Engine(EngineServices services);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process (the most recently constructed one that is alive).
  static Engine* Current();

  // ---- Scenes -------------------------------------------------------------
  // Requests a scene load; it happens at the end of the current iteration (the
  // rest of the current step still runs), or, asked for between iterations (a
  // reply handed over by ServiceArrivals), at the end of that hand-over; the new
  // scene's components get their Start there too. A later request in the same
  // iteration replaces an earlier one.
  void LoadScene(std::string name);
  // Loads a scene at once (hosts: the first scene; tests). Returns false and
  // keeps the current scene when the file is missing or malformed.
  bool LoadSceneNow(const std::string& name);
  const std::string& active_scene() const { return active_scene_; }
  const std::string& pending_scene() const { return pending_scene_; }
  int scene_loads() const { return scene_loads_; }

  // First element named `name` that is active in the hierarchy, depth first over
  // the roots in order; nullptr when none. Deactivated elements (and everything
  // under them) are not found; a disabled canvas is.
  Element* Find(std::string_view name) const;
  // Same search including inactive elements (scene references, tests).
  Element* FindIncludingInactive(std::string_view name) const;
  const std::vector<std::shared_ptr<Element>>& roots() const { return roots_; }

  // Creates an empty element under `parent` (nullptr: a scene root).
  Element* CreateElement(std::string name, Element* parent = nullptr);
  // Instantiates the prefab "Prefabs/X" (assets/prefabs/X.json) under `parent`.
  // Components are created and woken at once. nullptr (logged) when the prefab
  // cannot be read.
  Element* Instantiate(std::string_view prefab, Element* parent);
  // Adds a component; it is woken at once when its element is active.
  Component* AddComponent(Element& element, std::unique_ptr<Component> component);
  template <class T>
  T* AddComponent(Element& element) {
    return static_cast<T*>(AddComponent(element, MakeComponent<T>()));
  }
  // Marks `element` and its subtree destroyed: it is no longer found and gets no
  // callbacks; it is removed at the end of the iteration.
  void Destroy(Element* element);
  // Marks a root element (or the root of `element`) to survive scene loads.
  void DontDestroyOnLoad(Element* element);

  // ---- Loop ---------------------------------------------------------------
  void RunIteration();
  // Between iterations: hands over what arrived since the last one without
  // waiting for the next (the link's messages and connect outcome through the
  // iteration hooks, the web transport's finished posts, then the tasks whose
  // outside wait that ended), performs a scene load that this asked for (with
  // the new scene's Start, as at the end of an iteration), and sends what all
  // that sent (the end hooks). Fixed steps, frames and timed waits keep to the
  // iterations. Not from inside a callback.
  void ServiceArrivals();
  // Waits until `next_frame`, passing on what arrives meanwhile as it arrives
  // (ServiceArrivals when the arrival doorbell rings): how a host waits for its
  // next frame.
  void WaitForNextFrame(std::chrono::steady_clock::time_point next_frame);
  uint64_t iteration() const { return iteration_; }
  // Runs exactly one fixed step now (tests).
  void RunFixedStep();

  void SetTargetFrameRate(int fps) { target_frame_rate_ = fps; }
  int target_frame_rate() const { return target_frame_rate_; }
  void SetRunInBackground(bool v) { run_in_background_ = v; }
  bool run_in_background() const { return run_in_background_; }
  // Screen sleep timeout; -1 means never dim.
  void SetSleepTimeout(int seconds) { sleep_timeout_ = seconds; }
  int sleep_timeout() const { return sleep_timeout_; }

  // Focus and pause changes, from the host's window events. A pause also waits
  // until the preference store's saves are on disk.
  void SetFocus(bool has_focus);
  void SetPaused(bool paused);
  bool has_focus() const { return has_focus_; }
  bool paused() const { return paused_; }

  void Quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }

  // A click on `element`: flips a toggle, calls the button binding and the
  // element's OnPointerClick handlers. Ignored (returns false) when the element is
  // inactive, destroyed, under a disabled canvas, or a non-interactable button.
  bool Click(Element* element);
  // Calls `operation` on component `type` of element `target`, as a binding would.
  bool InvokeBinding(const Element::Binding& binding, Element* self);

  // Hooks run at the start of every iteration; returns an id for removal.
  int AddIterationHook(std::function<void()> hook);
  // Hooks run at the very end of every iteration, after a requested scene load
  // (the game-server link writes the iteration's frames here); same ids.
  int AddIterationEndHook(std::function<void()> hook);
  void RemoveIterationHook(int id);

  // ---- Services -----------------------------------------------------------
  Clock& clock() { return clock_; }
  Input& input() { return input_; }
  Preferences& prefs() { return *services_.prefs; }
  SecureStore& secure_store() { return *services_.secure; }
  const std::shared_ptr<FileSeal>& file_seal() const { return services_.file_seal; }
  WebClient& web() { return web_client_; }
  AudioOutput& audio() { return *services_.audio; }
  LinkOpener& links() { return *services_.links; }
  Clipboard& clipboard() { return *services_.clipboard; }
  NetworkReachability& reachability() { return *services_.reachability; }
  DeviceIdentity& device() { return *services_.device; }
  // The advert SDKs. A test that puts one in after construction calls its
  // AttachEngine itself.
  AdvertSdks& adverts() { return services_.adverts; }
  LocalNotificationScheduler& notifications() { return *services_.notifications; }
  PushService& push() { return *services_.push; }
  const Settings& settings() const { return services_.settings; }
  Settings& mutable_settings() { return services_.settings; }

  // ---- Tasks ---------------------------------------------------------------
  // Resumes a task now (Component::StartTask runs a new task to its first
  // suspension this way); a task left waiting is kept and resumed by the loop.
  void ResumeTask(TaskState& state);

 private:
  friend class SceneLoader;
  friend class Element;  // SetActive and SetParent wake, disable and re-root subtrees
  struct Hook {
    int id;
    std::function<void()> fn;
    bool at_end = false;
    bool removed = false;  // removed while the hooks ran; goes when they are done
  };

  // The steps of RunIteration, in the order it runs them.
  void AdvanceClock();
  void RunHooks();
  void RunEndHooks();
  void RunHookList(bool at_end);
  void StartPending();
  void RunDueFixedSteps();
  void RunUpdate();
  void ResumeDueTasks();
  // Resumes the waiting tasks whose outside wait has ended (and no others).
  void ResumeArrivedTasks();
  // Resumes the waiting tasks of live owners for which `ready` holds; the others
  // wait on, those that ended or lost their owner are dropped.
  template <typename Ready>
  void ResumeWaitingTasks(Ready ready);
  // True when a scene was loaded.
  bool PerformRequestedSceneLoad();

  void WakeSubtree(Element& element);
  void WakeComponent(Component& c);
  void DisableSubtree(Element& element);
  // Marks the flat lists stale: called by every change of the hierarchy (an
  // element made, moved, reordered, activated, deactivated or destroyed) and of
  // a component's enabled state.
  void HierarchyChanged() { lists_stale_ = true; }
  // Rebuilds the flat lists when stale. Valid between callbacks: a pass takes a
  // copy (PassList) before calling into components.
  void RefreshLists();
  void CollectLists(const Element& e, bool active);
  // The enabled components as a pass sees them: a copy that callbacks may not
  // disturb, held in a buffer per nesting depth so that no pass allocates.
  std::vector<Component*>& PassList(const std::vector<Component*>& from);
  // Ends a pass (every pass raises pass_depth_ first); the outermost one lets go
  // of the lists that were rebuilt while it ran.
  void EndPass();
  void RemoveDestroyed();
  void DestroyNow(std::shared_ptr<Element> element);
  void SyncAudio();
  // Calls `fn` and logs what it throws. A template, so that the per-frame calls
  // make no std::function (defined in engine_calls.h).
  template <class Fn>
  void CallGuarded(const char* what, Component& c, Fn&& fn);
  // Calls `callback` (guarded) on every component of `list` (enabled ones that
  // override it) that is still enabled and has started.
  void CallStarted(const char* what, const std::vector<Component*>& list,
                   void (Component::*callback)());
  // Calls `fn` (guarded) on every enabled component (focus and pause changes).
  template <class Fn>
  void CallEnabled(const char* what, Fn&& fn);
  bool UnderDisabledCanvas(const Element& e) const;

  EngineServices services_;
  Clock clock_;
  Input input_;
  WebClient web_client_;
  std::vector<std::shared_ptr<Element>> roots_;
  std::string active_scene_;
  std::string pending_scene_;
  int scene_loads_ = 0;
  bool any_destroyed_ = false;
  uint64_t iteration_ = 0;
  double last_time_ = 0;
  double fixed_time_ = 0;
  int target_frame_rate_ = 60;
  bool run_in_background_ = false;
  int sleep_timeout_ = 0;
  bool has_focus_ = true;
  bool paused_ = false;
  bool quit_requested_ = false;
  int next_hook_id_ = 1;
  std::vector<std::unique_ptr<Hook>> hooks_;
  int hooks_running_ = 0;
  bool hooks_removed_ = false;
  std::vector<std::weak_ptr<TaskState>> waiting_tasks_;

  // The flat lists (see the top of this file).
  bool lists_stale_ = true;
  std::vector<Component*> enabled_;                   // hierarchy order
  std::vector<Component*> fixed_updated_;             // of those, FixedUpdate's overriders
  std::vector<Component*> updated_;                   // and Update's
  std::vector<Component*> unstarted_;                 // enabled, Start not run yet
  std::vector<Element*> audio_;                       // live elements with an audio source
  std::deque<std::vector<Component*>> pass_buffers_;  // grows without moving its buffers
  size_t pass_depth_ = 0;
  std::vector<std::vector<Component*>> retired_lists_;  // rebuilt during a pass
};

}  // namespace pd::platform
