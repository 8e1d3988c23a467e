/*
 * Ties a coroutine frame to the TaskState that owns it and records there what the coroutine waits
 * for. The awaiters find the state through the promise and store the kind of wait with its
 * condition; ready() later compares that with the loop's iteration and time. A finished task has
 * no wait left, so ready() stays false for it. Destroying the state of an unfinished task calls
 * on_cancel, if set, before the frame goes.
 */
#include "platform/task.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::platform {

Task Task::promise_type::get_return_object() {
  auto s = std::make_shared<TaskState>();
  s->handle = Handle::from_promise(*this);
  // Neither link is a shared_ptr: the frame would then keep alive the very state that is to
  // destroy it.
  state = s.get();
  weak_state = s;
  return Task(std::move(s));
}

std::suspend_always Task::promise_type::final_suspend() noexcept {
  if (state) {
    state->done = true;
    state->wait = TaskState::Wait::kNone;
  }
  // Staying suspended here leaves the frame in place for ~TaskState, which destroys it.
  return {};
}

void Task::promise_type::unhandled_exception() noexcept {
  // No exception may cross a task boundary: log it and end the task here.
  try {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("task ended by an exception: {}", e.what());
  } catch (...) {
    spdlog::error("task ended by an unknown exception");
  }
}

TaskState::~TaskState() {
  if (!done && on_cancel) on_cancel();
  if (handle) handle.destroy();
}

bool TaskState::ready(uint64_t iteration, double now) const {
  switch (wait) {
    case Wait::kNone:
      return false;
    case Wait::kFrame:
      // Strictly later: a wait begun in iteration 7 ends in iteration 8 at the earliest.
      return iteration > resume_after_iteration;
    case Wait::kUntil:
      return now >= resume_at;
    case Wait::kExternal:
      return external_ready;
  }
  return false;
}

namespace {
TaskState* StateOf(std::coroutine_handle<> h) {
  return Task::Handle::from_address(h.address()).promise().state;
}
}  // namespace

void NextFrame::await_suspend(std::coroutine_handle<> h) noexcept {
  TaskState* s = StateOf(h);
  s->wait = TaskState::Wait::kFrame;
  s->resume_after_iteration = s->engine ? s->engine->iteration() : 0;
}

void WaitSeconds::await_suspend(std::coroutine_handle<> h) noexcept {
  TaskState* s = StateOf(h);
  s->wait = TaskState::Wait::kUntil;
  s->resume_at = (s->engine ? s->engine->clock().time() : 0) + seconds;
}

namespace detail {
void MarkExternal(TaskState* s, std::function<void()> cancel) {
  s->wait = TaskState::Wait::kExternal;
  s->external_ready = false;
  s->on_cancel = std::move(cancel);
}
}  // namespace detail

}  // namespace pd::platform
