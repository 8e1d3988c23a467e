#include "platform/message_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/settings.h"
#include "wire/link_setup.h"

namespace pd {

namespace {

// Closes a descriptor when it goes out of scope unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

timeval ToTimeval(double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

// A TCP connect that gives up after `timeout_s`: without this bound a server that
// drops packets would hold the caller (the main thread) for minutes.
Result<void> ConnectBounded(int fd, const sockaddr_in& addr, double timeout_s) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Fail(fmt::format("cannot make the socket non-blocking: {}", std::strerror(errno)));
  }
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r < 0 && errno != EINPROGRESS) return Fail(fmt::format("connect failed: {}", std::strerror(errno)));
  if (r < 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(timeout_s * 1e6));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      int pr = ::poll(&p, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) return Fail(fmt::format("connect wait failed: {}", std::strerror(errno)));
      if (pr == 0) return Fail(fmt::format("connect timed out after {} s", timeout_s));
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) return Fail(fmt::format("connect failed: {}", std::strerror(err)));
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) {
    return Fail(fmt::format("cannot restore blocking mode: {}", std::strerror(errno)));
  }
  return Ok();
}

}  // namespace

std::string_view ConnectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnecting: return "Disconnecting";
    case ConnectionState::Interrupted: return "Interrupted";
  }
  return "?";
}

MessageClientLimits MessageClientLimits::FromSettings(const Settings& s) {
  MessageClientLimits l;
  l.connect_timeout_s = s.connect_timeout_s;
  l.handshake_timeout_s = s.handshake_timeout_s;
  l.id_assign_timeout_s = s.id_assign_timeout_s;
  l.max_frame_bytes = s.max_frame_bytes;
  return l;
}

MessageClient::MessageClient(MessageClientLimits limits) : limits_(limits) {}

MessageClient::~MessageClient() {
  std::lock_guard lock(connect_mutex_);
  if (fd_.load() >= 0) {
    state_.store(ConnectionState::Disconnecting, std::memory_order_release);
    ::shutdown(fd_.load(), SHUT_RDWR);
  }
  ReleaseConnection();
}

void MessageClient::set_limits(const MessageClientLimits& limits) {
  std::lock_guard lock(connect_mutex_);
  limits_ = limits;
}

std::optional<uint16_t> MessageClient::client_id() const {
  std::lock_guard lock(mutex_);
  return client_id_;
}

