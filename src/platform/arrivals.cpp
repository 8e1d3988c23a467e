/*
 * Rings set a flag under a mutex, so several before one wait merge into a single wake-up.
 */
#include "platform/arrivals.h"

namespace pd::platform {

void Doorbell::Ring() {
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
  }
  rung_cv_.notify_one();
}

bool Doorbell::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool rang = rung_cv_.wait_until(lock, deadline, [this] { return rung_; });
  // Still under the lock, so no ring can slip in between the check and this reset.
  rung_ = false;
  return rang;
}

Doorbell& ArrivalDoorbell() {
  static Doorbell bell;
  return bell;
}

}  // namespace pd::platform
