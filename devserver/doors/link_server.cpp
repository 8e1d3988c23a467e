/*
 * Opens the game link's TCP and datagram sockets, admits connections against the limits, takes
 * each through set-up and carries calls from other threads over to the event loops. An accepted
 * socket may first have a balancer's PROXY header read; it is then sent its set-up bytes and waits
 * for the client to echo them in a datagram, unless a balancer is configured for set-up. A
 * WebSocket enters through adopt() and is set up by its upgrade. Both ways meet in CompleteSetup,
 * which starts the reading. The mutex guards the connection tables, while a connection's buffers
 * belong to its loop.
 */
#include "devserver/doors/link_server.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <cstring>

#include "devserver/doors/link_state.h"
#include "devserver/doors/upgraded_stream.h"

namespace pd::devserver::doors {

using namespace pd::devserver::common;

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// The 8 bytes after the first set-up byte, as one number: what the echoed
// datagram is matched on.
uint64_t HelloToken(const wire::link_setup::ServerHello& h) {
  // Big-endian, with byte 0 left out: a hello ending in 01 02 after zeros gives 258.
  uint64_t t = 0;
  for (size_t i = 1; i < h.size(); ++i) t = (t << 8) | h[i];
  return t;
}

// The inverse of HelloToken, filled from the last byte backwards: 258 puts 2 in the last byte, 1
// in the one before and zeros in the rest. The loop stops at index 1, which keeps the first byte
// and keeps the unsigned index from wrapping.
wire::link_setup::ServerHello HelloFor(uint64_t token) {
  wire::link_setup::ServerHello h{};
  h[0] = wire::link_setup::kServerHelloFirstByte;
  for (size_t i = h.size() - 1; i >= 1; --i) {
    h[i] = static_cast<uint8_t>(token);
    token >>= 8;
  }
  return h;
}

}  // namespace

LinkServer::LinkServer(LinkOptions options, LinkHandler* handler) : options_(std::move(options)) {
  // Stands in for a null handler, so the callbacks need no null check. It is shared by every
  // server made without one.
  static LinkHandler silent;
  state_ = std::make_unique<State>(options_, handler ? handler : &silent);
}

LinkServer::~LinkServer() {
  // The loops' handlers hold plain pointers to the state, so their threads must be joined before
  // state_ is destroyed.
  stop();
}

