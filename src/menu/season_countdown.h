// The season countdown: when the current season ends (the next 12:00 UTC, found
// by stepping whole minutes) and how the time left is written ("d:hh:mm:ss").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace pd::menu {

// A signed time span in 100-nanosecond ticks: the countdown's unit.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// The season end seen from `now`: the target date is today (UTC) up to 11:59,
// otherwise the next calendar day; stepping from `now` one whole minute at a time,
// the end is the first instant on the target date at 12:00 or later. It therefore
// carries the seconds and fraction of `now` (11:59:30 gives 12:00:30).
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
