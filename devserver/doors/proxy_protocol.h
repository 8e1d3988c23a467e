// Who a connection is from when a load balancer stands between: the PROXY
// protocol's version 2 header (HAProxy's send-proxy-v2), which the balancer puts
// before the connection's own bytes, and the X-Forwarded-For header of a request
// that a balancer ending TLS passes on. Both are believed only from the
// operator's trusted addresses; from anyone else they would let a client choose
// the address that its limits are counted on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pd::devserver::doors {

// The fixed part of a version 2 header: the signature, the command, the family
// and the length of what follows.
inline constexpr size_t kProxyHeaderFixedBytes = 16;
// The longest header taken (addresses and the balancer's extra fields); a longer
// one closes the connection.
inline constexpr size_t kProxyHeaderMaxBytes = 512;

struct ProxyHeader {
  // LOCAL: the balancer speaking for itself (a health check); the connection's
  // own address stands.
  bool local = false;
  std::string source;                 // the client's address as text; empty for LOCAL
  std::optional<uint32_t> source_v4;  // the same, host order, when IPv4
};

// From the fixed part: how many more bytes the header holds, or why these 16
// bytes are no version 2 header.
Result<size_t> ProxyHeaderRemaining(std::span<const uint8_t, kProxyHeaderFixedBytes> fixed);

// The whole header: the fixed part followed by the bytes it announced.
Result<ProxyHeader> ParseProxyHeader(std::span<const uint8_t> header);

// IPv4 networks ("127.0.0.1", "10.0.0.0/8"), as an operator lists the balancers.
struct Ipv4Network {
  uint32_t address = 0;  // host order, masked
  int prefix = 32;
};
using TrustedNetworks = std::vector<Ipv4Network>;

// "127.0.0.1,10.1.0.0/16" (commas or spaces between); an error names the entry.
Result<TrustedNetworks> ParseTrustedNetworks(std::string_view list);
bool IsTrusted(const TrustedNetworks& trusted, uint32_t ipv4);
bool IsTrusted(const TrustedNetworks& trusted, std::string_view address);
std::optional<uint32_t> ParseIpv4(std::string_view text);

// The client an X-Forwarded-For header names for a request whose peer is
// trusted: walking from the right, the first address that is not itself a
// trusted balancer. Nothing when the header is empty or malformed (the peer's
// own address then stands).
std::optional<std::string> ClientFromForwardedFor(std::string_view header,
                                                  const TrustedNetworks& trusted);

}  // namespace pd::devserver::doors
