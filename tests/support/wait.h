// Bounded waits for what a test expects to happen. The bound is generous, for a
// loaded machine running sanitizers beside other suites: a passing test never
// waits it out, as each wait returns as soon as its condition holds. A test
// that checks something does not happen waits on a barrier instead where it
// can (an answer that must come after it), not on a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pd::testing {

inline constexpr std::chrono::seconds kPatience{20};

// Polls `pred` every `step` until it holds or `limit` passes; returns pred().
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = kPatience,
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Holds a server's handler (the answer to a request) until the test opens it,
// instead of a sleep that a loaded machine may outlast; the bound only ends a
// failing test. Held by a shared_ptr that the handler keeps too, since a
// handler may still run after the test's body.
//
//   auto gate = std::make_shared<Gate>();
//   server.OnPost("/late.php", [gate](const ReceivedPost&) { gate->Wait(); ... });
//   ...
//   gate->Open();
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> waiting{0};  // handlers held at the gate now

  void Wait() {
    ++waiting;
    {
      std::unique_lock lock(mutex);
      opened.wait_for(lock, kPatience, [this] { return open; });
    }
    --waiting;
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

}  // namespace pd::testing