Result<void> MessageClient::Connect(const std::string& ipv4_address, uint16_t port) {
  std::unique_lock attempt(connect_mutex_, std::try_to_lock);
  if (!attempt.owns_lock()) return Fail("a connection attempt is already in progress");
  if (state() == ConnectionState::Connected) return Ok();

  ReleaseConnection();
  {
    std::lock_guard lock(mutex_);
    client_id_.reset();
  }
  state_.store(ConnectionState::Connecting, std::memory_order_release);
  auto fail = [this](std::string why) -> Result<void> {
    spdlog::warn("game server: connection failed: {}", why);
    state_.store(ConnectionState::Disconnected, std::memory_order_release);
    return Fail(std::move(why));
  };

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &addr.sin_addr) != 1) {
    return fail(fmt::format("'{}' is not an IPv4 address", ipv4_address));
  }

  FdGuard tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (tcp.get() < 0) return fail(fmt::format("no TCP socket: {}", std::strerror(errno)));
  // The link runs with Nagle's algorithm on, as the product asks; every frame
  // goes out in a single write so that it costs no extra delayed-ACK round.
  int no_delay = 0;
  ::setsockopt(tcp.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  if (auto connected = ConnectBounded(tcp.get(), addr, limits_.connect_timeout_s); !connected) {
    return fail(connected.error().message);
  }
  // A peer that stops reading must not hold a sender forever.
  timeval send_bound = ToTimeval(limits_.connect_timeout_s);
  ::setsockopt(tcp.get(), SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);

  FdGuard udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (udp.get() < 0) return fail(fmt::format("no datagram socket: {}", std::strerror(errno)));
  if (::connect(udp.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    return fail(fmt::format("datagram socket connect failed: {}", std::strerror(errno)));
  }

  auto hello = link_setup::ReceiveServerHello(tcp.get(), limits_.handshake_timeout_s);
  if (!hello) return fail(hello.error().message);
  if (auto acked = link_setup::EchoHelloAndAwaitAck(udp.get(), *hello, limits_.handshake_timeout_s); !acked) {
    return fail(acked.error().message);
  }
  // No datagram traffic follows the set-up on this link.

  const int fd = tcp.release();
  fd_.store(fd);
  state_.store(ConnectionState::Connected, std::memory_order_release);
  receiver_ = std::thread([this, fd] { ReceiveLoop(fd); });
  spdlog::info("game server: connected to {}:{}", ipv4_address, port);

  std::unique_lock lock(mutex_);
  const bool assigned = id_arrived_.wait_for(
      lock, std::chrono::microseconds(static_cast<int64_t>(limits_.id_assign_timeout_s * 1e6)),
      [this] { return client_id_.has_value() || state() != ConnectionState::Connected; });
  lock.unlock();
  if (!assigned) {
    // The call still succeeds: the set-up itself completed. The caller sees
    // the state and must test it before sending.
    spdlog::warn("game server: no client identifier within {} s; closing the connection",
                 limits_.id_assign_timeout_s);
    state_.store(ConnectionState::Disconnecting, std::memory_order_release);
    ::shutdown(fd, SHUT_RDWR);
    ReleaseConnection();
    state_.store(ConnectionState::Disconnected, std::memory_order_release);
  }
  return Ok();
}

void MessageClient::Disconnect() {
  std::lock_guard attempt(connect_mutex_);
  if (fd_.load() < 0) return;
  state_.store(ConnectionState::Disconnecting, std::memory_order_release);
  ::shutdown(fd_.load(), SHUT_RDWR);
  ReleaseConnection();
  state_.store(ConnectionState::Disconnected, std::memory_order_release);
}

void MessageClient::ReleaseConnection() {
  if (receiver_.joinable()) receiver_.join();
  std::lock_guard send_lock(send_mutex_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void MessageClient::LoseConnection(ConnectionState to, const std::string& why) {
  ConnectionState expected = ConnectionState::Connected;
  if (state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel)) {
    spdlog::warn("game server: connection lost ({}); now {}", why, ConnectionStateName(to));
  }
  // Taking the lock orders this wake-up after a waiter's predicate check.
  { std::lock_guard lock(mutex_); }
  id_arrived_.notify_all();
}

void MessageClient::ReceiveLoop(int fd) {
  wire::FrameDecoder decoder(limits_.max_frame_bytes);
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0) {
      if (state() == ConnectionState::Connected && decoder.mid_frame()) {
        LoseConnection(ConnectionState::Interrupted, "closed in the middle of a frame");
      } else {
        LoseConnection(ConnectionState::Disconnected, "closed by the server");
      }
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      LoseConnection(ConnectionState::Interrupted, fmt::format("read failed: {}", std::strerror(errno)));
      break;
    }
    const bool well_formed = decoder.Feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))).ok();
    // Frames completed before a break in the same read are whole: deliver them first.
    while (auto frame = decoder.Next()) HandleFrame(*frame);
    if (!well_formed) {
      spdlog::error("game server: malformed stream: {}; closing the connection", decoder.error());
      LoseConnection(ConnectionState::Interrupted, decoder.error());
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
}

void MessageClient::HandleFrame(wire::Frame& frame) {
  if (frame.is_application()) {
    std::lock_guard lock(mutex_);
    queue_.push_back(IncomingMessage{frame.tag, std::move(frame.payload)});
    return;
  }
  if (frame.is_command()) {
    if (frame.tag == wire::kCommandClientId && frame.payload.size() >= 2) {
      const auto id = static_cast<uint16_t>((frame.payload[0] << 8) | frame.payload[1]);
      {
        std::lock_guard lock(mutex_);
        client_id_ = id;
      }
      spdlog::info("game server: client identifier {}", id);
      id_arrived_.notify_all();
    } else {
      spdlog::warn("game server: protocol command {} with {} payload bytes ignored", frame.tag,
                   frame.payload.size());
    }
    return;
  }
  if (frame.is_probe()) {
    if (frame.payload.size() < 2) {
      spdlog::warn("game server: latency probe without its code ignored");
      return;
    }
    const uint8_t code[2] = {frame.payload[0], frame.payload[1]};
    SendBytes(wire::EncodeFrame(wire::kFlagProbe | wire::kFlagProbeAnswer, frame.tag, code));
    return;
  }
  if (frame.is_probe_answer()) return;  // this client sends no probes of its own
  spdlog::warn("game server: frame with flags {:#04x} (tag {}) ignored", frame.flags, frame.tag);
}

bool MessageClient::Send(uint16_t tag, std::span<const uint8_t> payload) {
  if (!IsConnected()) return false;
  if (payload.size() + wire::kMinFrameLength > static_cast<size_t>(INT32_MAX)) {
    spdlog::error("game server: message {} too large to send ({} bytes)", tag, payload.size());
    return false;
  }
  return SendBytes(wire::EncodeMessage(tag, payload));
}

bool MessageClient::SendBytes(std::span<const uint8_t> bytes) {
  std::lock_guard lock(send_mutex_);
  const int fd = fd_.load();
  if (fd < 0 || !IsConnected()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LoseConnection(ConnectionState::Interrupted, fmt::format("write failed: {}", std::strerror(errno)));
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::vector<IncomingMessage> MessageClient::TakeMessages() {
  std::deque<IncomingMessage> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace pd