// Each failure closes the sockets opened so far and returns before any loop thread exists.
// `running` is set only when all sockets are bound.
Result<void> LinkServer::start() {
  State& s = *state_;
  if (s.running.load()) return Fail("already running");
  error_code ec;
  auto address = asio::ip::make_address_v4(options_.address, ec);
  if (ec) return Fail(fmt::format("'{}' is not an IPv4 address", options_.address));
  // The client sends its set-up datagram to the port it connected to, so both
  // sockets take one number. Port 0 asks for any free one: the kernel picks the
  // TCP port and the datagram socket takes the same number; when another
  // program's datagram socket already holds it, another TCP port is tried.
  const int attempts = options_.port == 0 ? 20 : 1;
  for (int attempt = 1;; ++attempt) {
    error_code ignored;  // the reason is ec's, not the close's
    s.acceptor.open(tcp::v4(), ec);
    // A server restarted on the same address must not wait out TIME_WAIT.
    if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(tcp::endpoint(address, options_.port), ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      s.acceptor.close(ignored);
      return Fail(
          fmt::format("cannot listen on {}:{}: {}", options_.address, options_.port, ec.message()));
    }
    // Read back from the socket, because the configured port may be 0.
    const uint16_t port = s.acceptor.local_endpoint(ignored).port();
    // No address reuse here: a datagram socket has no TIME_WAIT to wait out, and
    // with reuse a second socket on a port in use would share its datagrams.
    s.datagrams.socket.open(udp::v4(), ec);
    if (!ec) s.datagrams.socket.bind(udp::endpoint(address, port), ec);
    if (!ec) {
      port_ = port;
      break;
    }
    s.acceptor.close(ignored);
    s.datagrams.socket.close(ignored);
    // Only a taken datagram port is worth another round, and only with port 0. If the kernel picks
    // TCP port 40001 and datagram port 40001 is in use, both sockets close and the next round gets
    // a new pick; after 20 rounds, or at once with a fixed port, the error is returned.
    if (ec != asio::error::address_in_use || attempt >= attempts) {
      return Fail(fmt::format("cannot bind the datagram socket on {}:{}: {}", options_.address,
                              port, ec.message()));
    }
  }
  if (!options_.balancer_datagram_address.empty()) {
    auto balancer = asio::ip::make_address_v4(options_.balancer_datagram_address, ec);
    if (!ec) s.balancer_datagrams.socket.open(udp::v4(), ec);
    if (!ec) {
      int on = 1;
      // Must be set between open and bind to have effect. It lets several sockets that all set it
      // bind this same address and port.
      if (::setsockopt(s.balancer_datagrams.socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on,
                       sizeof on) != 0) {
        ec = error_code(errno, boost::system::system_category());
      }
    }
    if (!ec) s.balancer_datagrams.socket.bind(udp::endpoint(balancer, port_), ec);
    if (ec) {
      error_code ignored;
      s.acceptor.close(ignored);
      s.datagrams.socket.close(ignored);
      s.balancer_datagrams.socket.close(ignored);
      return Fail(fmt::format("cannot bind the balancer's datagram socket on {}:{}: {}",
                              options_.balancer_datagram_address, port_, ec.message()));
    }
  }
  // Set before the first operations are armed: their handlers, Admit and the flush timer all take
  // false to mean the server is stopping.
  s.running.store(true);
  s.Accept();
  s.ReceiveDatagram(s.datagrams);
  if (s.balancer_datagrams.socket.is_open()) s.ReceiveDatagram(s.balancer_datagrams);
  s.Flush();
  // Last, so that everything above is armed while no loop thread can touch the same objects yet.
  s.pool.Start();
  spdlog::info("game link: listening on {}:{} with {} loops", options_.address, port_,
               s.pool.size());
  return Ok();
}

IoPool& LinkServer::loops() {
  return state_->pool;
}

// Must be called on the stream's own loop, since StartWebSocket runs directly at the end. The
// stream is moved from only after the checks on loop and address pass; a refusal at any point
// closes its socket.
void LinkServer::adopt(UpgradedStream& upgrade) {
  State& s = *state_;
  s.accepted.fetch_add(1, std::memory_order_relaxed);
  auto& loop = static_cast<asio::io_context&>(upgrade.stream.get_executor().context());
  // pool.size() stands for "not found". The socket is bound to the loop it was created on, so that
  // loop has to be one of the pool's for the connection to have an inbox.
  size_t index = s.pool.size();
  for (size_t i = 0; i < s.pool.size(); ++i) {
    if (&s.pool.At(i) == &loop) index = i;
  }
  error_code ec;
  auto remote = beast::get_lowest_layer(upgrade.stream).remote_endpoint(ec);
  if (index == s.pool.size() || ec || !remote.address().is_v4()) {
    // Not on one of the link's loops (the web service was given loops of its
    // own), or gone already.
    if (!ec) {
      s.log.Warn("upgrade off the loops",
                 "game link: a WebSocket from {} came on a loop that is not the link's; closed",
                 upgrade.remote_address);
    }
    beast::get_lowest_layer(upgrade.stream).close(ec);
    return;
  }
  // The client the web door names: the peer, or the one a trusted balancer
  // named in its PROXY header or X-Forwarded-For; its limits are counted on it.
  std::string_view named = upgrade.remote_address;
  if (named.starts_with("::ffff:")) named.remove_prefix(7);  // an IPv4 client, IPv6-mapped
  const auto client = ParseIpv4(named);
  if (!client) {
    s.log.Warn("upgrade from IPv6", "game link: a WebSocket for a client at {}, not IPv4, refused",
               upgrade.remote_address);
    beast::get_lowest_layer(upgrade.stream).close(ec);
    return;
  }
  // The plain socket is an unopened placeholder. `link` has to be set before Admit, which tells by
  // it that no token and no echo are needed.
  auto c = std::make_shared<LinkConn>(tcp::socket(loop), index, options_.max_frame_bytes);
  c->link = std::make_unique<WebSocketLink>(
      WebSocketLink{WebSocket(std::move(upgrade.stream)), std::move(upgrade.request), {}});
  if (!s.Admit(c, *client, std::string(named))) {
    beast::get_lowest_layer(c->link->ws).close(ec);
    return;
  }
  // Already on the connection's loop (the upgrade handler runs there).
  s.StartWebSocket(c);
}

