/*
 * Serves test clients over TCP, with a datagram socket on the same port number for one step of the
 * set-up. One accept thread polls both sockets and a wake-up descriptor, and starts a thread for
 * each client it admits. That thread sends random set-up bytes and waits until the accept thread
 * has matched the client's datagram echo to its connection; then it sends the identifier and turns
 * incoming frames into handler callbacks. Senders on other threads share the connection objects
 * through a table. The table lock is taken before a connection's set-up lock and is not held
 * during socket writes, callbacks or joins.
 */
#include "game_peer/game_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "wire/frame_codec.h"
#include "wire/link_setup.h"
#include "wire/timeval.h"

namespace pd::testing {

// Shared by the connection table, the connection's own thread and callers in the middle of an
// operation, so erasing the table entry does not free it under them. The identifiers, address,
// hello and behaviour are filled in before the entry is published and stay unchanged, so they are
// read without a lock.
struct GamePeer::Connection {
  ConnectionId id = 0;
  uint16_t client_id = 0;
  int fd =
      -1;  // closed only after its thread was joined, so the number is never reused under a writer
  in_addr peer_ip{};
  wire::link_setup::ServerHello hello{};
  SetupBehaviour behaviour = SetupBehaviour::kNormal;

  std::mutex write_mutex;  // one frame at a time on the wire
  bool writable = true;    // under write_mutex: false once the connection is ending

  std::mutex setup_mutex;
  std::condition_variable setup_cv;
  bool datagram_ok = false;  // under setup_mutex
  bool cancelled = false;    // under setup_mutex

  // Raised after the set-up and lowered when the connection ends. While it is false, send,
  // broadcast and send_probe leave the connection out; while it is true, a late echo no longer
  // matches it.
  std::atomic<bool> set_up{false};
  // The last thing the connection's thread sets, so a join after seeing it does not wait for a
  // callback.
  std::atomic<bool> finished{false};
  std::thread thread;
};

namespace {

// The random part tells connections in set-up apart when an echo arrives. The token is laid out
// lowest byte first after the fixed first byte: a token ending in 0x0201 gives h[1] = 0x01 and
// h[2] = 0x02.
wire::link_setup::ServerHello MakeHello(bool wrong_first_byte) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  wire::link_setup::ServerHello h{};
  uint64_t token = rng();
  h[0] = wrong_first_byte ? uint8_t{1} : wire::link_setup::kServerHelloFirstByte;
  for (size_t i = 1; i < h.size(); ++i) h[i] = static_cast<uint8_t>(token >> (8 * (i - 1)));
  return h;
}

}  // namespace

GamePeer::GamePeer(GamePeerOptions options, GamePeerHandler* handler)
    : options_(std::move(options)), handler_(handler), behaviour_(options_.setup) {
  // A null handler is replaced by one whose callbacks do nothing, so the connection threads call
  // it without a null check.
  static GamePeerHandler silent;
  if (!handler_) handler_ = &silent;
}

GamePeer::~GamePeer() {
  stop();
}

