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
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/arrivals.h"
#include "platform/settings.h"
#include "wire/link_setup.h"
#include "wire/timeval.h"

namespace pd::platform {

namespace {

// A TCP connect that gives up after `timeout_s`: without this bound a server that
// drops packets would hold the caller (the main thread) for minutes.
Result<void> ConnectBounded(int fd, const sockaddr_in& addr, double timeout_s) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Fail(fmt::format("cannot make the socket non-blocking: {}", std::strerror(errno)));
  }
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r < 0 && errno != EINPROGRESS)
    return Fail(fmt::format("connect failed: {}", std::strerror(errno)));
  if (r < 0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<int64_t>(timeout_s * 1e6));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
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

// The set-up's sockets, known to Shutdown while the set-up runs; closed when the
// set-up fails, handed over when it succeeds.
struct MessageClient::SetupSockets {
  explicit SetupSockets(MessageClient& c) : client(c) {}
  ~SetupSockets() {
    {
      std::lock_guard lock(client.setup_mutex_);
      client.setup_tcp_ = -1;
      client.setup_udp_ = -1;
    }
    if (tcp >= 0) ::close(tcp);
    if (udp >= 0) ::close(udp);
  }
  SetupSockets(const SetupSockets&) = delete;
  SetupSockets& operator=(const SetupSockets&) = delete;

  // Registers the sockets; false when Shutdown came first (they are shut already).
  bool Publish() {
    std::lock_guard lock(client.setup_mutex_);
    client.setup_tcp_ = tcp;
    client.setup_udp_ = udp;
    return !client.shut_down_.load();
  }
  int ReleaseTcp() {
    std::lock_guard lock(client.setup_mutex_);
    client.setup_tcp_ = -1;
    return std::exchange(tcp, -1);
  }

  MessageClient& client;
  int tcp = -1;
  int udp = -1;
};

MessageClient::MessageClient(MessageClientLimits limits) : limits_(limits) {}

