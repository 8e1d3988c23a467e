/*
 * Supplies time from the system or from a virtual source that tests move by hand, and turns
 * instants into local time and text. Clock keeps no wall time of its own: it asks its TimeSource
 * for UTC and for the zone offset at that instant, and adds the two. The virtual source guards its
 * values with a mutex.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace pd::platform {

double SystemTimeSource::monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

UtcTime SystemTimeSource::utc_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

int SystemTimeSource::local_offset_seconds(UtcTime utc) {
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(utc));
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC, daylight saving included: 3600 for a zone one hour ahead.
  return static_cast<int>(local.tm_gmtoff);
}

void SystemTimeSource::sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

VirtualTimeSource::VirtualTimeSource(UtcTime start, int local_offset_seconds)
    : utc_(start), offset_(local_offset_seconds) {}

double VirtualTimeSource::monotonic_seconds() {
  std::lock_guard lock(mu_);
  return mono_;
}

UtcTime VirtualTimeSource::utc_now() {
  std::lock_guard lock(mu_);
  return utc_;
}

int VirtualTimeSource::local_offset_seconds(UtcTime) {
  std::lock_guard lock(mu_);
  return offset_;
}

void VirtualTimeSource::SetLocalOffset(int seconds) {
  std::lock_guard lock(mu_);
  offset_ = seconds;
}

void VirtualTimeSource::Advance(double seconds) {
  std::lock_guard lock(mu_);
  mono_ += seconds;
  // Adding half a unit away from zero rounds to the nearest microsecond, where the cast alone
  // would cut: 0.0000016 s gives 2, not 1.
  utc_ += std::chrono::microseconds(
      static_cast<long long>(seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5)));
}

void VirtualTimeSource::SetUtc(UtcTime t) {
  std::lock_guard lock(mu_);
  // Only the wall clock jumps; monotonic time stays, as when a real system clock is set.
  utc_ = t;
}

Clock::Clock(TimeSource& source) : source_(&source) {
  start_ = source_->monotonic_seconds();
}

std::string ClockText(UtcTime t) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so one minute before the epoch gives 23:59 and not a
  // negative time.
  hh_mm_ss<minutes> hm{floor<minutes>(t - floor<days>(t))};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hm.hours().count()),
                static_cast<int>(hm.minutes().count()));
  return buf;
}

UtcTime Clock::local_now() const {
  return ToLocal(source_->utc_now());
}

UtcTime Clock::ToLocal(UtcTime utc) const {
  return utc + std::chrono::seconds(source_->local_offset_seconds(utc));
}

}  // namespace pd::platform
