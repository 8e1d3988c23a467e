/*
 * Runs the client's half of the set-up over blocking sockets, and recognises a client's echo on
 * the server's side. The hello that ReceiveServerHello collects from TCP is what the caller passes
 * to EchoHelloAndAwaitAck, which sends it over UDP and waits for the one-byte answer. Both wait
 * through WaitReadable against a fixed deadline, so the time-out covers a whole wait and not each
 * read. Failures come back as a Result with a message; nothing is retried or sent twice.
 */
#include "wire/link_setup.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace pd::wire::link_setup {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int MillisLeft(SteadyClock::time_point deadline) {
  // Rounds down to whole milliseconds: with 0.6 ms left this gives 0, and poll then checks once
  // without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

SteadyClock::time_point DeadlineIn(double seconds) {
  return SteadyClock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
}

// Waits until `fd` is readable; false on time-out or poll failure.
bool WaitReadable(int fd, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, MillisLeft(deadline));
    // An error or hang-up on the socket also counts as readable here; the recv that follows
    // reports which it was.
    if (r > 0) return true;
    if (r == 0) return false;
    // After a signal the wait is worked out again from the deadline, so interruptions don't
    // lengthen it.
    if (errno != EINTR) return false;
  }
}

}  // namespace

Result<ServerHello> ReceiveServerHello(int tcp_fd, double timeout_s) {
  const auto deadline = DeadlineIn(timeout_s);
  ServerHello hello{};
  size_t got = 0;
  // TCP may split the hello: if 4 bytes arrive first, the next pass asks for the other 5 at offset
  // 4.
  while (got < kServerHelloBytes) {
    if (!WaitReadable(tcp_fd, deadline)) {
      return Fail(fmt::format("no set-up bytes from the server within {} s ({} of {} arrived)",
                              timeout_s, got, kServerHelloBytes));
    }
    // Ask only for what is missing: whatever follows the set-up bytes belongs
    // to the frame stream and stays in the socket for the receiver.
    ssize_t n = ::recv(tcp_fd, hello.data() + got, kServerHelloBytes - got, 0);
    if (n == 0) return Fail("the server closed the connection during the set-up");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("set-up read failed: {}", std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  if (hello[0] != kServerHelloFirstByte) {
    return Fail(fmt::format("wrong set-up byte from the server: {} instead of {}", hello[0],
                            kServerHelloFirstByte));
  }
  return hello;
}

Result<void> EchoHelloAndAwaitAck(int udp_fd, const ServerHello& hello, double timeout_s) {
  ssize_t sent = ::send(udp_fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(hello.size())) {
    return Fail(fmt::format("set-up datagram not sent: {}",
                            sent < 0 ? std::strerror(errno) : "short send"));
  }
  const auto deadline = DeadlineIn(timeout_s);
  for (;;) {
    if (!WaitReadable(udp_fd, deadline)) {
      return Fail(fmt::format("no set-up datagram from the server within {} s", timeout_s));
    }
    // Larger than the one byte expected, so that a longer datagram shows as n > 1 instead of being
    // cut to a valid-looking answer.
    uint8_t buf[16];
    ssize_t n = ::recv(udp_fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("set-up datagram not received: {}", std::strerror(errno)));
    }
    // An empty datagram gives n == 0, which on UDP is no close; it is refused before buf[0] is
    // read.
    if (n != 1 || buf[0] != kDatagramAck) {
      return Fail(fmt::format("wrong set-up datagram from the server ({} bytes, first {})", n,
                              n > 0 ? buf[0] : 0));
    }
    return Ok();
  }
}

std::optional<ServerHello> ParseEchoedHello(std::span<const uint8_t> datagram) {
  // The size is tested first, so an empty datagram is never indexed.
  if (datagram.size() != kServerHelloBytes || datagram[0] != kServerHelloFirstByte)
    return std::nullopt;
  ServerHello h;
  std::memcpy(h.data(), datagram.data(), kServerHelloBytes);
  return h;
}

}  // namespace pd::wire::link_setup
