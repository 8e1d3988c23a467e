// The game link's sockets: on port 0 it takes a free port for TCP and the
// set-up datagrams alike, so a client completes the set-up on the one number it
// was given; a datagram port some other socket holds is never shared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/doors/link_server.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "wire/link_setup.h"

namespace pd::devserver::doors {
namespace {

sockaddr_in At(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// Runs the client's side of the set-up against address:port with raw sockets.
Result<void> RunSetUp(const std::string& address, uint16_t port) {
  const sockaddr_in to = At(address, port);
  const auto* sa = reinterpret_cast<const sockaddr*>(&to);
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Result<void> out = Fail("no connection");
  if (tcp >= 0 && udp >= 0 && ::connect(tcp, sa, sizeof to) == 0 &&
      ::connect(udp, sa, sizeof to) == 0) {
    const double wait_s = std::chrono::duration<double>(pd::testing::kPatience).count();
    auto hello = wire::link_setup::ReceiveServerHello(tcp, wait_s);
    out = hello ? wire::link_setup::EchoHelloAndAwaitAck(udp, *hello, wait_s)
                : Result<void>(Fail(hello.error().message));
  }
  if (tcp >= 0) ::close(tcp);
  if (udp >= 0) ::close(udp);
  return out;
}

TEST(LinkServerPort, PortZeroTakesOneFreeNumberForTcpAndTheSetUpDatagrams) {
  LinkServer first({.address = pd::testing::kLoopback, .port = 0, .threads = 1}, nullptr);
  LinkServer second({.address = pd::testing::kLoopback, .port = 0, .threads = 1}, nullptr);
  auto a = first.start();
  auto b = second.start();
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_NE(first.port(), 0);
  EXPECT_NE(first.port(), second.port());
  for (LinkServer* s : {&first, &second}) {
    SCOPED_TRACE(s->port());
    auto set_up = RunSetUp(pd::testing::kLoopback, s->port());
    EXPECT_TRUE(set_up) << set_up.error().message;
  }
}

// A datagram socket already on the port (even one that allows address reuse):
// the start fails instead of sharing the set-up datagrams with it.
TEST(LinkServerPort, ADatagramPortInUseIsNotShared) {
  const uint16_t port = pd::testing::FreeLinkPort();
  ASSERT_NE(port, 0);
  const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  int one = 1;
  ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in at = At(pd::testing::kLoopback, port);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  LinkServer server({.address = pd::testing::kLoopback, .port = port, .threads = 1}, nullptr);
  auto started = server.start();
  ::close(held);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("datagram"), std::string::npos) << started.error().message;
}

}  // namespace
}  // namespace pd::devserver::doors