void LinkServer::stop() {
  State& s = *state_;
  // The exchange lets one caller through; a second call, or one on a server that never started,
  // does nothing.
  if (!s.running.exchange(false)) return;
  // Closed on a loop thread instead of the calling one. The reference to the state stays good
  // because the pool is joined before this function returns.
  asio::post(s.pool.At(0), [&s] {
    error_code ec;
    s.acceptor.close(ec);
    s.datagrams.socket.close(ec);
    s.balancer_datagrams.socket.close(ec);
    s.flush_timer.cancel();
    s.retry_timer.cancel();
  });
  std::vector<std::shared_ptr<LinkConn>> all;
  {
    std::lock_guard lock(s.mutex);
    // Copied so that the mutex is not held while connections end: End takes it to erase from
    // conns.
    for (auto& [id, c] : s.conns) all.push_back(c);
  }
  for (auto& c : all) s.Abort(c, "server stopping");
  {
    // Each connection ends on its loop and says so to the handler; a loop that
    // is stuck in a handler is not waited for without end.
    std::unique_lock lock(s.mutex);
    // End erases the connection and then notifies, so the wait finishes early once the table is
    // empty.
    s.drained.wait_for(lock, std::chrono::seconds(2), [&s] { return s.conns.empty(); });
  }
  s.pool.Stop();
  // Taken after the threads are joined, when the counters no longer move.
  const LinkStats done = stats();
  spdlog::info("game link: {} frames went out in {} sends", done.frames, done.sends);
  std::lock_guard lock(s.mutex);
  // Whatever did not end within the wait is still in the tables; with no loop running, it is
  // released here.
  s.conns.clear();
  s.pending.clear();
  s.per_address.clear();
  // An empty table instead of null, so a later send_to_bound finds nothing to hand over and
  // returns 0.
  s.bound = std::make_shared<const BoundByLoop>(s.pool.size());
  s.bound_total = 0;
}

// Keeps one accept outstanding. The loop is chosen beforehand because the new socket is created on
// it and stays there. Each path arms the next accept, by itself or through the retry timer, except
// when the server stops or the acceptor is closed.
void LinkServer::State::Accept() {
  const size_t loop = pool.NextIndex();
  acceptor.async_accept(pool.At(loop), [this, loop](error_code ec, tcp::socket socket) {
    if (!running.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      log.Warn("accept failed", "game link: accept failed: {}", ec.message());
      // Out of descriptors: wait a little instead of spinning on the same error.
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](error_code e) {
        if (!e) Accept();
      });
      return;
    }
    // The peer's address decides whether a PROXY header is expected; other peers' first bytes are
    // not read as one.
    if (!options.trusted_proxies.empty()) {
      error_code e;
      auto peer = socket.remote_endpoint(e);
      if (!e && peer.address().is_v4() &&
          IsTrusted(options.trusted_proxies, peer.address().to_v4().to_uint())) {
        // The header is read on the side, so a balancer connection that is slow to send it does
        // not hold up the next accept.
        ReadProxyHeader(std::make_shared<ProxiedAccept>(std::move(socket), loop));
        Accept();
        return;
      }
    }
    OnAccepted(std::move(socket), loop);
    Accept();
  });
}

