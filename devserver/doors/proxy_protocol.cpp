/*
 * Finds out which client stands behind a load balancer, from a binary PROXY version 2 header or
 * from an HTTP forwarded-for list. A header is read in two steps: ProxyHeaderRemaining checks the
 * fixed part and tells how many bytes follow, then ParseProxyHeader takes the whole and checks the
 * fixed part again. ParseTrustedNetworks turns configured text into masked IPv4 networks, which
 * IsTrusted matches and ClientFromForwardedFor uses to skip the balancers' own hops. IPv4
 * addresses are numbers in host order throughout.
 */
#include "devserver/doors/proxy_protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace pd::devserver::doors {
namespace {

constexpr std::array<uint8_t, 12> kSignature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// Version and command share byte 12, family and transport byte 13. The constants keep their half
// in place, unshifted: 0x21 is version 2 with the PROXY command, 0x11 a stream over IPv4.
constexpr uint8_t kVersion2 = 0x20;
constexpr uint8_t kCommandLocal = 0x00;
constexpr uint8_t kCommandProxy = 0x01;
constexpr uint8_t kFamilyInet = 0x10;
constexpr uint8_t kFamilyInet6 = 0x20;
constexpr uint8_t kTransportStream = 0x01;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<size_t> ProxyHeaderRemaining(std::span<const uint8_t, kProxyHeaderFixedBytes> fixed) {
  if (!std::equal(kSignature.begin(), kSignature.end(), fixed.begin()))
    return Fail("no PROXY protocol version 2 signature");
  if ((fixed[12] & 0xF0) != kVersion2)
    return Fail(fmt::format("PROXY protocol version {} (only 2 is taken)", fixed[12] >> 4));
  // Big-endian: bytes 0x00 0x0C mean 12 more. The bound below is checked before the length is
  // returned, so the whole header fits a buffer of kProxyHeaderMaxBytes.
  const size_t length = (static_cast<size_t>(fixed[14]) << 8) | fixed[15];
  if (kProxyHeaderFixedBytes + length > kProxyHeaderMaxBytes)
    return Fail(fmt::format("PROXY header of {} bytes (at most {})",
                            kProxyHeaderFixedBytes + length, kProxyHeaderMaxBytes));
  return length;
}

Result<ProxyHeader> ParseProxyHeader(std::span<const uint8_t> header) {
  if (header.size() < kProxyHeaderFixedBytes) return Fail("PROXY header cut short");
  auto remaining = ProxyHeaderRemaining(header.first<kProxyHeaderFixedBytes>());
  if (!remaining) return remaining.error();
  if (header.size() != kProxyHeaderFixedBytes + *remaining)
    return Fail("PROXY header length does not match its bytes");
  const uint8_t command = header[12] & 0x0F;
  const uint8_t family = header[13] & 0xF0;
  const uint8_t transport = header[13] & 0x0F;
  const auto body = header.subspan(kProxyHeaderFixedBytes);
  ProxyHeader out;
  // A LOCAL header is accepted whatever its family and address bytes say, so this comes before
  // those checks.
  if (command == kCommandLocal) {
    out.local = true;
    return out;
  }
  if (command != kCommandProxy) return Fail(fmt::format("PROXY command {}", command));
  if (transport != kTransportStream)
    return Fail(fmt::format("PROXY header for transport {}, not a stream", transport));
  if (family == kFamilyInet) {
    // Source and destination address of 4 bytes each, then two ports of 2 bytes, make 12. Only the
    // source is used, and bytes beyond the 12 are ignored.
    if (body.size() < 12) return Fail("PROXY header's IPv4 addresses cut short");
    uint32_t v4 = (static_cast<uint32_t>(body[0]) << 24) | (static_cast<uint32_t>(body[1]) << 16) |
                  (static_cast<uint32_t>(body[2]) << 8) | body[3];
    out.source_v4 = v4;
    out.source = fmt::format("{}.{}.{}.{}", body[0], body[1], body[2], body[3]);
    return out;
  }
  if (family == kFamilyInet6) {
    // Two addresses of 16 bytes and two ports of 2 make 36. Only `source` is filled in for IPv6,
    // not `source_v4`.
    if (body.size() < 36) return Fail("PROXY header's IPv6 addresses cut short");
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr a{};
    std::memcpy(&a, body.data(), 16);
    if (!::inet_ntop(AF_INET6, &a, text, sizeof text)) return Fail("PROXY header's IPv6 address");
    out.source = text;
    return out;
  }
  return Fail(fmt::format("PROXY header for address family {}", family >> 4));
}

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  // The longest dotted form, four groups of three digits and three dots, has 15 characters. The
  // copy below gives inet_pton the terminating null that a string_view lacks.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// Entries are separated by commas or spaces, and the empty ones between ", " are skipped. One bad
// entry fails the whole list; an empty list gives no networks.
Result<TrustedNetworks> ParseTrustedNetworks(std::string_view list) {
  TrustedNetworks out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(", ", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = Trim(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    Ipv4Network net;
    std::string_view address = entry;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      address = entry.substr(0, slash);
      std::string_view bits = entry.substr(slash + 1);
      auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), net.prefix);
      // Comparing `p` with the end rejects trailing characters, as in "/8x"; a bare "/" fails in
      // from_chars.
      if (ec != std::errc() || p != bits.data() + bits.size() || net.prefix < 0 ||
          net.prefix > 32) {
        return Fail(fmt::format("'{}' has no prefix length from 0 to 32", entry));
      }
    }
    auto v4 = ParseIpv4(address);
    if (!v4) return Fail(fmt::format("'{}' is not an IPv4 address or network", entry));
    // Prefix 8 shifts by 24 and gives 0xFF000000, so 0x0A010203 is stored as 0x0A000000. Prefix 0
    // is apart because shifting 32 bits by 32 is undefined. IsTrusted relies on the host bits
    // being cleared here.
    const uint32_t mask = net.prefix == 0 ? 0 : ~uint32_t{0} << (32 - net.prefix);
    net.address = *v4 & mask;
    out.push_back(net);
  }
  return out;
}

