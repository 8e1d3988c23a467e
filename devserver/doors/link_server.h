// The game server's end of the link, event-driven on a pool of Boost.Asio loops:
// accepts TCP connections, runs the server side of the connection set-up
// (platform/link_setup.h) with its datagram socket, takes WebSocket connections
// that the web service upgraded (the browser's link), assigns client
// identifiers and carries frames both ways.
//
// Outgoing frames are encoded once for every recipient. Each connection queues
// what it is given, up to a bound, and at the end of its loop's turn sends all
// that is queued with one send; a connection whose queue would pass the bound
// is disconnected with a log line, so a client that stops reading never holds
// up the others and no sender ever waits on a socket. Connections
// are bounded in all, per address, and per address while bound to no player.
//
//   struct Echo : LinkHandler { ... };
//   LinkServer link({.address = "127.0.0.70"}, &echo);
//   if (auto started = link.start(); !started) ...started.error().message...
//   link.send(connection, tag, payload);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/doors/proxy_protocol.h"

namespace pd::devserver::doors {

class IoPool;
struct UpgradedStream;

using ConnectionId = uint32_t;
// One encoded frame, shared by every connection it goes to.
using SharedFrame = std::shared_ptr<const std::vector<uint8_t>>;

struct LinkOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 7781;            // TCP and datagrams; 0: any free port (see LinkServer::port)
  size_t threads = 0;              // event loops; 0: one per core
  size_t max_connections = 10000;  // in all; further ones are closed at once
  size_t max_per_address = 128;    // from one IPv4 address
  size_t max_unbound_per_address =
      16;  // from one address while bound to no player (set-up included)
  int64_t max_frame_bytes = 64 * 1024;            // a longer announced frame closes the connection
  std::chrono::milliseconds setup_timeout{5000};  // to echo the set-up bytes
  std::chrono::milliseconds write_timeout{5000};  // for one write to be taken by the client
  size_t max_queued_bytes = 1024 * 1024;          // per connection; a frame beyond it disconnects
  // Frames go out one after another: Nagle's algorithm with the client's delayed
  // ACKs would hold every second one for tens of milliseconds.
  bool tcp_nodelay = true;
  int send_buffer_bytes = 0;  // SO_SNDBUF of each connection; 0: the system's
  // Connections from these addresses (the load balancers) start with a PROXY
  // protocol version 2 header naming the client, whose address the
  // per-address bounds then count. Empty: no header is read from anyone.
  TrustedNetworks trusted_proxies{};
  // Behind a TCP load balancer the client's set-up datagram goes to the
  // balancer's address, which carries no datagram to the process holding the
  // connection. Set-up then completes once the set-up bytes are written, and
  // every datagram that echoes set-up bytes is answered, matched or not.
  bool setup_behind_balancer = false;
  // Also answer set-up datagrams sent to this address (the balancer's, on this
  // machine), on a socket that the game-server processes here share
  // (SO_REUSEPORT). Empty: none.
  std::string balancer_datagram_address{};
};

// Callbacks run on the loop of the connection concerned: in order for one
// connection, concurrently for different ones. They may call any LinkServer
// operation. The handler must outlive stop().
class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  // The set-up completed and the identifier is on its way.
  virtual void on_connect(ConnectionId /*connection*/, uint16_t /*client_id*/) {}
  // An application message (flags 0).
  virtual void on_message(ConnectionId /*connection*/, uint16_t /*tag*/,
                          std::span<const uint8_t> /*payload*/) {}
  // A connection that had on_connect ended.
  virtual void on_disconnect(ConnectionId /*connection*/, std::string_view /*reason*/) {}
};

struct LinkStats {
  uint64_t accepted = 0;         // TCP connections accepted, refused ones included
  uint64_t refused = 0;          // closed at once by a connection limit
  uint64_t slow_readers = 0;     // disconnected because their queue was full
  uint64_t stray_datagrams = 0;  // datagrams that matched no set-up
  uint64_t frames = 0;           // frames queued for a connection
  uint64_t sends = 0;            // sends that carried them (several frames each under load)
};

class LinkServer {
 public:
  LinkServer(LinkOptions options, LinkHandler* handler);
  ~LinkServer();  // stop()
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Binds the TCP and datagram sockets and starts serving. Fails when the
  // address cannot be parsed or bound.
  Result<void> start();
  // The port both sockets are bound to (the one chosen when options.port is 0);
  // valid after start() succeeded.
  uint16_t port() const { return port_; }
  // Closes every connection (on_disconnect for each set-up one) and joins the
  // loops. Idempotent.
  void stop();

  // The event loops. The web service's HTTPS server runs on them too, so that a
  // connection that it upgrades to the link stays on the loop it came in on.
  IoPool& loops();
  // Takes a WebSocket upgrade of the link (from the web service, on one of
  // loops()): the connection limits of a TCP connection apply, the WebSocket
  // handshake stands in for the datagram set-up (bounded by setup_timeout),
  // and then the same frames flow, one or more whole frames to a message.
  // Moves the stream out of `upgrade`; a refused one is closed.
  void adopt(UpgradedStream& upgrade);

  // The frame of an application message, encoded once for any number of sends.
  static SharedFrame Encode(uint16_t tag, std::span<const uint8_t> payload);
  // Queues one frame. False when the connection is unknown, not set up, closing,
  // or its queue is full (it is then disconnected).
  bool send(ConnectionId connection, SharedFrame frame);
  bool send(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload);
  // Queues one frame for every connection marked bound; returns how many took it.
  size_t send_to_bound(const SharedFrame& frame);
  // Marks a connection bound to a player (or no longer): only unbound ones count
  // against max_unbound_per_address, and only bound ones get send_to_bound.
  void set_bound(ConnectionId connection, bool bound);
  // Closes the connection once what is already queued has gone out (a write
  // still bounded by write_timeout); later frames are refused. on_disconnect
  // follows on its loop with `reason`.
  void close(ConnectionId connection, std::string reason);

  // Connections accepted and not yet ended, set-up ones and those in set-up.
  // Stops accepting and closes every connection once what is queued for it has
  // gone out; true when all had ended within `bound`. stop() follows.
  bool drain(std::chrono::milliseconds bound);
  size_t connection_count() const;
  size_t bound_count() const;
  LinkStats stats() const;
  const LinkOptions& options() const { return options_; }

 private:
  struct State;
  LinkOptions options_;
  uint16_t port_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace pd::devserver::doors