// The fixed part first, then what it announces: exactly the header's bytes are
// taken, so the client's own bytes stay in the socket.
void LinkServer::State::ReadProxyHeader(std::shared_ptr<ProxiedAccept> p) {
  // One deadline covers both reads. The timer and the reads race, and `done` lets only the first
  // outcome act; the others find it set and return. The lambdas share ownership of p, so a path
  // that simply returns lets the socket close with the last of them.
  p->timer.expires_after(options.setup_timeout);
  p->timer.async_wait([this, p](error_code e) {
    if (e || p->done) return;
    p->done = true;
    log.Warn("proxy header late",
             "game link: a balancer's connection sent no PROXY header in time");
    error_code ignored;
    p->socket.close(ignored);
  });
  asio::async_read(
      p->socket, asio::buffer(p->header.data(), kProxyHeaderFixedBytes),
      [this, p](error_code e, size_t) {
        if (p->done) return;
        if (e) {
          p->done = true;
          p->timer.cancel();
          return;
        }
        auto remaining = ProxyHeaderRemaining(std::span<const uint8_t, kProxyHeaderFixedBytes>(
            p->header.data(), kProxyHeaderFixedBytes));
        if (!remaining) {
          p->done = true;
          p->timer.cancel();
          log.Warn("bad proxy header", "game link: a balancer's connection: {}",
                   remaining.error().message);
          error_code ignored;
          p->socket.close(ignored);
          return;
        }
        // The full header length, fixed part included, which ProxyHeaderRead parses. When nothing
        // more is announced, the second read is for zero bytes and completes at once.
        p->length = kProxyHeaderFixedBytes + *remaining;
        asio::async_read(p->socket,
                         asio::buffer(p->header.data() + kProxyHeaderFixedBytes, *remaining),
                         [this, p](error_code e2, size_t) {
                           if (p->done) return;
                           p->done = true;
                           p->timer.cancel();
                           if (!e2) ProxyHeaderRead(p);
                         });
      });
}

// Three outcomes: a header marked local is admitted under the peer's own address, a client without
// an IPv4 source is closed, and any other is admitted under the address the header names.
void LinkServer::State::ProxyHeaderRead(const std::shared_ptr<ProxiedAccept>& p) {
  auto header = ParseProxyHeader(std::span<const uint8_t>(p->header.data(), p->length));
  if (!header) {
    log.Warn("bad proxy header", "game link: a balancer's connection: {}", header.error().message);
    error_code ignored;
    p->socket.close(ignored);
    return;
  }
  if (header->local) return OnAccepted(std::move(p->socket), p->loop);
  if (!header->source_v4) {
    log.Warn("proxied from IPv6", "game link: a balancer passed on a client at {}, not IPv4",
             header->source);
    error_code ignored;
    p->socket.close(ignored);
    return;
  }
  OnAccepted(std::move(p->socket), p->loop, header->source_v4, header->source);
}

// Without `from`, the peer's own address is what the limits count and the echo is compared with.
// Connections refused further on have already been counted as accepted.
void LinkServer::State::OnAccepted(tcp::socket socket, size_t loop, std::optional<uint32_t> from,
                                   std::string from_text) {
  accepted.fetch_add(1, std::memory_order_relaxed);
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec || !remote.address().is_v4()) return;  // gone already
  const uint32_t ip = from ? *from : remote.address().to_v4().to_uint();
  std::string ip_text = from ? std::move(from_text) : remote.address().to_string();
  auto c = std::make_shared<LinkConn>(std::move(socket), loop, options.max_frame_bytes);
  if (!Admit(c, ip, std::move(ip_text))) {
    c->socket.close(ec);
    return;
  }
  // Posted because this may run on another loop's thread, while set-up must run on the
  // connection's own.
  asio::post(c->loop, [this, c] { StartSetup(c); });
}

