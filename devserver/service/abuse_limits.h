// The limits a hostile client meets at the web door, set at start-up: sign-in
// attempts per client address, per client address and e-mail address, and per
// e-mail address from addresses the account has not signed in from lately;
// registrations per client address; and the shortest password a new account
// may have. Client addresses count by AddressKey (an IPv6 address by its /64).
#pragma once

#include <chrono>
#include <cstddef>

#include "devserver/common/throttle.h"

namespace pd::devserver::service {

struct AbuseLimits {
  // From addresses without a recent good sign-in of the account: so that
  // guesses spread over many addresses still meet a bound, and yet do not lock
  // the owner out where the owner usually signs in.
  common::ThrottleRule signin_per_email{
      .attempts = 5, .window = std::chrono::seconds(60), .first_wait = std::chrono::seconds(60)};
  common::ThrottleRule signin_per_address_email{
      .attempts = 5, .window = std::chrono::seconds(60), .first_wait = std::chrono::seconds(60)};
  // How long a good sign-in from an address keeps the per-e-mail bound off that
  // address for that account (a session's life).
  std::chrono::seconds good_signin_keep{30 * 24 * 3600};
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
