// The season countdown: when the current season ends (the next 12:00:00 UTC)
// and how the time left is written ("d:hh:mm:ss").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace pd::menu {

// A signed time span in 100-nanosecond ticks: the countdown's unit.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// The season end seen from `now`: 12:00:00 UTC exactly, today's while the hour
// is 11 or less, otherwise the next calendar day's (11:59:30 gives 12:00:00 of
// the same day, 12:00:00 the next day's).
platform::UtcTime SeasonEnd(platform::UtcTime now);

// "d:hh:mm:ss" of the span's magnitude: whole days without leading zeros, then
// hours, minutes and truncated seconds with two digits each; no sign.
std::string FormatCountdown(Ticks span);

// The line under the countdown: "Draw at 12:00 UTC · 17:30 your time" for the
// draw at `draw` (UTC), `draw_local` being the same instant on the player's
// clock and `local_now` the player's time now; " tomorrow" follows the local
// time when the draw falls on the player's next day (" yesterday" cannot
// happen: the draw is always ahead).
std::string FormatDrawTimes(platform::UtcTime draw, platform::UtcTime draw_local,
                            platform::UtcTime local_now);

}  // namespace pd::menu