// Checks and registration share one lock, so two connections arriving together cannot both take
// the last place. A refusal changes no table.
bool LinkServer::State::Admit(const std::shared_ptr<LinkConn>& c, uint32_t ip,
                              std::string ip_text) {
  // Reads ip_text by reference, which is why the text is moved into the connection only after the
  // last check.
  auto refuse = [&](const char* why, size_t limit) {
    refused.fetch_add(1, std::memory_order_relaxed);
    log.Warn("connection refused", "game link: refused a connection from {}: {} ({})", ip_text, why,
             limit);
    return false;
  };
  std::lock_guard lock(mutex);
  // stop() clears `running` before it lists the connections under this mutex, so a new one is
  // either in that list or refused here.
  if (!running.load()) return false;
  if (conns.size() >= options.max_connections)
    return refuse("connection limit", options.max_connections);
  auto known = per_address.find(ip);
  // Looked up with find, since operator[] would leave an empty entry behind for each refused
  // address.
  const AddressCount seen = known == per_address.end() ? AddressCount{} : known->second;
  // With a limit of 8, the eighth connection finds 7 and is admitted; the ninth finds 8 and is
  // refused.
  if (seen.total >= options.max_per_address)
    return refuse("connections per address", options.max_per_address);
  if (seen.unbound >= options.max_unbound_per_address) {
    return refuse("connections bound to no player per address", options.max_unbound_per_address);
  }
  AddressCount& count = per_address[ip];
  do {
    // Skips 0 and, after the counter wraps, ids still in use.
    c->id = next_id++;
  } while (c->id == 0 || conns.count(c->id));
  // The low 16 bits only: an id of 65537 gives client id 1. Lookups go by the full id.
  c->client_id = static_cast<uint16_t>(c->id);
  c->ip = ip;
  c->ip_text = std::move(ip_text);
  ++count.total;
  ++count.unbound;
  conns[c->id] = c;
  // A WebSocket sends no datagram: its upgrade is its set-up.
  if (!c->link) {
    do {
      // The token is the key in `pending`, so it must differ from those of all connections still
      // waiting.
      c->token = rng();
    } while (pending.count(c->token));
    c->hello = HelloFor(c->token);
    // Behind a balancer the echo may reach another process: nothing waits for it.
    if (!options.setup_behind_balancer) pending[c->token] = c;
  }
  return true;
}

// The web door has already read the upgrade request, so the accept is given it instead of reading
// one. As for the message bound, a queue limit of 500 with frames of up to 1000 gives 1064, so a
// frame of full size still fits.
void LinkServer::State::StartWebSocket(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  WebSocket& ws = c->link->ws;
  ws.binary(true);
  // Reads are bounded like the TCP stream's: a message is at most what may
  // wait queued for one connection (several whole frames of the bound size).
  ws.read_message_max(std::max<uint64_t>(options.max_queued_bytes,
                                         static_cast<uint64_t>(options.max_frame_bytes) + 64));
  ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::response_type& r) {
    r.set(beast::http::field::server, "prizedraw-devserver");
  }));
  c->setup_timer.expires_after(options.setup_timeout);
  c->setup_timer.async_wait([this, c](error_code e) {
    // Cancelling may come too late for a completion already queued, so `set_up` and `ended` are
    // checked as well as the error.
    if (e || c->set_up || c->ended) return;
    log.Info("upgrade timed out",
             "game link: WebSocket {} from {} did not complete its upgrade in time; closed", c->id,
             c->ip_text);
    End(c, "the WebSocket upgrade did not complete in time");
  });
  ws.async_accept(c->link->request, [this, c](error_code ec) {
    if (c->ended) return;
    if (ec) return End(c, "WebSocket upgrade failed: " + ec.message());
    CompleteSetup(c);
  });
}

// Sends the set-up bytes and starts the deadline for their echo. The bytes are a member of c,
// which the lambda holds, so they stay valid until the write completes. Failures to set the socket
// options are ignored.
void LinkServer::State::StartSetup(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  error_code ec;
  if (options.tcp_nodelay) c->socket.set_option(tcp::no_delay(true), ec);
  if (options.send_buffer_bytes > 0)
    c->socket.set_option(asio::socket_base::send_buffer_size(options.send_buffer_bytes), ec);
  asio::async_write(c->socket, asio::buffer(c->hello), [this, c](error_code e, size_t) {
    if (e) return End(c, "set-up bytes not sent: " + e.message());
    // The echo goes to the balancer's address, never here: the set-up bytes
    // written are as far as this end can follow it.
    if (options.setup_behind_balancer) CompleteSetup(c);
  });
  c->setup_timer.expires_after(options.setup_timeout);
  c->setup_timer.async_wait([this, c](error_code e) {
    if (e || c->set_up || c->ended) return;
    log.Info("set-up timed out",
             "game link: connection {} from {} did not echo the set-up bytes in time; closed",
             c->id, c->ip_text);
    End(c, "the client did not echo the set-up bytes in time");
  });
}

