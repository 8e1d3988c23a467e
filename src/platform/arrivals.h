// The doorbell that the threads receiving for the main loop ring when they have
// handed something over (the link's receive thread a message, its connect
// attempt an outcome, the web transport's thread a finished post), so that a
// host waiting for its next frame can pass it on at once (Engine::ServiceArrivals)
// rather than a frame later. One for the process: there is one main loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pd::platform {

class Doorbell {
 public:
  // Any thread. Cheap when nobody waits.
  void Ring();
  // Waits until the bell rings or `deadline` passes; true when it rang (the ring
  // is taken: the next wait waits for a new one). A ring from before the wait
  // counts.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable rung_cv_;
  bool rung_ = false;
};

Doorbell& ArrivalDoorbell();

}  // namespace pd::platform