Result<void> GamePeer::start() {
  auto fail = [&](std::string why) -> Result<void> {
    spdlog::error("game peer: {}", why);
    for (int* fd : {&listen_fd_, &udp_fd_, &wake_fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return Fail(std::move(why));
  };
  if (running_.load()) return fail("already running");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  // Only dotted IPv4 text is accepted; a host name such as "localhost" fails here because nothing
  // is resolved.
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    return fail(fmt::format("'{}' is not an IPv4 address", options_.address));
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail(fmt::format("no event descriptor: {}", std::strerror(errno)));
  // The client sends its set-up datagram to the port it connected to, so both
  // sockets take one number. Port 0 asks for any free one: the kernel picks the
  // TCP port and the datagram socket takes the same number; when another
  // program's datagram socket already holds it, another TCP port is tried.
  const int attempts = options_.port == 0 ? 20 : 1;
  for (int attempt = 1;; ++attempt) {
    // getsockname below overwrites addr with the port the kernel chose. Without this reset a retry
    // would ask for that same TCP port again, the one whose datagram side is taken.
    addr.sin_port = htons(options_.port);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || udp_fd_ < 0)
      return fail(fmt::format("no socket: {}", std::strerror(errno)));
    int one = 1;
    // A peer restarted on the same address must not wait out TIME_WAIT. The
    // datagram socket takes no reuse: it has no TIME_WAIT, and with reuse a
    // second socket on a port in use would share its datagrams.
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    socklen_t len = sizeof addr;
    // getsockname puts the real port into addr, which the datagram bind then reuses: asked for
    // port 0 and given 40001, the second bind asks for 40001.
    if (::bind(listen_fd_, sa, sizeof addr) < 0 || ::listen(listen_fd_, 64) < 0 ||
        ::getsockname(listen_fd_, sa, &len) < 0) {
      return fail(fmt::format("cannot listen on {}:{}: {}", options_.address, options_.port,
                              std::strerror(errno)));
    }
    if (::bind(udp_fd_, sa, sizeof addr) == 0) {
      port_ = ntohs(addr.sin_port);
      break;
    }
    const int error = errno;
    // Only a port conflict is worth another try. With a fixed port, attempts is 1, so the first
    // conflict is final.
    if (error != EADDRINUSE || attempt >= attempts) {
      return fail(fmt::format("cannot bind the datagram socket on {}:{}: {}", options_.address,
                              ntohs(addr.sin_port), std::strerror(error)));
    }
    ::close(listen_fd_);
    ::close(udp_fd_);
    listen_fd_ = udp_fd_ = -1;
  }
  // Cleared before the thread starts, because the accept loop tests it first; after an earlier
  // stop() it would still be true and the loop would end at once.
  stopping_.store(false);
  running_.store(true);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  spdlog::info("game peer: listening on {}:{}", options_.address, port_);
  return Ok();
}

void GamePeer::stop() {
  // The exchange lets one caller do the shutdown. Later calls, and calls on a peer that was never
  // started, return here.
  if (!running_.exchange(false)) return;
  stopping_.store(true);
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  // The accept thread is joined before anything is closed: it polls these descriptors, and once it
  // is gone no connection can be added behind the loop below.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  ::close(udp_fd_);
  ::close(wake_fd_);
  listen_fd_ = udp_fd_ = wake_fd_ = -1;
  {
    std::lock_guard lock(mutex_);
    // A connection's thread may be waiting for the echo or blocked on its socket. The flag and
    // notification end the first wait, the shutdown ends the second, so the joins in ReapFinished
    // can complete.
    for (auto& [id, c] : connections_) {
      {
        std::lock_guard s(c->setup_mutex);
        c->cancelled = true;
      }
      c->setup_cv.notify_all();
      ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  ReapFinished(true);
}

void GamePeer::set_setup_behaviour(SetupBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = behaviour;
}

void GamePeer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {udp_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // The timeout of 200 ms keeps the loop turning without traffic, so that ended connections are
    // still reaped.
    int r = ::poll(fds, 3, 200);
    if (r < 0 && errno != EINTR) {
      spdlog::error("game peer: poll failed: {}", std::strerror(errno));
      break;
    }
    // Reaped before accepting, so connections that have ended do not count against the limit.
    ReapFinished(false);
    if (r <= 0 || stopping_.load()) continue;
    // One datagram and one client are taken per round. poll reports a socket for as long as input
    // is waiting, so the rest follows in the next rounds.
    if (fds[1].revents & POLLIN) OnDatagram();
    if (!(fds[0].revents & POLLIN)) continue;

    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the limit is checked, so refused clients are included.
    accepted_.fetch_add(1);
    std::lock_guard lock(mutex_);
    if (connections_.size() >= options_.max_connections) {
      spdlog::warn("game peer: connection limit {} reached; refusing a client",
                   options_.max_connections);
      ::close(fd);
      continue;
    }
    // Bounds how long a send may block on a client that does not read; Write treats the expiry as
    // a failure and ends the connection.
    timeval send_bound = wire::ToTimeval(options_.send_timeout_s);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);
    if (options_.tcp_nodelay) {
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    auto c = std::make_shared<Connection>();
    c->id = next_id_++;
    // The low 16 bits of the connection number, so values repeat after 65536 connections:
    // connection 65537 gets 1 again.
    c->client_id = static_cast<uint16_t>(c->id);
    c->fd = fd;
    c->peer_ip = from.sin_addr;
    c->behaviour = behaviour_;
    c->hello = MakeHello(c->behaviour == SetupBehaviour::kWrongSetupByte);
    // Entered in the table before its thread starts, so a handler that sends from on_connect finds
    // the connection.
    connections_[c->id] = c;
    c->thread = std::thread([this, c] { ServeConnection(c); });
  }
}

// Runs on the accept thread. An echo repeated while its connection is still in set-up is
// acknowledged again.
void GamePeer::OnDatagram() {
  uint8_t buf[64];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return;
  auto hello =
      wire::link_setup::ParseEchoedHello(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  if (!hello) {
    spdlog::warn("game peer: stray datagram of {} bytes ignored", n);
    return;
  }
  std::shared_ptr<Connection> match;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_) {
      // The echo must come from the address of the TCP client it names.
      if (c->hello == *hello && c->peer_ip.s_addr == from.sin_addr.s_addr && !c->set_up.load()) {
        match = c;
        break;
      }
    }
  }
  if (!match) {
    spdlog::warn("game peer: datagram matches no connection in set-up");
    return;
  }
  // Leaving here also keeps datagram_ok false, so under this behaviour the connection's thread
  // runs into its handshake timeout and closes the connection.
  if (match->behaviour == SetupBehaviour::kNoDatagramAck) return;
  const uint8_t ack = wire::link_setup::kDatagramAck;
  ::sendto(udp_fd_, &ack, 1, 0, reinterpret_cast<const sockaddr*>(&from), len);
  {
    // Set under the lock the waiting thread uses for its check, so the notification cannot fall
    // between that check and its sleep.
    std::lock_guard s(match->setup_mutex);
    match->datagram_ok = true;
  }
  match->setup_cv.notify_all();
}

void GamePeer::ServeConnection(std::shared_ptr<Connection> c) {
  // Writing is barred first, then set_up is cleared, so a send from inside on_disconnect returns
  // false. on_disconnect is made only if on_connect was, and finished comes last because the
  // reaper acts on it.
  auto finish = [&](const std::string& reason, bool announced) {
    {
      std::lock_guard w(c->write_mutex);
      c->writable = false;
    }
    ::shutdown(c->fd, SHUT_RDWR);
    c->set_up.store(false);
    if (announced) handler_->on_disconnect(c->id, reason);
    spdlog::debug("game peer: connection {} ended: {}", c->id, reason);
    c->finished.store(true);
  };

  // A silent connection skips the set-up, so set_up stays false and the loop below drops what the
  // client sends until the connection ends.
  if (c->behaviour != SetupBehaviour::kSilent) {
    if (!Write(*c, c->hello)) return finish("set-up bytes not sent", false);
    std::unique_lock s(c->setup_mutex);
    // The condition is tested before sleeping, so an echo that arrived early is not missed.
    // Fractions of a second count: 0.25 becomes 250000 microseconds.
    const bool ok = c->setup_cv.wait_for(
        s, std::chrono::microseconds(static_cast<int64_t>(options_.handshake_timeout_s * 1e6)),
        [&] { return c->datagram_ok || c->cancelled; });
    const bool cancelled = c->cancelled;
    s.unlock();
    // Cancelling also satisfies the wait, so it has to be told apart before ok is looked at.
    if (cancelled) return finish("peer stopping", false);
    if (!ok) return finish("the client did not echo the set-up bytes in time", false);
    if (c->behaviour != SetupBehaviour::kNeverAssignId) {
      // High byte first: identifier 258 is sent as 1, 2.
      const uint8_t id[2] = {static_cast<uint8_t>(c->client_id >> 8),
                             static_cast<uint8_t>(c->client_id)};
      if (!Write(*c, wire::EncodeFrame(wire::kFlagCommand, wire::kCommandClientId, id))) {
        return finish("identifier not sent", false);
      }
    }
    // Raised before the callback so that the handler can already send from on_connect.
    c->set_up.store(true);
    handler_->on_connect(c->id, c->client_id);
  }
  const bool announced = c->set_up.load();

  wire::FrameDecoder decoder(options_.max_frame_bytes);
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
    // A local shutdown by close(), stop() or a failed Write also makes recv return 0, so both
    // sides' closes end here.
    if (n == 0)
      return finish(decoder.mid_frame() ? "closed in the middle of a frame" : "closed", announced);
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish(fmt::format("read failed: {}", std::strerror(errno)), announced);
    }
    const bool well_formed =
        decoder.Feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))).ok();
    // Frames completed before a break in the same read are whole: they are handled first.
    while (auto f = decoder.Next()) {
      if (!announced) continue;  // a silent peer reads and drops
      if (f->is_application()) {
        handler_->on_message(c->id, f->tag, f->payload);
      } else if (f->is_probe_answer() && f->payload.size() >= 2) {
        handler_->on_probe_answer(c->id, f->tag,
                                  static_cast<uint16_t>((f->payload[0] << 8) | f->payload[1]));
      } else if (f->is_probe() && f->payload.size() >= 2) {
        // The answer repeats the probe's tag and its first two payload bytes. The result of Write
        // can be ignored: a failure shuts the socket down and the next recv ends the loop.
        const uint8_t code[2] = {f->payload[0], f->payload[1]};
        Write(*c, wire::EncodeFrame(wire::kFlagProbe | wire::kFlagProbeAnswer, f->tag, code));
      } else {
        spdlog::warn("game peer: connection {}: frame with flags {:#04x} ignored", c->id, f->flags);
      }
    }
    if (!well_formed) {
      spdlog::warn("game peer: connection {}: {}; closing it", c->id, decoder.error());
      return finish(decoder.error(), announced);
    }
  }
}

