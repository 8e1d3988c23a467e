// The prize period: it ends every day at 12:00 UTC. A period is named by the
// epoch second of its end, which is also the moment its draw is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pd::devserver::draw {

using UtcTimePoint = std::chrono::system_clock::time_point;
// Returns UTC now. Injected everywhere so that a test can run the draw on a fixed clock.
using UtcClock = std::function<UtcTimePoint()>;

inline UtcClock SystemUtcClock() {
  return [] { return std::chrono::system_clock::now(); };
}

inline int64_t EpochSeconds(UtcTimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kPeriodEndSecondOfDay = 12 * 3600;

// The end of the period that holds `now`: the first 12:00 UTC strictly after it,
// so that at 12:00:00 exactly the old period is over.
inline int64_t PeriodEnd(int64_t now_epoch_s) {
  int64_t day_start =
      now_epoch_s - ((now_epoch_s % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  int64_t end = day_start + kPeriodEndSecondOfDay;
  return end > now_epoch_s ? end : end + kSecondsPerDay;
}
inline int64_t PeriodEnd(UtcTimePoint now) {
  return PeriodEnd(EpochSeconds(now));
}

// "22/12/2026" for the results list.
std::string FormatDate(int64_t epoch_s);
// "2026-12-22 10:04" for chat records.
std::string FormatDateTime(int64_t epoch_s);

}  // namespace pd::devserver::draw
