// The part of a client's address that the limits count by: an IPv4 address
// whole (an IPv4-mapped IPv6 address as its IPv4 form), an IPv6 address by its
// /64, since one subscriber is commonly given a whole /64 and could otherwise
// count as 2^64 clients.
#pragma once

#include <string>
#include <string_view>

namespace pd::devserver::common {

// "203.0.113.7" for "203.0.113.7" and "::ffff:203.0.113.7"; "2001:db8:1:2::/64"
// for any address of that /64. Text that is no IP address is its own key.
std::string AddressKey(std::string_view address);

}  // namespace pd::devserver::common
