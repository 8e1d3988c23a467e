// libFuzzer target: the link set-up's readers. The first byte splits the rest
// into what the server sends on the TCP stream and the datagram it answers the
// echo with. ReceiveServerHello reads the stream from a socket pair,
// EchoHelloAndAwaitAck sends its echo over a datagram pair and reads the answer,
// and ParseEchoedHello reads the datagram as the server reads a client's echo.
// Invariants: the hello is taken exactly when the stream starts with the 9
// set-up bytes, the first of them 0, and is those bytes; the reader never takes
// a byte past the 9 (what follows stays in the socket for the frame reader); the
// echo is the hello itself, in one datagram; the answer is accepted exactly when
// it is the one byte 0; an echo parses exactly when it is 9 bytes starting with 0.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "wire/link_setup.h"

using pd::fuzz::Check;
namespace setup = pd::wire::link_setup;

namespace {

struct Pair {
  int fd[2] = {-1, -1};
  explicit Pair(int type) {
    Check(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fd) == 0, "socket pair");
  }
  ~Pair() {
    for (int f : fd) ::close(f);
  }
};

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const std::span<const uint8_t> stream(data + 1, split);
  const std::span<const uint8_t> answer(data + 1 + split, size - 1 - split);

  // The server's stream, then its end: the reader has all it will get at once.
  Pair tcp(SOCK_STREAM);
  Check(WriteAll(tcp.fd[1], stream), "the stream written");
  ::shutdown(tcp.fd[1], SHUT_WR);
  auto hello = setup::ReceiveServerHello(tcp.fd[0], 0);
  const bool should =
      stream.size() >= setup::kServerHelloBytes && stream[0] == setup::kServerHelloFirstByte;
  Check(hello.ok() == should, "the hello is taken exactly when the stream starts with it");
  if (hello.ok()) {
    Check(std::memcmp(hello->data(), stream.data(), setup::kServerHelloBytes) == 0,
          "the hello is the bytes sent");
  }
  std::vector<uint8_t> rest(stream.size() + 1);
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(tcp.fd[0], rest.data() + got, rest.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  const size_t used = std::min(stream.size(), setup::kServerHelloBytes);
  Check(got == stream.size() - used && std::memcmp(rest.data(), stream.data() + used, got) == 0,
        "nothing past the set-up bytes is taken from the stream");

  // The echo and the server's answer to it.
  if (hello.ok()) {
    Pair udp(SOCK_DGRAM);
    if (!answer.empty()) {
      Check(
          ::send(udp.fd[1], answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size()),
          "the answer sent");
    }
    auto acked = setup::EchoHelloAndAwaitAck(udp.fd[0], *hello, 0);
    uint8_t echo[64];
    const ssize_t n = ::recv(udp.fd[1], echo, sizeof echo, MSG_DONTWAIT);
    Check(n == static_cast<ssize_t>(setup::kServerHelloBytes) &&
              std::memcmp(echo, hello->data(), setup::kServerHelloBytes) == 0,
          "the echo is the hello, in one datagram");
    Check(acked.ok() == (answer.size() == 1 && answer[0] == setup::kDatagramAck),
          "the answer is accepted exactly when it is the one byte 0");
  }

  // The server's side: a client's echo.
  auto echoed = setup::ParseEchoedHello(answer);
  Check(echoed.has_value() == (answer.size() == setup::kServerHelloBytes &&
                               answer[0] == setup::kServerHelloFirstByte),
        "an echo parses exactly when it is 9 bytes starting with 0");
  if (echoed) {
    Check(std::memcmp(echoed->data(), answer.data(), answer.size()) == 0, "the echo as sent");
  }
  return 0;
}
