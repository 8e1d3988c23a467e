// The one clock interface: engine time, frame delta, UTC and local time.
//
// The engine reads a TimeSource once per loop iteration; components read the
// Clock. Production uses SystemTimeSource; tests and the headless runner use
// VirtualTimeSource, which only moves when told to.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace pd::platform {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// "HH:MM" of an instant on the scale it is given on (UTC, or a local time from
// Clock::ToLocal), on the 24-hour clock.
std::string ClockText(UtcTime t);

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Seconds on a monotonic clock; only differences matter.
  virtual double monotonic_seconds() = 0;
  virtual UtcTime utc_now() = 0;
  // Offset of local time from UTC, in seconds, at `utc`.
  virtual int local_offset_seconds(UtcTime utc) = 0;
  // Blocks (or, for a virtual clock, advances) until `seconds` have passed.
  virtual void sleep_for(double seconds) = 0;
};

class SystemTimeSource final : public TimeSource {
 public:
  double monotonic_seconds() override;
  UtcTime utc_now() override;
  int local_offset_seconds(UtcTime utc) override;
  void sleep_for(double seconds) override;
};

// A clock that moves only when advanced. Thread-safe, so that a test can read it
// from a server thread.
class VirtualTimeSource final : public TimeSource {
 public:
  explicit VirtualTimeSource(UtcTime start = UtcTime{}, int local_offset_seconds = 0);
  double monotonic_seconds() override;
  UtcTime utc_now() override;
  int local_offset_seconds(UtcTime) override;
  void sleep_for(double seconds) override { Advance(seconds); }

  void Advance(double seconds);
  void SetUtc(UtcTime t);
  // The player's zone, as its offset from UTC (a test's other time zone).
  void SetLocalOffset(int seconds);

 private:
  std::mutex mu_;
  double mono_ = 0;
  UtcTime utc_;
  int offset_;
};

// What components see. Engine time is the time at the start of the current loop
// iteration (during a fixed step: the fixed step's own time), in seconds since
// the engine started.
class Clock {
 public:
  explicit Clock(TimeSource& source);

  double time() const { return time_; }
  double delta_time() const { return delta_; }
  double fixed_delta_time() const { return kFixedDelta; }
  UtcTime utc_now() const { return source_->utc_now(); }
  // Local wall-clock time expressed on the same scale (UTC plus the zone offset).
  UtcTime local_now() const;
  // The local wall-clock time at the UTC instant `utc`, on the same scale (the
  // zone's offset then, which may differ from today's across a clock change).
  UtcTime ToLocal(UtcTime utc) const;
  TimeSource& source() const { return *source_; }

  static constexpr double kFixedDelta = 1.0 / 50.0;

 private:
  friend class Engine;
  TimeSource* source_;
  double start_ = 0;
  double time_ = 0;
  double delta_ = 0;
};

}  // namespace pd::platform
