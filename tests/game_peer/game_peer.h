// A game-server peer for tests, on one IPv4 address and port: accepts TCP connections,
// performs the server side of the connection set-up (wire/link_setup.h),
// assigns client identifiers and carries frames both ways, each connection on its
// own thread. What it answers is up to its handler: the client's tests script it,
// with the set-up faults, raw bytes and probes they need. The reference back
// end's game server runs on the event-driven link of devserver/doors/link_server.h
// instead; this peer is no part of it.
//
//   struct Echo : GamePeerHandler {
//     GamePeer* peer = nullptr;
//     void on_message(ConnectionId c, uint16_t tag, std::span<const uint8_t> p) override {
//       peer->send(c, tag, p);
//     }
//   } echo;
//   GamePeer peer({}, &echo);  // 127.0.0.1, a free port
//   echo.peer = &peer;
//   if (auto started = peer.start(); !started) ...;
//   client.Connect(peer.options().address, peer.port());
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace pd::testing {

using ConnectionId = uint32_t;

// How the peer runs the set-up; everything but kNormal is for fault tests.
enum class SetupBehaviour {
  kNormal,
  kNeverAssignId,   // completes the datagram exchange but never sends the identifier
  kWrongSetupByte,  // the first set-up byte is 1 instead of 0
  kSilent,          // accepts the connection and sends nothing at all
  kNoDatagramAck,   // never answers the echoed datagram
};

struct GamePeerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;             // TCP and datagrams; 0: any free port (see GamePeer::port)
  size_t max_connections = 256;  // further connections are closed at once
  int64_t max_frame_bytes = 16 * 1024 * 1024;  // a longer announced frame closes the connection
  double handshake_timeout_s = 5;              // time a new client has to echo the set-up bytes
  double send_timeout_s = 5;                   // a client that stops reading loses its connection
  SetupBehaviour setup = SetupBehaviour::kNormal;
  // Off by default, like the client. A server that writes many small frames to one
  // client in a row turns it on: Nagle's algorithm and the client's delayed ACKs
  // would otherwise hold the second frame for tens of milliseconds.
  bool tcp_nodelay = false;
};

// Callbacks, made on the thread of the connection concerned: in order for one
// connection, concurrently for different ones. A handler may call any GamePeer
// operation from inside a callback. It must outlive the peer's stop().
class GamePeerHandler {
 public:
  virtual ~GamePeerHandler() = default;
  // The set-up completed (and the identifier, if any, was sent).
  virtual void on_connect(ConnectionId /*connection*/, uint16_t /*client_id*/) {}
  // An application message (flags 0).
  virtual void on_message(ConnectionId /*connection*/, uint16_t /*tag*/,
                          std::span<const uint8_t> /*payload*/) {}
  // The client answered a latency probe sent with send_probe.
  virtual void on_probe_answer(ConnectionId /*connection*/, uint16_t /*tag*/, uint16_t /*code*/) {}
  // A connection that had on_connect ended (closed by either side, or faulty).
  virtual void on_disconnect(ConnectionId /*connection*/, std::string_view /*reason*/) {}
};

class GamePeer {
 public:
  GamePeer(GamePeerOptions options, GamePeerHandler* handler);
  ~GamePeer();  // stop()
  GamePeer(const GamePeer&) = delete;
  GamePeer& operator=(const GamePeer&) = delete;

  // Binds the TCP and datagram sockets and starts accepting. Fails (logged) when
  // the address cannot be bound.
  Result<void> start();
  // The port both sockets are bound to (the one chosen when options.port is 0);
  // valid after start() succeeded.
  uint16_t port() const { return port_; }
  // Closes every connection and joins every thread. Idempotent.
  void stop();
  bool running() const { return running_.load(); }

  // One application message in one write. False when the connection is unknown,
  // not set up yet, or the write failed (the connection is then closed).
  bool send(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload);
  // To every set-up connection; returns how many it reached.
  size_t broadcast(uint16_t tag, std::span<const uint8_t> payload);
  // Arbitrary bytes on the stream (malformed frames in fault tests).
  bool send_raw(ConnectionId connection, std::span<const uint8_t> bytes);
  // A latency probe with `code`; the answer arrives as on_probe_answer.
  bool send_probe(ConnectionId connection, uint16_t code, uint16_t tag = 0);
  // Closes the connection; on_disconnect follows on its thread.
  void close(ConnectionId connection);

  // Connections whose set-up completed and that are still open, oldest first.
  std::vector<ConnectionId> connections() const;
  // Every connection accepted so far (set up or not), a running count.
  uint64_t accepted_count() const { return accepted_.load(); }

  // Applies to connections accepted from now on.
  void set_setup_behaviour(SetupBehaviour behaviour);
  const GamePeerOptions& options() const { return options_; }

 private:
  struct Connection;
  void AcceptLoop();
  void ServeConnection(std::shared_ptr<Connection> c);
  void OnDatagram();
  void ReapFinished(bool all);
  std::shared_ptr<Connection> Lookup(ConnectionId id) const;
  bool Write(Connection& c, std::span<const uint8_t> bytes);

  GamePeerOptions options_;
  GamePeerHandler* handler_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> accepted_{0};
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int udp_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that interrupts the accept loop
  std::thread acceptor_;

  mutable std::mutex mutex_;  // guards connections_, next_id_ and the behaviour
  std::map<ConnectionId, std::shared_ptr<Connection>> connections_;
  ConnectionId next_id_ = 1;
  SetupBehaviour behaviour_;
};

}  // namespace pd::testing