// Entries leave the table under the lock but are joined without it: a thread still inside a
// callback may need the same lock for a send, and joining it with the lock held would deadlock.
void GamePeer::ReapFinished(bool all) {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || it->second->finished.load()) {
        done.push_back(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
    // A sender that looked the connection up earlier may still be in Write. The lock waits for it,
    // and the -1 turns later ones away.
    std::lock_guard w(c->write_mutex);
    ::close(c->fd);
    c->fd = -1;
  }
}

std::shared_ptr<GamePeer::Connection> GamePeer::Lookup(ConnectionId id) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

// Sends all bytes or ends the connection. After a partial send of 4 out of 10 bytes the loop goes
// on at offset 4; after a failure part of a frame may be out, so the stream cannot be continued.
bool GamePeer::Write(Connection& c, std::span<const uint8_t> bytes) {
  std::lock_guard w(c.write_mutex);
  if (!c.writable || c.fd < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole test process.
    ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      spdlog::warn("game peer: connection {}: write failed: {}; closing it", c.id,
                   std::strerror(errno));
      c.writable = false;
      ::shutdown(c.fd, SHUT_RDWR);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool GamePeer::send(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload) {
  auto c = Lookup(connection);
  if (!c || !c->set_up.load()) return false;
  return Write(*c, wire::EncodeMessage(tag, payload));
}

size_t GamePeer::broadcast(uint16_t tag, std::span<const uint8_t> payload) {
  const auto frame = wire::EncodeMessage(tag, payload);
  // The targets are copied so that a slow client blocks this call only, not the table lock that
  // accepting and lookups need.
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_) {
      if (c->set_up.load()) targets.push_back(c);
    }
  }
  size_t reached = 0;
  for (auto& c : targets) reached += Write(*c, frame) ? 1 : 0;
  return reached;
}