MessageClient::~MessageClient() {
  Shutdown();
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

void MessageClient::Shutdown() {
  shut_down_.store(true);
  {
    // Shutting the set-up's sockets wakes each of its waits (connect, hello,
    // datagram); the identifier wait is woken below.
    std::lock_guard lock(setup_mutex_);
    if (setup_tcp_ >= 0) ::shutdown(setup_tcp_, SHUT_RDWR);
    if (setup_udp_ >= 0) ::shutdown(setup_udp_, SHUT_RDWR);
  }
  { std::lock_guard lock(mutex_); }
  id_arrived_.notify_all();
  room_.notify_all();
}

Result<void> MessageClient::Connect(const std::string& ipv4_address, uint16_t port) {
  std::unique_lock attempt(connect_mutex_, std::try_to_lock);
  if (!attempt.owns_lock()) return Fail("a connection attempt is already in progress");
  if (state() == ConnectionState::Connected) return Ok();
  if (shut_down_.load()) return Fail("the client is shutting down");

  ReleaseConnection();
  {
    std::lock_guard lock(mutex_);
    client_id_.reset();
    queue_.clear();
    queue_nonempty_.store(false, std::memory_order_relaxed);
    queued_bytes_ = 0;
    full_since_.reset();
  }
  state_.store(ConnectionState::Connecting, std::memory_order_release);
  auto fail = [this](std::string why) -> Result<void> {
    if (shut_down_.load()) why = "the client is shutting down";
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

  SetupSockets sockets(*this);
  if (auto set_up = SetUpLink(sockets, addr); !set_up) return fail(set_up.error().message);
  if (shut_down_.load()) return fail("the client is shutting down");
  // No datagram traffic follows the set-up on this link.

  const int fd = sockets.ReleaseTcp();
  fd_.store(fd);
  state_.store(ConnectionState::Connected, std::memory_order_release);
  // Logged before the reader starts: when this is the process's first log line,
  // the logger is then made on this thread, not by two threads at once.
  spdlog::info("game server: connected to {}:{}", ipv4_address, port);
  receiver_ = std::thread([this, fd] { ReceiveLoop(fd); });
  AwaitClientId(fd);
  return Ok();
}

Result<void> MessageClient::SetUpLink(SetupSockets& sockets, const sockaddr_in& addr) {
  sockets.tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sockets.tcp < 0) return Fail(fmt::format("no TCP socket: {}", std::strerror(errno)));
  sockets.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sockets.udp < 0) return Fail(fmt::format("no datagram socket: {}", std::strerror(errno)));
  if (!sockets.Publish()) return Fail("the client is shutting down");
  // The link keeps Nagle's algorithm on (no-delay off is how the game link is
  // run); the frames of one loop iteration go out in a single write
  // (BeginBatch/Flush) so that they cost no extra delayed-ACK round.
  int no_delay = 0;
  ::setsockopt(sockets.tcp, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  PD_TRY(ConnectBounded(sockets.tcp, addr, limits_.connect_timeout_s));
  // A peer that stops reading must not hold a sender forever.
  timeval send_bound = wire::ToTimeval(limits_.connect_timeout_s);
  ::setsockopt(sockets.tcp, SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);

  if (::connect(sockets.udp, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    return Fail(fmt::format("datagram socket connect failed: {}", std::strerror(errno)));
  }
  PD_TRY_ASSIGN(auto hello,
                wire::link_setup::ReceiveServerHello(sockets.tcp, limits_.handshake_timeout_s));
  return wire::link_setup::EchoHelloAndAwaitAck(sockets.udp, hello, limits_.handshake_timeout_s);
}

void MessageClient::AwaitClientId(int fd) {
  std::unique_lock lock(mutex_);
  const bool assigned = id_arrived_.wait_for(
      lock, std::chrono::microseconds(static_cast<int64_t>(limits_.id_assign_timeout_s * 1e6)),
      [this] {
        return client_id_.has_value() || state() != ConnectionState::Connected || shut_down_.load();
      });
  lock.unlock();
  if (assigned && !shut_down_.load()) return;
  // Connect still succeeds: the set-up itself completed. The caller sees the
  // state and must test it before sending.
  if (!shut_down_.load()) {
    spdlog::warn("game server: no client identifier within {} s; closing the connection",
                 limits_.id_assign_timeout_s);
  }
  state_.store(ConnectionState::Disconnecting, std::memory_order_release);
  ::shutdown(fd, SHUT_RDWR);
  room_.notify_all();
  ReleaseConnection();
  state_.store(ConnectionState::Disconnected, std::memory_order_release);
}

void MessageClient::Disconnect() {
  std::lock_guard attempt(connect_mutex_);
  if (fd_.load() < 0) return;
  state_.store(ConnectionState::Disconnecting, std::memory_order_release);
  ::shutdown(fd_.load(), SHUT_RDWR);
  { std::lock_guard lock(mutex_); }
  room_.notify_all();
  ReleaseConnection();
  state_.store(ConnectionState::Disconnected, std::memory_order_release);
}

void MessageClient::ReleaseConnection() {
  if (receiver_.joinable()) receiver_.join();
  std::lock_guard send_lock(send_mutex_);
  // Frames held for a connection that is gone are dropped with it.
  held_.clear();
  holding_.store(false, std::memory_order_release);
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
  room_.notify_all();
}

void MessageClient::ReceiveLoop(int fd) {
  // Reads go into a chunk that the decoder keeps for the frames lying wholly
  // inside it: their payloads reach the handlers without another copy. A chunk
  // that frames still use is never written again; the next read takes a new one.
  constexpr size_t kChunkBytes = 64 * 1024;
  wire::FrameDecoder decoder(limits_.max_frame_bytes);
  wire::ReceiveChunk chunk = wire::ReceiveChunk::Make(kChunkBytes);
  for (;;) {
    ssize_t n = ::recv(fd, chunk.bytes.get(), chunk.capacity, 0);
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
      LoseConnection(ConnectionState::Interrupted,
                     fmt::format("read failed: {}", std::strerror(errno)));
      break;
    }
    const bool well_formed = decoder.Feed(chunk, static_cast<size_t>(n)).ok();
    if (decoder.viewed_last_chunk()) chunk = wire::ReceiveChunk::Make(kChunkBytes);
    // Frames completed before a break in the same read are whole: deliver them first.
    bool keep = true;
    while (keep) {
      auto frame = decoder.Next();
      if (!frame) break;
      keep = HandleFrame(*frame);
    }
    if (!keep) {
      while (decoder.Next()) {
      }
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
    if (!well_formed) {
      spdlog::error("game server: malformed stream: {}; closing the connection", decoder.error());
      LoseConnection(ConnectionState::Interrupted, decoder.error());
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
}

bool MessageClient::HandleFrame(wire::Frame& frame) {
  if (frame.is_application()) return Enqueue(IncomingMessage{frame.tag, std::move(frame.payload)});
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
    return true;
  }
  if (frame.is_probe()) {
    if (frame.payload.size() < 2) {
      spdlog::warn("game server: latency probe without its code ignored");
      return true;
    }
    const uint8_t code[2] = {frame.payload[0], frame.payload[1]};
    // An answer that cannot be written has lost the connection, which says why.
    (void)SendBytes(wire::EncodeFrame(wire::kFlagProbe | wire::kFlagProbeAnswer, frame.tag, code));
    return true;
  }
  if (frame.is_probe_answer()) return true;  // this client sends no probes of its own
  spdlog::warn("game server: frame with flags {:#04x} (tag {}) ignored", frame.flags, frame.tag);
  return true;
}

namespace {
// What one queued message costs beyond its payload: the queue entry and its share
// of the bookkeeping, so that a flood of empty messages is counted too.
constexpr size_t kMessageOverhead = sizeof(IncomingMessage) + 32;
}  // namespace

bool MessageClient::Enqueue(IncomingMessage message) {
  const size_t cost = message.payload.footprint() + kMessageOverhead;
  std::unique_lock lock(mutex_);
  auto has_room = [&] {
    return queue_.empty() || (queue_.size() < limits_.max_queued_messages &&
                              queued_bytes_ + cost <= limits_.max_queued_bytes);
  };
  auto going = [&] { return state() != ConnectionState::Connected || shut_down_.load(); };
  if (!has_room()) {
    // Not reading any further lets TCP hold the server back. The wait ends when
    // the taker makes room, or when the queue has been full for the stall bound.
    const auto stall = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(limits_.queue_stall_s));
    if (!full_since_) full_since_ = std::chrono::steady_clock::now();
    receiver_waiting_ = true;
    const bool room =
        room_.wait_until(lock, *full_since_ + stall, [&] { return has_room() || going(); });
    receiver_waiting_ = false;
    if (going()) return false;
    if (!room) {
      const size_t messages = queue_.size();
      const size_t bytes = queued_bytes_;
      lock.unlock();
      spdlog::error(
          "game server: receive queue full ({} messages, {} bytes) for {} s; closing the "
          "connection",
          messages, bytes, limits_.queue_stall_s);
      LoseConnection(ConnectionState::Interrupted, "receive queue stayed full");
      return false;
    }
  }
  queued_bytes_ += cost;
  peak_queued_bytes_ = std::max(peak_queued_bytes_, queued_bytes_);
  queue_.push_back(std::move(message));
  queue_nonempty_.store(true, std::memory_order_release);
  ArrivalDoorbell().Ring();
  return true;
}

Result<void> MessageClient::Send(uint16_t tag, std::span<const uint8_t> payload) {
  if (!IsConnected()) return Fail("not connected");
  if (payload.size() + wire::kMinFrameLength > static_cast<size_t>(INT32_MAX)) {
    spdlog::error("game server: message {} too large to send ({} bytes)", tag, payload.size());
    return Fail(fmt::format("message {} too large to send ({} bytes)", tag, payload.size()));
  }
  if (batching_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(send_mutex_);
    const auto frame = wire::EncodeMessage(tag, payload);
    held_.insert(held_.end(), frame.begin(), frame.end());
    holding_.store(true, std::memory_order_release);
    return Ok();
  }
  return SendBytes(wire::EncodeMessage(tag, payload));
}

void MessageClient::BeginBatch() {
  // Only the sending thread reads or writes the batch's flag (Send, Flush): no
  // lock, so that a loop iteration that sends nothing takes none.
  batching_.store(true, std::memory_order_relaxed);
}

void MessageClient::Flush() {
  batching_.store(false, std::memory_order_relaxed);
  if (!holding_.load(std::memory_order_acquire)) return;
  std::vector<uint8_t> frames;
  {
    std::lock_guard lock(send_mutex_);
    frames.swap(held_);
    holding_.store(false, std::memory_order_release);
  }
  if (!frames.empty()) (void)SendBytes(frames);  // a failure lost the connection, logged
}

Result<void> MessageClient::SendBytes(std::span<const uint8_t> bytes) {
  std::lock_guard lock(send_mutex_);
  const int fd = fd_.load();
  if (fd < 0 || !IsConnected()) return Fail("not connected");
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = fmt::format("write failed: {}", std::strerror(errno));
      LoseConnection(ConnectionState::Interrupted, why);
      ::shutdown(fd, SHUT_RDWR);
      return Fail(std::move(why));
    }
    sent += static_cast<size_t>(n);
  }
  return Ok();
}

std::vector<IncomingMessage> MessageClient::TakeMessages() {
  // Most loop iterations find nothing: no lock and no allocation then. An empty
  // queue holds no reader back, so there is no stall to end either.
  if (!queue_nonempty_.load(std::memory_order_acquire)) return {};
  std::deque<IncomingMessage> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
    queue_nonempty_.store(false, std::memory_order_relaxed);
    queued_bytes_ = 0;
    // The queue counts as staying full only while the reader is held back at
    // every take; a take that finds the reader free ends the stall.
    if (!receiver_waiting_) full_since_.reset();
  }
  room_.notify_all();
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

size_t MessageClient::queued_messages() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

size_t MessageClient::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

size_t MessageClient::peak_queued_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_queued_bytes_;
}

}  // namespace pd::platform
