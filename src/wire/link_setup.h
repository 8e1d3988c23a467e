// The game-server link's connection set-up, in one place for both ends:
//   1. the server sends kServerHelloBytes on the TCP stream (no length prefix),
//      the first of them kServerHelloFirstByte;
//   2. the client echoes the same bytes as ONE datagram to the server's address
//      and port;
//   3. the server answers with the 1-byte datagram kDatagramAck;
//   4. the server then assigns the client identifier: a protocol command frame
//      (flags bit 7) with tag 0 and a uint16 payload.
// Steps 1 and 3 are each bounded by the handshake wait, step 4 by the id wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace pd::wire::link_setup {

inline constexpr size_t kServerHelloBytes = 9;
inline constexpr uint8_t kServerHelloFirstByte = 0;
inline constexpr uint8_t kDatagramAck = 0;

using ServerHello = std::array<uint8_t, kServerHelloBytes>;

// Client side, one step each. `tcp_fd` and `udp_fd` are blocking sockets;
// `udp_fd` is connected to the server.
Result<ServerHello> ReceiveServerHello(int tcp_fd, double timeout_s);
Result<void> EchoHelloAndAwaitAck(int udp_fd, const ServerHello& hello, double timeout_s);

// Server side: the hello that a client's datagram echoes, or nullopt when the
// datagram is not an echo at all (a stray datagram, not a failure).
std::optional<ServerHello> ParseEchoedHello(std::span<const uint8_t> datagram);

}  // namespace pd::wire::link_setup