bool IsTrusted(const TrustedNetworks& trusted, uint32_t ipv4) {
  return std::any_of(trusted.begin(), trusted.end(), [ipv4](const Ipv4Network& n) {
    const uint32_t mask = n.prefix == 0 ? 0 : ~uint32_t{0} << (32 - n.prefix);
    return (ipv4 & mask) == n.address;
  });
}

bool IsTrusted(const TrustedNetworks& trusted, std::string_view address) {
  // An IPv4 peer may be written in its IPv6-mapped form.
  if (address.substr(0, 7) == "::ffff:") address.remove_prefix(7);
  auto v4 = ParseIpv4(address);
  return v4 && IsTrusted(trusted, *v4);
}

std::optional<std::string> ClientFromForwardedFor(std::string_view header,
                                                  const TrustedNetworks& trusted) {
  std::vector<std::string_view> hops;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    hops.push_back(Trim(header.substr(start, end - start)));
    start = end + 1;
  }
  // Each proxy appends the peer it saw, so the list is read from the right: listed networks are
  // skipped and the first other hop is the client. For "A, B, C" with only C listed the result is
  // B, and A is never looked at. An empty or unparsable hop met on the way ends the search with
  // nullopt, as does a list of balancers only.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    std::string hop(*it);
    in6_addr a6{};
    const bool v4 = ParseIpv4(hop).has_value();
    if (!v4 && ::inet_pton(AF_INET6, hop.c_str(), &a6) != 1) return std::nullopt;  // malformed
    // A balancer's address in its IPv6-mapped form is still the balancer's.
    if (IsTrusted(trusted, std::string_view(hop))) continue;
    return hop;
  }
  return std::nullopt;
}

}  // namespace pd::devserver::doors