// Unlike send, it does not ask for a completed set-up, so bytes can be sent during the set-up or
// to a connection kept silent.
bool GamePeer::send_raw(ConnectionId connection, std::span<const uint8_t> bytes) {
  auto c = Lookup(connection);
  return c && Write(*c, bytes);
}

bool GamePeer::send_probe(ConnectionId connection, uint16_t code, uint16_t tag) {
  auto c = Lookup(connection);
  if (!c || !c->set_up.load()) return false;
  const uint8_t b[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  return Write(*c, wire::EncodeFrame(wire::kFlagProbe, tag, b));
}

// Only wakes and shuts down; the descriptor is closed later by the reaper. Both the set-up wait
// and the read loop are covered, and a write in progress is waited for.
void GamePeer::close(ConnectionId connection) {
  auto c = Lookup(connection);
  if (!c) return;
  {
    std::lock_guard s(c->setup_mutex);
    c->cancelled = true;
  }
  c->setup_cv.notify_all();
  std::lock_guard w(c->write_mutex);
  if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
}

std::vector<ConnectionId> GamePeer::connections() const {
  std::vector<ConnectionId> out;
  std::lock_guard lock(mutex_);
  // The map is ordered by identifier and identifiers are handed out in rising order, which gives
  // oldest first.
  for (auto& [id, c] : connections_) {
    if (c->set_up.load() && !c->finished.load()) out.push_back(id);
  }
  return out;
}

}  // namespace pd::testing