// One receive per socket at a time, because the buffer and sender address in d are overwritten by
// the next one. That is why the datagram is handled before the receive is armed again. Errors do
// not break the chain; closing the socket does.
void LinkServer::State::ReceiveDatagram(DatagramSocket& d) {
  d.socket.async_receive_from(asio::buffer(d.buffer), d.from, [this, &d](error_code ec, size_t n) {
    if (!running.load() || ec == asio::error::operation_aborted) return;
    if (!ec) OnDatagram(d, n);
    ReceiveDatagram(d);
  });
}

// Finds the connection a datagram's token belongs to, answers with one byte and completes the
// set-up. In balancer mode `pending` stays empty, so each well-formed echo takes the unmatched
// answer below.
void LinkServer::State::OnDatagram(DatagramSocket& d, size_t n) {
  auto hello = wire::link_setup::ParseEchoedHello(std::span<const uint8_t>(d.buffer.data(), n));
  const udp::endpoint& datagram_from = d.from;
  const std::string from = datagram_from.address().to_string();
  if (!hello) {
    stray.fetch_add(1, std::memory_order_relaxed);
    log.Warn("stray datagram", "game link: stray datagram of {} bytes from {} ignored", n, from);
    return;
  }
  std::shared_ptr<LinkConn> c;
  {
    std::lock_guard lock(mutex);
    auto it = pending.find(HelloToken(*hello));
    // The echo must come from the address of the TCP client it names.
    if (it != pending.end() && datagram_from.address().is_v4()) {
      // `pending` does not keep a connection alive; one that is already gone yields null and
      // counts as unmatched.
      auto candidate = it->second.lock();
      if (candidate && candidate->ip == datagram_from.address().to_v4().to_uint()) {
        c = std::move(candidate);
        // Erased on the match, so a repeated echo cannot complete the set-up twice. After an echo
        // from a wrong address the entry stays, and the real client can still answer.
        pending.erase(it);
      }
    }
  }
  if (!c && options.setup_behind_balancer) {
    // Its connection may be on another process behind the balancer: answered
    // unmatched (one byte for nine, so nothing is amplified).
    const uint8_t ack = wire::link_setup::kDatagramAck;
    error_code ec;
    d.socket.send_to(asio::buffer(&ack, 1), datagram_from, 0, ec);
    if (ec)
      log.Warn("ack failed", "game link: datagram answer to {} failed: {}", from, ec.message());
    return;
  }
  if (!c) {
    stray.fetch_add(1, std::memory_order_relaxed);
    log.Warn("unmatched datagram", "game link: datagram from {} matches no connection in set-up",
             from);
    return;
  }
  const uint8_t ack = wire::link_setup::kDatagramAck;
  error_code ec;
  d.socket.send_to(asio::buffer(&ack, 1), datagram_from, 0, ec);
  if (ec) log.Warn("ack failed", "game link: datagram answer to {} failed: {}", from, ec.message());
  // The datagram may arrive on another loop's thread; the connection may be touched only on its
  // own.
  asio::post(c->loop, [this, c] { CompleteSetup(c); });
}

// The order matters. The client id is queued first, so it goes out ahead of anything the handler
// sends from on_connect; `set_up` precedes on_connect, so that End reports the disconnect; reading
// starts last, so no message reaches the handler before on_connect.
void LinkServer::State::CompleteSetup(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  c->setup_timer.cancel();
  // High byte first: client id 258 is sent as 01 02.
  const uint8_t id[2] = {static_cast<uint8_t>(c->client_id >> 8),
                         static_cast<uint8_t>(c->client_id)};
  Queue(c, wire::EncodeFrame(wire::kFlagCommand, wire::kCommandClientId, id));
  c->set_up = true;
  handler->on_connect(c->id, c->client_id);
  Read(c);
}

// The frame is encoded once and shared as const, so a broadcast hands the same bytes to every
// loop.
SharedFrame LinkServer::Encode(uint16_t tag, std::span<const uint8_t> payload) {
  return std::make_shared<const std::vector<uint8_t>>(wire::EncodeMessage(tag, payload));
}

