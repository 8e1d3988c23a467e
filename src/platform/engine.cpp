#include "platform/engine.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/arrivals.h"
#include "platform/desktop_notifications.h"
#include "platform/engine_calls.h"

namespace pd::platform {

namespace {

// Not owning. It points to the engine constructed last, and becomes null when that engine is
// destroyed, even if an earlier one still exists.
Engine* g_current = nullptr;

// Defaults for services a host leaves empty: safe, silent and local.
class NoNetworkTransport final : public WebTransport {
 public:
  // The request is dropped and only its callback is kept. The caller hears of the failure at the
  // next Pump, not inside Post, so it can store the returned id first. Ids start at 1.
  uint64_t Post(WebRequest, Callback done) override {
    pending_.push_back(std::move(done));
    return ++next_;
  }
  void Cancel(uint64_t) override {}
  void Pump() override {
    // The queue is moved out before any callback runs, so a callback that posts again, such as a
    // retry, is answered at the next Pump instead of growing the list being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& cb : pending) cb(WebResult{true, 0, "", "no web transport configured"});
  }
  size_t in_flight() const override { return pending_.size(); }

 private:
  std::vector<Callback> pending_;
  uint64_t next_ = 0;
};

class LoggingLinkOpener final : public LinkOpener {
 public:
  // Returns true for an acceptable link although nothing is opened, so callers behave as they
  // would with a real opener. A link that IsOpenableLink refuses gives false.
  bool Open(const std::string& url) override {
    if (!IsOpenableLink(url)) return false;
    spdlog::info("link not opened (no opener configured): {}", url);
    return true;
  }
};

class NullReachability final : public NetworkReachability {
 public:
  Reachability Current() override { return Reachability::kViaLocalArea; }
};

class NullDevice final : public DeviceIdentity {
 public:
  std::string UniqueDeviceId() override { return "n/a"; }
  Result<std::string> SecureSetting(const std::string&) override {
    return Fail("no Android bridge on this platform");
  }
};

constexpr int kMaxFixedStepsPerIteration = 17;  // a third of a second's worth

}  // namespace

Engine::Engine(EngineServices services)
    : services_(std::move(services)),
      clock_(services_.time ? *services_.time
                            : *(services_.time = std::make_unique<VirtualTimeSource>())),
      web_client_(services_.web ? *services_.web
                                : *(services_.web = std::make_unique<NoNetworkTransport>())) {
  if (!services_.prefs) services_.prefs = std::make_unique<Preferences>();
  if (!services_.secure) services_.secure = std::make_unique<SecureStore>();
  if (!services_.audio) services_.audio = std::make_unique<SilentAudioOutput>();
  if (!services_.links) services_.links = std::make_unique<LoggingLinkOpener>();
  if (!services_.clipboard) services_.clipboard = MakeMemoryClipboard();
  if (!services_.reachability) services_.reachability = std::make_unique<NullReachability>();
  if (!services_.device) services_.device = std::make_unique<NullDevice>();
  // Kept in memory and never shown: a host that shows notifications gives its own.
  if (!services_.notifications)
    services_.notifications = std::make_unique<DesktopNotificationScheduler>();
  if (!services_.push) services_.push = MakeSimulatedPushService();
  clock_.start_ = services_.time->monotonic_seconds();
  g_current = this;
  AdvertSdk* sdks[] = {services_.adverts.audio_a.get(), services_.adverts.audio_b.get(),
                       services_.adverts.video.get(), services_.adverts.banner.get()};
  for (AdvertSdk* sdk : sdks) {
    if (sdk) sdk->AttachEngine(*this);
  }
}

Engine::~Engine() {
  // Destroy every element with its callbacks, so components can release what
  // they hold while the engine is still whole.
  auto roots = roots_;
  for (auto& r : roots) {
    if (r) Destroy(r.get());
  }
  RemoveDestroyed();
  // A newer engine may have taken over as current; in that case its pointer is left alone.
  if (g_current == this) g_current = nullptr;
}

Engine* Engine::Current() {
  return g_current;
}

// ---- Loop -----------------------------------------------------------------

void Engine::RunIteration() {
  AdvanceClock();
  RunHooks();
  StartPending();
  RunDueFixedSteps();
  RunUpdate();
  ResumeDueTasks();
  SyncAudio();
  RemoveDestroyed();
  if (PerformRequestedSceneLoad()) {
    // The scene's start-up does not wait for the next iteration: a scene that
    // opens a connection or sends a request at Start gets a frame sooner.
    StartPending();
    RemoveDestroyed();
  }
  input_.EndFrame();
  RunEndHooks();
}

void Engine::ServiceArrivals() {
  RunHooks();
  ResumeArrivedTasks();
  RemoveDestroyed();
  // A reply that asked for a scene (the sign-in's) gets it now, and the scene's
  // start-up with it, rather than at the end of the next iteration.
  if (PerformRequestedSceneLoad()) {
    StartPending();
    RemoveDestroyed();
  }
  RunEndHooks();
}

void Engine::WaitForNextFrame(std::chrono::steady_clock::time_point next_frame) {
  while (std::chrono::steady_clock::now() < next_frame && !quit_requested_) {
    if (!ArrivalDoorbell().WaitUntil(next_frame)) break;
    ServiceArrivals();
  }
}

void Engine::AdvanceClock() {
  // Counted from 1 at the start of each iteration, so a task that waits one frame
  // outside any iteration resumes in the next one.
  ++iteration_;
  // Time counts from the engine's construction. If the source read 100.0 then and reads 105.0 now,
  // with 4.98 at the previous iteration, time is 5.0 and delta 0.02.
  double now = services_.time->monotonic_seconds() - clock_.start_;
  clock_.delta_ = now - last_time_;
  last_time_ = now;
  clock_.time_ = now;
}

void Engine::RunHooks() {
  // The game-server message queue is drained here, on the main thread.
  RunHookList(false);
  services_.web->Pump();
}

void Engine::RunEndHooks() {
  RunHookList(true);
}

void Engine::RunHookList(bool at_end) {
  // Hooks are called where they are kept, not copied: one removed by a hook
  // while the list runs is only marked, and goes once the list is done; one
  // added meanwhile runs in this pass too (the list may grow, its hooks stay put).
  ++hooks_running_;
  for (size_t i = 0; i < hooks_.size(); ++i) {
    Hook& hook = *hooks_[i];
    if (hook.at_end != at_end || hook.removed) continue;
    try {
      hook.fn();
    } catch (const std::exception& e) {
      spdlog::error("iteration hook failed: {}", e.what());
    } catch (...) {
      spdlog::error("iteration hook failed with an unknown exception");
    }
  }
  if (--hooks_running_ == 0 && hooks_removed_) {
    hooks_removed_ = false;
    std::erase_if(hooks_, [](const std::unique_ptr<Hook>& h) { return h->removed; });
  }
}

void Engine::StartPending() {
  // Start runs before the first frame of each component. Components created by a
  // Start get theirs in the same pass.
  for (int pass = 0; pass < 8; ++pass) {
    RefreshLists();
    if (unstarted_.empty()) break;
    std::vector<Component*>& pending = PassList(unstarted_);
    unstarted_.clear();  // each of them starts now, or is skipped as gone
    ++pass_depth_;
    for (Component* c : pending) {
      if (c->destroyed_ || c->started_ || !c->enabled_ || c->element_->destroyed_) continue;
      c->started_ = true;
      CallGuarded("Start", *c, [&] { c->Start(); });
    }
    EndPass();
  }
}

void Engine::RunDueFixedSteps() {
  // Each fixed step sees its own time; the frame time is restored afterwards.
  double now = clock_.time_;
  int steps = 0;
  // If the step were 0.02, a fixed time of 1.00 and a frame time of 1.05 would run steps at 1.02
  // and 1.04 and carry 0.01 over to the next frame. The small tolerance keeps rounding from
  // delaying a step that is exactly due.
  while (fixed_time_ + Clock::kFixedDelta <= now + 1e-9) {
    if (steps == kMaxFixedStepsPerIteration) {
      fixed_time_ = now;  // drop the rest of a long stall
      break;
    }
    fixed_time_ += Clock::kFixedDelta;
    clock_.time_ = fixed_time_;
    RunFixedStep();
    ++steps;
  }
  clock_.time_ = now;
}

void Engine::RunUpdate() {
  RefreshLists();
  CallStarted("Update", updated_, &Component::Update);
}

void Engine::CallStarted(const char* what, const std::vector<Component*>& from,
                         void (Component::*callback)()) {
  if (from.empty()) return;
  // The pass walks the list's buffer as it stands now, without a copy: a
  // callback that changes the hierarchy gets the lists rebuilt into new buffers,
  // and RefreshLists keeps this one alive until the outermost pass is over.
  Component* const* list = from.data();
  const size_t count = from.size();
  ++pass_depth_;
  for (size_t i = 0; i < count; ++i) {
    Component* c = list[i];
    // A component destroyed or disabled by an earlier one in this pass is skipped.
    if (c->destroyed_ || !c->enabled_ || !c->started_ || c->element_->destroyed_) continue;
    CallGuarded(what, *c, [&] { (c->*callback)(); });
  }
  EndPass();
}

void Engine::EndPass() {
  if (--pass_depth_ == 0 && !retired_lists_.empty()) retired_lists_.clear();
}

template <class Fn>
void Engine::CallEnabled(const char* what, Fn&& fn) {
  RefreshLists();
  std::vector<Component*>& list = PassList(enabled_);
  ++pass_depth_;
  for (Component* c : list) {
    if (c->destroyed_ || c->element_->destroyed_) continue;
    CallGuarded(what, *c, [&] { fn(*c); });
  }
  EndPass();
}

template <typename Ready>
void Engine::ResumeWaitingTasks(Ready ready) {
  auto waiting = std::move(waiting_tasks_);
  waiting_tasks_.clear();
  for (auto& weak : waiting) {
    auto s = weak.lock();
    if (!s || s->done) continue;
    if (s->owner_alive && !s->owner_alive()) continue;  // ends with its owner
    if (ready(*s)) {
      ResumeTask(*s);
    } else {
      waiting_tasks_.push_back(weak);
    }
  }
}

void Engine::ResumeDueTasks() {
  ResumeWaitingTasks([this](TaskState& s) { return s.ready(iteration_, clock_.time_); });
}

void Engine::ResumeArrivedTasks() {
  if (waiting_tasks_.empty()) return;
  ResumeWaitingTasks(
      [](TaskState& s) { return s.wait == TaskState::Wait::kExternal && s.external_ready; });
}

bool Engine::PerformRequestedSceneLoad() {
  if (pending_scene_.empty()) return false;
  // The request is taken and cleared before loading, so a LoadScene made by an Awake of the new
  // scene is kept for the next iteration. Several requests in one iteration leave only the last
  // name.
  std::string name = std::move(pending_scene_);
  pending_scene_.clear();
  return LoadSceneNow(name);
}

void Engine::RunFixedStep() {
  RefreshLists();
  CallStarted("FixedUpdate", fixed_updated_, &Component::FixedUpdate);
}

void Engine::SetFocus(bool has_focus) {
  // Stored before the callbacks, so a handler that asks the engine sees the new state.
  has_focus_ = has_focus;
  CallEnabled("OnApplicationFocus", [&](Component& c) { c.OnApplicationFocus(has_focus); });
}

void Engine::SetPaused(bool paused) {
  paused_ = paused;
  CallEnabled("OnApplicationPause", [&](Component& c) { c.OnApplicationPause(paused); });
  // A phone may end a paused app without another callback: what the components
  // saved, their pause handlers included, goes to disk now. A write that fails
  // was logged by its writer, and the values stay in memory for the next one:
  // the pause goes on either way.
  if (paused) {
    (void)services_.prefs->Flush();
    if (services_.notifications) (void)services_.notifications->Flush();
  }
}

// One disabled canvas on the element itself or on any ancestor is enough to block it.
bool Engine::UnderDisabledCanvas(const Element& e) const {
  for (const Element* p = &e; p; p = p->parent()) {
    if (p->canvas && !p->canvas->enabled) return true;
  }
  return false;
}

// Returns false when the element cannot be clicked, and true once the click is delivered, even if
// a binding fails to find its target.
bool Engine::Click(Element* element) {
  if (!element || element->destroyed_ || !element->active_in_hierarchy()) return false;
  if (UnderDisabledCanvas(*element)) return false;
  if (element->button && !element->button->interactable) return false;
  // Flipped before the bindings run, so their operations read the new value: clicking a toggle
  // that is off lets them see it on.
  if (element->toggle) element->toggle->on = !element->toggle->on;
  auto keep = element->shared_from_this();
  if (element->on_click) InvokeBinding(*element->on_click, element);
  for (const Element::Binding& also : element->also_on_click) InvokeBinding(also, element);
  for (size_t i = 0; i < element->components_.size(); ++i) {
    Component& c = *element->components_[i];
    if (c.destroyed_ || !c.enabled_) continue;
    CallGuarded("OnPointerClick", c, [&] { c.OnPointerClick(); });
  }
  return true;
}

bool Engine::InvokeBinding(const Element::Binding& binding, Element* self) {
  Element* target = binding.target.empty() ? self : Find(binding.target);
  if (!target) {
    spdlog::warn("binding {}.{}: element '{}' not found", binding.component_type, binding.operation,
                 binding.target);
    return false;
  }
  Component* c = target->GetComponentByType(binding.component_type);
  if (!c || c->destroyed_) {
    spdlog::warn("binding: element '{}' has no component '{}'", target->name(),
                 binding.component_type);
    return false;
  }
  bool found = true;
  CallGuarded(binding.operation.c_str(), *c, [&] {
    found = binding.argument ? c->Invoke(binding.operation, *binding.argument)
                             : c->Invoke(binding.operation);
  });
  if (!found) {
    spdlog::warn("binding: {} has no operation '{}'", binding.component_type, binding.operation);
  }
  return found;
}

int Engine::AddIterationHook(std::function<void()> hook) {
  int id = next_hook_id_++;
  hooks_.push_back(std::make_unique<Hook>(Hook{id, std::move(hook)}));
  return id;
}

int Engine::AddIterationEndHook(std::function<void()> hook) {
  int id = next_hook_id_++;
  hooks_.push_back(std::make_unique<Hook>(Hook{id, std::move(hook), true}));
  return id;
}

void Engine::RemoveIterationHook(int id) {
  if (hooks_running_ > 0) {
    // A hook may be running now: it is kept until the list is done.
    for (auto& h : hooks_) {
      if (h->id == id) h->removed = hooks_removed_ = true;
    }
    return;
  }
  std::erase_if(hooks_, [id](const std::unique_ptr<Hook>& h) { return h->id == id; });
}

// ---- Tasks ----------------------------------------------------------------

void Engine::ResumeTask(TaskState& state) {
  if (state.done || state.running || !state.handle) return;
  // The awaited external event has arrived, so the cancel action that belonged to the wait must no
  // longer fire.
  if (state.wait == TaskState::Wait::kExternal) state.on_cancel = nullptr;
  // Reset before the resume because the coroutine sets a new wait if it suspends again. Still
  // finding kNone afterwards means that there is nothing to queue.
  state.wait = TaskState::Wait::kNone;
  // Blocks a nested resume of the same coroutine from code it calls. The state is read again after
  // the resume, so the caller must keep it alive.
  state.running = true;
  state.handle.resume();
  state.running = false;
  if (!state.done && state.wait != TaskState::Wait::kNone) {
    // Find the owning shared_ptr through the promise's weak reference.
    auto shared = state.handle.promise().weak_state.lock();
    if (shared) waiting_tasks_.push_back(shared);
  }
}

// ---- Audio ----------------------------------------------------------------

void Engine::SyncAudio() {
  static uint64_t next_id = 1;
  RefreshLists();
  for (Element* e : audio_) {
    if (e->destroyed_ || !e->audio) continue;
    AudioSourceFacet& a = *e->audio;
    // Zero means that no id has been given yet. The counter is static, so ids stay unique across
    // engines in one process.
    if (a.output_id == 0) a.output_id = next_id++;
    // Comparing generations catches a restart while playing is already true: with generation 3
    // against a synced 2, Play is sent once and both become 3. Clip and loop are read only here,
    // so changing them has no effect until the next Play().
    if (a.playing && a.play_generation != a.synced_generation) {
      audio().Play(a.output_id, a.clip, a.volume, a.loop);
      a.synced_generation = a.play_generation;
      a.synced_volume = a.volume;
      // A fresh start counts as unpaused. Play() followed by Pause() in one iteration therefore
      // sends Play here and SetPaused(true) further down.
      a.synced_paused = false;
    }
    // Play() and Stop() within one iteration on a silent source leave both flags false, so nothing
    // is sent to the output.
    if (a.playing != a.synced_playing) {
      if (!a.playing) audio().Stop(a.output_id);
      a.synced_playing = a.playing;
    }
    if (a.volume != a.synced_volume) {
      audio().SetVolume(a.output_id, a.volume);
      a.synced_volume = a.volume;
    }
    if (a.paused != a.synced_paused) {
      audio().SetPaused(a.output_id, a.paused);
      a.synced_paused = a.paused;
    }
  }
}

}  // namespace pd::platform
