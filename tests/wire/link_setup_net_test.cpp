// The client's set-up reads against raw loopback sockets: a reset or a refused
// datagram is reported as the failure it is, and a signal during a wait does not
// end the set-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "wire/link_setup.h"

namespace pd::wire {
namespace {

using Clock = std::chrono::steady_clock;

// The set-up wait where a test does not wait it out: one a loaded machine meets.
constexpr double kLongWait = 20;

sockaddr_in Loopback(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A listening TCP socket on `ip`, any port; the port comes back in `port`.
int Listen(const char* ip, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(ip, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
    return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int ConnectTcp(const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(ip, port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

TEST(LinkSetup, AResetDuringTheServerBytesIsAReadFailure) {
  uint16_t port = 0;
  int listener = Listen("127.0.0.151", &port);
  ASSERT_GE(listener, 0);
  int client = ConnectTcp("127.0.0.151", port);
  ASSERT_GE(client, 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  const uint8_t part[4] = {0, 1, 2, 3};
  ASSERT_EQ(::send(server, part, sizeof part, 0), 4);
  // Four of the nine bytes arrive first, then the peer resets the connection.
  std::thread reset([server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server);
  });
  auto hello = link_setup::ReceiveServerHello(client, kLongWait);
  reset.join();
  ASSERT_FALSE(hello.ok());
  EXPECT_NE(hello.error().message.find("set-up read failed"), std::string::npos)
      << hello.error().message;
  ::close(client);
  ::close(listener);
}

TEST(LinkSetup, ARefusedDatagramFailsAtOnceRatherThanAtTheTimeout) {
  // A UDP port with nobody behind it: the echo draws an ICMP refusal, which the
  // connected socket reports on the next receive.
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback("127.0.0.152", 0);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);  // the port is now closed

  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  link_setup::ServerHello hello{};
  const auto start = Clock::now();
  auto acked = link_setup::EchoHelloAndAwaitAck(udp, hello, kLongWait);
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(acked.ok());
  EXPECT_NE(acked.error().message.find("not received"), std::string::npos) << acked.error().message;
  EXPECT_LT(waited, kLongWait / 2) << "the refusal was not reported; the wait ran to its end";
  ::close(udp);
}

void Ignore(int) {}

TEST(LinkSetup, SignalsDuringTheWaitDoNotEndTheSetUp) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // no SA_RESTART: every signal interrupts the wait
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  uint16_t port = 0;
  int listener = Listen("127.0.0.153", &port);
  ASSERT_GE(listener, 0);
  int client = ConnectTcp("127.0.0.153", port);
  ASSERT_GE(client, 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::atomic<int> signals{0};
  std::thread interrupter([&] {
    for (int i = 0; i < 30 && !done; ++i) {
      ::pthread_kill(waiter, SIGUSR1);
      ++signals;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint8_t hello[link_setup::kServerHelloBytes] = {0, 9, 8, 7, 6, 5, 4, 3, 2};
    ::send(server, hello, sizeof hello, 0);
  });
  auto hello = link_setup::ReceiveServerHello(client, kLongWait);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(signals.load(), 5);
  ASSERT_TRUE(hello.ok()) << hello.error().message;
  EXPECT_EQ((*hello)[1], 9);
  ::close(client);
  ::close(server);
  ::close(listener);
}

}  // namespace
}  // namespace pd::wire
