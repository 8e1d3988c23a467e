#include "menu/season_countdown.h"

#include <cstdio>

namespace pd::menu {

platform::UtcTime SeasonEnd(platform::UtcTime now) {
  using namespace std::chrono;
  // Exactly the next 12:00:00 UTC: today's up to 11:59:59.999..., else the next
  // day's. Stepping whole minutes from `now` would carry the seconds of the
  // moment it was computed into the end (up to 59 s late), and a later
  // recomputation would make the countdown jump.
  auto today = floor<days>(now);
  auto hour = duration_cast<hours>(now - today).count();
  return today + (hour <= 11 ? days(0) : days(1)) + hours(12);
}

std::string FormatCountdown(Ticks span) {
  int64_t ticks = span.count();
  uint64_t magnitude = ticks < 0 ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  uint64_t total_seconds = magnitude / 10'000'000u;  // truncated, not rounded
  uint64_t days = total_seconds / 86400;
  unsigned hours = static_cast<unsigned>(total_seconds / 3600 % 24);
  unsigned minutes = static_cast<unsigned>(total_seconds / 60 % 60);
  unsigned seconds = static_cast<unsigned>(total_seconds % 60);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02u:%02u:%02u", static_cast<unsigned long long>(days),
                hours, minutes, seconds);
  return buf;
}

std::string FormatDrawTimes(platform::UtcTime draw, platform::UtcTime draw_local,
                            platform::UtcTime local_now) {
  using namespace std::chrono;
  std::string line =
      "Draw at " + platform::ClockText(draw) + " UTC \u00B7 " + platform::ClockText(draw_local);
  auto days_ahead = (floor<days>(draw_local) - floor<days>(local_now)).count();
  if (days_ahead > 0) line += " tomorrow";
  return line + " your time";
}

}  // namespace pd::menu
