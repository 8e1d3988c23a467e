// Seconds as the timeval that socket options take (SO_SNDTIMEO, SO_RCVTIMEO):
// both ends bound their link sockets' waits with it.
#pragma once

#include <sys/time.h>

#include <ctime>

namespace pd::wire {

// Whole seconds and the microseconds left over, rounded down. Zero is no bound
// at all to the socket options; callers pass a positive wait.
inline timeval ToTimeval(double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

}  // namespace pd::wire
