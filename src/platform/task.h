// Resumable tasks: C++20 coroutines owned by a component and driven by the loop.
//
//   Task Titlescreen::LoginProcess() {
//     co_await NextFrame();
//     WebResult r = co_await engine().web().Post(url, form);
//     ...
//   }
//   StartTask(LoginProcess());
//
// A task is resumed only by the engine's loop on the main thread, never from
// inside another callback, so a task never runs at the same time as screen code.
// A task ends with its owner: destroying the component destroys the coroutine
// frame at its current suspension point, and a reply that arrives afterwards is
// dropped.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pd::platform {

class Engine;
struct TaskState;

// The coroutine type. Move-only; hand it to Component::StartTask.
class Task {
 public:
  struct promise_type {
    TaskState* state = nullptr;
    std::weak_ptr<TaskState> weak_state;
    Task get_return_object();
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept;
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  ~Task() = default;

  // The state that owns the coroutine frame; empty after a move.
  std::shared_ptr<TaskState> release() { return std::move(state_); }

 private:
  explicit Task(std::shared_ptr<TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<TaskState> state_;
};

// Owns the coroutine frame; shared between the owner and the scheduler (which
// holds it weakly). Destroying the state destroys the frame and cancels a pending
// outside wait.
struct TaskState {
  Task::Handle handle;
  bool done = false;
  bool running = false;
  enum class Wait { kNone, kFrame, kUntil, kExternal } wait = Wait::kNone;
  uint64_t resume_after_iteration = 0;  // kFrame: resume in a later iteration
  double resume_at = 0;                 // kUntil: engine time
  bool external_ready = false;          // kExternal: set by the completion callback
  std::function<void()> on_cancel;      // e.g. abort the web request
  Engine* engine = nullptr;
  // Returns true while the owner is alive; a task whose owner is going is not
  // resumed again.
  std::function<bool()> owner_alive;

  TaskState() = default;
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;
  ~TaskState();
  bool ready(uint64_t iteration, double now) const;
};

// A handle a caller may keep to ask whether the task has finished.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::weak_ptr<TaskState> s) : state_(std::move(s)) {}
  bool done() const {
    auto s = state_.lock();
    return !s || s->done;
  }

 private:
  friend class Component;  // CancelTask
  std::weak_ptr<TaskState> state_;
};

// co_await NextFrame(): resume in the next loop iteration.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept;
  void await_resume() const noexcept {}
};

// co_await WaitSeconds(s): resume once engine time has advanced by s seconds.
struct WaitSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept;
  void await_resume() const noexcept {}
};

// Building block for awaiting an outside completion (a web reply). `start`
// receives a callback that stores the value and marks the task ready; the
// scheduler resumes the task in its next task phase, not inside the callback.
template <class T>
struct ExternalAwait {
  std::function<void(std::function<void(T)>)> start;
  std::function<void()> cancel;
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  T await_resume() { return std::move(**result); }
};

namespace detail {
void MarkExternal(TaskState* s, std::function<void()> cancel);
}  // namespace detail

template <class T>
void ExternalAwait<T>::await_suspend(std::coroutine_handle<> h) {
  auto& promise = Task::Handle::from_address(h.address()).promise();
  detail::MarkExternal(promise.state, cancel);
  std::weak_ptr<TaskState> weak = promise.weak_state;
  auto result_slot = result;
  start([weak, result_slot](T value) {
    auto st = weak.lock();
    if (!st || st->done) return;  // owner gone: drop the reply
    *result_slot = std::move(value);
    st->external_ready = true;
  });
}

}  // namespace pd::platform