// True means handed to the loop, not delivered: the connection may end before the loop drains its
// inbox.
bool LinkServer::send(ConnectionId connection, SharedFrame frame) {
  auto c = state_->Lookup(connection);
  if (!c || c->closing.load()) return false;
  // Read before c is moved into the call, because the order in which arguments are evaluated is
  // not fixed.
  const size_t loop = c->loop_index;
  state_->Hand(loop, std::move(c), std::move(frame));
  return true;
}

bool LinkServer::send(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload) {
  return send(connection, Encode(tag, payload));
}

// Costs one hand-over per loop that has bound connections: 300 of them on 4 loops take at most 4.
// The loop picks the receivers when it drains, so the returned total, taken now, can differ from
// the number reached.
size_t LinkServer::send_to_bound(const SharedFrame& frame) {
  std::shared_ptr<const BoundByLoop> targets;
  size_t total = 0;
  {
    std::lock_guard lock(state_->mutex);
    targets = state_->bound;
    total = state_->bound_total;
  }
  for (size_t loop = 0; loop < targets->size(); ++loop) {
    if (!(*targets)[loop].empty()) state_->Hand(loop, nullptr, frame);
  }
  return total;
}

void LinkServer::set_bound(ConnectionId connection, bool bound) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.conns.find(connection);
  // An unchanged state returns early; otherwise a repeated call would shift the address's unbound
  // count twice.
  if (it == s.conns.end() || it->second->bound == bound) return;
  it->second->bound = bound;
  auto count = s.per_address.find(it->second->ip);
  if (count != s.per_address.end()) {
    if (bound)
      --count->second.unbound;
    else
      ++count->second.unbound;
  }
  s.RebuildBoundLocked();
}

void LinkServer::close(ConnectionId connection, std::string reason) {
  auto c = state_->Lookup(connection);
  // The first closer wins and its reason is the one reported. From here on send() refuses new
  // frames.
  if (!c || c->closing.exchange(true)) return;
  // Behind every frame already handed to the loop.
  const size_t loop = c->loop_index;
  asio::post(state_->pool.At(loop),
             [s = state_.get(), c, loop, reason = std::move(reason)]() mutable {
               // Frames still in the inbox must be queued before drain_then_close is set, since
               // Queue refuses them afterwards. With a write under way, its completion carries on
               // and ends the connection; with nothing queued, Write ends it at once.
               s->DrainInbox(loop);
               if (c->ended) return;
               c->drain_then_close = true;
               c->close_reason = std::move(reason);
               // What is queued goes out now; the writer ends the connection after it.
               if (!c->writing) s->Write(c);
             });
}

// Closes the listener and each connection gracefully, then waits up to `bound`. False means some
// connections are still open; they remain for stop() to abort. A server that is not running has
// nothing to drain and gives true.
bool LinkServer::drain(std::chrono::milliseconds bound) {
  State& s = *state_;
  if (!s.running.load()) return true;
  asio::post(s.pool.At(0), [&s] {
    error_code ec;
    s.acceptor.close(ec);
  });
  std::vector<ConnectionId> ids;
  {
    std::lock_guard lock(s.mutex);
    // Ids are collected first because close() takes this same mutex through Lookup.
    for (auto& [id, c] : s.conns) ids.push_back(id);
  }
  for (ConnectionId id : ids) close(id, "server stopping");
  std::unique_lock lock(s.mutex);
  return s.drained.wait_for(lock, bound, [&s] { return s.conns.empty(); });
}

size_t LinkServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->conns.size();
}

size_t LinkServer::bound_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->bound_total;
}

// Adds up the loops' own counters. On a running server they are read one after another, so the
// totals are not of a single instant. Ten frames in two sends means that five on average left
// together.
LinkStats LinkServer::stats() const {
  const State& s = *state_;
  // Filled by position, so the order here must match the order of the fields in LinkStats.
  LinkStats out{s.accepted.load(), s.refused.load(), s.slow_readers.load(), s.stray.load()};
  for (const auto& inbox : s.inboxes) {
    out.frames += inbox->frames.load(std::memory_order_relaxed);
    out.sends += inbox->sends.load(std::memory_order_relaxed);
  }
  return out;
}

}  // namespace pd::devserver::doors
