// libFuzzer target: what the back end believes of a load balancer: the PROXY
// protocol's version 2 header, the trusted networks an operator lists and the
// X-Forwarded-For header, each checked for what it promises.
#include <cstdint>
#include <string>

#include "devserver/doors/proxy_protocol.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

// Reads the same bytes three independent ways: as a binary header, as a list of networks and as
// header text. A parser may refuse the input; only what it accepts is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto header = pd::devserver::doors::ParseProxyHeader(bytes);
  if (header) {
    Check(size >= pd::devserver::doors::kProxyHeaderFixedBytes &&
              size <= pd::devserver::doors::kProxyHeaderMaxBytes,
          "a header read is within its bounds");
    // Taking the fixed part needs at least that many bytes, which the size check above has
    // ensured.
    auto remaining = pd::devserver::doors::ProxyHeaderRemaining(
        bytes.first<pd::devserver::doors::kProxyHeaderFixedBytes>());
    Check(remaining.ok() && *remaining + pd::devserver::doors::kProxyHeaderFixedBytes == size,
          "a header read is exactly as long as it announced");
    // Comparing the two flags checks both directions: a LOCAL header has an empty source, and any
    // other header has one.
    Check(header->local == header->source.empty(), "only LOCAL names no client");
    if (header->source_v4) {
      Check(pd::devserver::doors::ParseIpv4(header->source) == header->source_v4,
            "the IPv4 text and number agree");
    }
  }

  const std::string_view text = pd::fuzz::AsText(data, size);
  auto trusted = pd::devserver::doors::ParseTrustedNetworks(text);
  if (trusted) {
    for (const auto& n : *trusted) {
      Check(n.prefix >= 0 && n.prefix <= 32, "a prefix length is 0 to 32");
      Check(pd::devserver::doors::IsTrusted(*trusted, n.address),
            "a network holds its own address");
    }
  }
  const pd::devserver::doors::TrustedNetworks balancers = {{0x7F000001u, 32}};
  if (auto client = pd::devserver::doors::ClientFromForwardedFor(text, balancers)) {
    // The result must appear in the text character for character, so a rewritten form of the
    // address would fail.
    Check(text.find(*client) != std::string_view::npos, "the client named is in the header");
    Check(!pd::devserver::doors::IsTrusted(balancers, std::string_view(*client)),
          "the client named is no balancer");
  }
  return 0;
}
