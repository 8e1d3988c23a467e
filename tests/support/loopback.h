// Loopback addresses and ports for tests that run beside other servers on the
// same machine (another copy of the suite, a demo): a server a test starts binds
// port 0 and the client is pointed at the port it got, so no two servers ever
// want the same port. What a test cannot bind itself (a child process's
// server) gets a port checked free just before, and a test that needs "nothing
// listens there" holds a port of its own that refuses connections.
//
//   pd::testing::RefusingPort closed;          // connections to it are refused
//   client.Connect(closed.address(), closed.port());
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pd::testing {

inline constexpr const char* kLoopback = "127.0.0.1";

// A TCP port free on `address` (a loopback address) at the time of asking; 0
// when none could be had. For a server this test cannot bind itself: between
// the check and the server's bind another program may take it, so the caller
// starts again on another port when the server reports the port taken.
uint16_t FreePort(const std::string& address = kLoopback);

// The same for the game link: a number free for TCP and datagrams both, as the
// link's set-up takes one number for both.
uint16_t FreeLinkPort(const std::string& address = kLoopback);

// A random address of 127.0.0.0/8 outside 127.0.0.0/16 (where other programs
// listen), checked to be bindable: for a test that stops a server and starts it
// again on the same port. On 127.0.0.1 another program's outgoing connection
// could take the port meanwhile; on an address of its own nothing else binds.
std::string PrivateLoopbackAddress();

// The bytes that have reached this machine's TCP socket 127.0.0.1:local_port
// (connected to 127.0.0.1:remote_port) and that its program has not read yet;
// nullopt when there is no such connection. A test that must know a client has
// read a whole reply (the server has written it) waits for 0 here instead of
// sleeping.
std::optional<size_t> UnreadBytes(uint16_t local_port, uint16_t remote_port);
// The same over every such socket connected to 127.0.0.1:remote_port.
std::optional<size_t> UnreadBytesFrom(uint16_t remote_port);
// The bytes of datagrams waiting on this machine's datagram socket bound to
// 127.0.0.1:port for its program to read; nullopt when there is none.
std::optional<size_t> UnreadDatagramBytes(uint16_t port);

// A TCP port bound on `address` and not listening while this lives: a
// connection to it is refused at once, and no other server can take the port
// meanwhile.
class RefusingPort {
 public:
  explicit RefusingPort(const std::string& address = kLoopback);
  // Holds `port`: one a server of this test had until it stopped, so that no
  // other program's server comes up there meanwhile. (Address reuse lets it past
  // the TIME_WAIT of that server's connections; another server still cannot
  // take the port, as the system never hands out a bound one.)
  RefusingPort(const std::string& address, uint16_t port);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }  // 0 when no port could be held
  // "https://ADDRESS:PORT": a web service that refuses every connection.
  std::string https_url() const;

 private:
  std::string address_;
  uint16_t port_ = 0;
  int fd_ = -1;
};

}  // namespace pd::testing
