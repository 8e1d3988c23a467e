// The game-server client: one TCP connection (IPv4, no-delay off) with its
// datagram set-up (link_setup.h), length-prefixed frames (frame_codec.h), one
// receive thread, reliable sends and the connection states.
//
// Threads: Connect, Send, Disconnect and TakeMessages may be called from any one
// thread (the engine's main thread in the product). The receive thread only
// queues complete application messages, answers latency probes and takes the
// protocol commands; it never calls back into the caller's code, so nothing that
// reads the queue races it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "wire/frame_codec.h"

namespace pd {

struct Settings;

// The numbers are the client's own values, reported as they are.
enum class ConnectionState : int {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Interrupted = 4,
};
std::string_view ConnectionStateName(ConnectionState state);

struct MessageClientLimits {
  double connect_timeout_s = 5;    // the TCP connect, and each blocking send
  double handshake_timeout_s = 5;  // each of the two set-up waits
  double id_assign_timeout_s = 10;
  int64_t max_frame_bytes = 16 * 1024 * 1024;

  static MessageClientLimits FromSettings(const Settings& settings);
};

struct IncomingMessage {
  uint16_t tag = 0;
  std::vector<uint8_t> payload;
};

class MessageClient {
 public:
  explicit MessageClient(MessageClientLimits limits = {});
  ~MessageClient();
  MessageClient(const MessageClient&) = delete;
  MessageClient& operator=(const MessageClient&) = delete;

  // Applies to the next Connect.
  void set_limits(const MessageClientLimits& limits);

  // Opens the connection and runs the set-up; blocks until there is an outcome.
  // Every wait inside is bounded by the limits. A previous connection that is no
  // longer Connected is released first. Connected already: ok at once. Another
  // attempt in progress: fails, and that attempt is left alone.
  // Success means the set-up completed; the client may still have dropped the
  // connection afterwards (no identifier in time), so callers test state()
  // before they send.
  Result<void> Connect(const std::string& ipv4_address, uint16_t port);

  ConnectionState state() const { return state_.load(std::memory_order_acquire); }
  bool IsConnected() const { return state() == ConnectionState::Connected; }
  std::optional<uint16_t> client_id() const;

  // Sends one application message (flags 0) with a single write. False when not
  // connected or the write failed (the connection is then Interrupted).
  bool Send(uint16_t tag, std::span<const uint8_t> payload);

  // The application messages received so far, in arrival order; empties the queue.
  std::vector<IncomingMessage> TakeMessages();

  // Closes the connection (Disconnecting, then Disconnected).
  void Disconnect();

 private:
  void ReceiveLoop(int fd);
  void HandleFrame(wire::Frame& frame);
  bool SendBytes(std::span<const uint8_t> bytes);
  void LoseConnection(ConnectionState to, const std::string& why);
  void ReleaseConnection();  // joins the receiver, closes the socket

  MessageClientLimits limits_;
  std::atomic<ConnectionState> state_{ConnectionState::Disconnected};
  std::mutex connect_mutex_;  // one Connect/Disconnect at a time

  std::mutex send_mutex_;  // one frame on the wire at a time (probe answers too)
  std::atomic<int> fd_{-1};
  std::thread receiver_;

  mutable std::mutex mutex_;  // guards the queue and the identifier
  std::condition_variable id_arrived_;
  std::deque<IncomingMessage> queue_;
  std::optional<uint16_t> client_id_;
};

}  // namespace pd
