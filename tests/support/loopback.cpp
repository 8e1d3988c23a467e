/*
 * Finds usable loopback ports and addresses by binding real sockets, and reads from the kernel's
 * tables how many bytes a program has yet to read. BoundSocket does the binding: FreePort and
 * FreeLinkPort close the socket and return its number, while RefusingPort keeps it open without
 * ever listening. The three unread-byte functions share ReceiveQueues, where port 0 matches any
 * port, so they turn away a 0 from their caller first.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace pd::testing {
namespace {

// A socket of `type` bound to address:port (0: any free port), or -1.
int BoundSocket(int type, const std::string& address, uint16_t port, uint16_t* bound_port,
                bool reuse = false) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return -1;
  // Close-on-exec keeps programs started by a test from inheriting the socket and holding the port
  // after it is closed here.
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  // getsockname has overwritten `a` with the real address, so a request for port 0 yields the
  // number the system picked.
  if (bound_port) *bound_port = ntohs(a.sin_port);
  return s;
}

}  // namespace

uint16_t FreePort(const std::string& address) {
  uint16_t port = 0;
  int s = BoundSocket(SOCK_STREAM, address, 0, &port);
  if (s < 0) return 0;
  ::close(s);
  return port;
}

uint16_t FreeLinkPort(const std::string& address) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    uint16_t port = 0;
    int tcp = BoundSocket(SOCK_STREAM, address, 0, &port);
    if (tcp < 0) return 0;
    // The TCP socket is still open here, so the number stays taken while the datagram side is
    // tried. If that side is in use, the next round starts with a new number.
    int udp = BoundSocket(SOCK_DGRAM, address, port, nullptr);
    ::close(tcp);
    if (udp >= 0) {
      ::close(udp);
      return port;
    }
  }
  return 0;
}

std::string PrivateLoopbackAddress() {
  std::random_device rd;
  // The second part starts at 1 to stay out of 127.0.x.x, and the last part leaves out 0 and 255.
  std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 254);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string address = "127." + std::to_string(second(rd)) + "." + std::to_string(third(rd)) +
                          "." + std::to_string(fourth(rd));
    int s = BoundSocket(SOCK_STREAM, address, 0, nullptr);
    if (s >= 0) {
      ::close(s);
      return address;
    }
  }
  return kLoopback;
}

namespace {

// Sums the receive queues of the sockets 127.0.0.1:local_port (any local port
// when 0) -> 127.0.0.1:remote_port (any remote when 0, for a datagram socket
// that is bound only). /proc/net/tcp and /proc/net/udp: "sl local rem st
// tx_queue:rx_queue ...", addresses as "0100007F:PORT" (127.0.0.1 in the
// kernel's byte order, the port in hex).
std::optional<size_t> ReceiveQueues(const char* table, uint16_t local_port, uint16_t remote_port) {
  auto endpoint = [](uint16_t port) {
    char text[16];
    // The table prints ports as four upper-case hex digits: 8080 becomes "0100007F:1F90".
    std::snprintf(text, sizeof text, "0100007F:%04X", port);
    return std::string(text);
  };
  const std::string local = endpoint(local_port), remote = endpoint(remote_port);
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  // Stays empty until a row matches, which keeps "no such socket" apart from "nothing unread".
  std::optional<size_t> total;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    if (!(fields >> slot >> from >> to >> state >> queues)) continue;
    // The last test matters when any local port will do: it drops rows whose local address is not
    // 127.0.0.1.
    if ((remote_port != 0 && to != remote) || (local_port != 0 && from != local) ||
        from.rfind("0100007F:", 0) != 0)
      continue;
    const auto colon = queues.find(':');
    if (colon == std::string::npos) continue;
    // The part after the colon is the receive queue in hex: "00000000:0000001A" adds 26 bytes.
    total = total.value_or(0) + std::stoul(queues.substr(colon + 1), nullptr, 16);
  }
  return total;
}

}  // namespace

std::optional<size_t> UnreadBytes(uint16_t local_port, uint16_t remote_port) {
  if (local_port == 0 || remote_port == 0) return std::nullopt;
  return ReceiveQueues("/proc/self/net/tcp", local_port, remote_port);
}

std::optional<size_t> UnreadBytesFrom(uint16_t remote_port) {
  if (remote_port == 0) return std::nullopt;
  return ReceiveQueues("/proc/self/net/tcp", 0, remote_port);
}

std::optional<size_t> UnreadDatagramBytes(uint16_t port) {
  if (port == 0) return std::nullopt;
  return ReceiveQueues("/proc/self/net/udp", port, 0);
}

RefusingPort::RefusingPort(const std::string& address) : address_(address) {
  fd_ = BoundSocket(SOCK_STREAM, address, 0, &port_);
  // A failed bind leaves fd_ at -1, so the destructor closes nothing, and port() reports 0.
  if (fd_ < 0) port_ = 0;
}

RefusingPort::RefusingPort(const std::string& address, uint16_t port) : address_(address) {
  fd_ = BoundSocket(SOCK_STREAM, address, port, &port_, /*reuse=*/true);
  if (fd_ < 0) port_ = 0;
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::https_url() const {
  return "https://" + address_ + ":" + std::to_string(port_);
}

}  // namespace pd::testing
