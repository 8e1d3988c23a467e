// The limits a hostile client meets at the web door, set at start-up: sign-in
// attempts per e-mail address and per client address, registrations per client
// address, and the shortest password a new account may have.
#pragma once

#include <chrono>
#include <cstddef>

#include "devserver/common/throttle.h"

namespace pd::devserver::service {

struct AbuseLimits {
  common::ThrottleRule signin_per_email{
      .attempts = 5, .window = std::chrono::seconds(60), .first_wait = std::chrono::seconds(60)};
  // Several players may share one address (a household, a carrier's NAT).
  common::ThrottleRule signin_per_address{
      .attempts = 20, .window = std::chrono::seconds(60), .first_wait = std::chrono::seconds(60)};
  common::ThrottleRule register_per_address{.attempts = 5,
                                            .window = std::chrono::seconds(3600),
                                            .first_wait = std::chrono::seconds(3600),
                                            .max_wait = std::chrono::seconds(24 * 3600),
                                            .forget_after = std::chrono::seconds(24 * 3600)};
  size_t min_password_bytes = 8;
};

}  // namespace pd::devserver::service
