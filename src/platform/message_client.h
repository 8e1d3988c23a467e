// The game-server client: one TCP connection (IPv4, no-delay off) with its
// datagram set-up (link_setup.h), length-prefixed frames (frame_codec.h), one
// receive thread, reliable sends and the connection states.
//
// Threads: Connect, Send, BeginBatch, Flush, Disconnect and TakeMessages may be
// called from any one thread (the engine's main thread in the app; Connect
// also from a thread of its own, see NetworkingManager). Shutdown may be called
// from any thread. The receive thread only queues complete application messages,
// answers latency probes and takes the protocol commands; it never calls back
// into the caller's code, so nothing that reads the queue races it.
//
// The receive queue is bounded (messages and bytes). When it is full the receive
// thread stops reading, so TCP holds the server back; when it stays full for
// `queue_stall_s` (the reader is never given room, or the taker keeps finding it
// full), the connection is closed as on a malformed stream.
#pragma once

#include <atomic>
#include <chrono>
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
#include "platform/link_client.h"
#include "wire/frame_codec.h"

struct sockaddr_in;

namespace pd::platform {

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

  // Ends an attempt in progress at once (it fails) and refuses every later one;
  // callable from any thread. For the owner that is going away.
  void Shutdown();

  ConnectionState state() const { return state_.load(std::memory_order_acquire); }
  bool IsConnected() const { return state() == ConnectionState::Connected; }
  std::optional<uint16_t> client_id() const;

  // Sends one application message (flags 0). Outside a batch it goes out with a
  // single write at once; inside one it waits for Flush. Fails, with the
  // reason, when not connected, when the message is too large for a frame, or
  // when the write failed (the connection is then Interrupted).
  Result<void> Send(uint16_t tag, std::span<const uint8_t> payload);
  // From now until Flush, sent messages are collected and then written with one
  // send: with Nagle's algorithm on, a second small write would wait for the
  // server's delayed ACK of the first.
  void BeginBatch();
  // Writes the collected messages (if any) with one send and ends the batch. A
  // failed write loses the connection (logged; state() tells).
  void Flush();

  // The application messages received so far, in arrival order; empties the queue.
  std::vector<IncomingMessage> TakeMessages();
  // Messages and bytes waiting now, and the most bytes that ever waited.
  size_t queued_messages() const;
  size_t queued_bytes() const;
  size_t peak_queued_bytes() const;

  // Closes the connection (Disconnecting, then Disconnected).
  void Disconnect();

 private:
  // The receive side's fuzz target drives HandleFrame and Enqueue without a
  // socket (fuzz/message_client_fuzz.cpp).
  friend struct MessageClientFuzzAccess;
  struct SetupSockets;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Connect's steps: the sockets, the bounded TCP connect and the datagram
  // set-up (link_setup.h); then the wait for the server's client identifier,
  // which closes the connection when none comes in time.
  Result<void> SetUpLink(SetupSockets& sockets, const sockaddr_in& addr);
  void AwaitClientId(int fd);
  void ReceiveLoop(int fd);
  // False when the connection must close (the queue stayed full).
  bool HandleFrame(wire::Frame& frame);
  bool Enqueue(IncomingMessage message);
  // One write of whole frames; a failure loses the connection (logged).
  Result<void> SendBytes(std::span<const uint8_t> bytes);
  void LoseConnection(ConnectionState to, const std::string& why);
  void ReleaseConnection();  // joins the receiver, closes the socket

  MessageClientLimits limits_;
  std::atomic<ConnectionState> state_{ConnectionState::Disconnected};
  std::mutex connect_mutex_;  // one Connect/Disconnect at a time
  std::atomic<bool> shut_down_{false};

  std::mutex setup_mutex_;  // the sockets of a set-up in progress, for Shutdown
  int setup_tcp_ = -1;
  int setup_udp_ = -1;

  std::mutex send_mutex_;  // one frame on the wire at a time (probe answers too)
  std::atomic<int> fd_{-1};
  std::thread receiver_;
  std::atomic<bool> batching_{false};  // the sending thread's own (BeginBatch to Flush)
  std::vector<uint8_t> held_;          // under send_mutex_: the batch's frames
  std::atomic<bool> holding_{false};   // held_ has frames (written under send_mutex_)

  mutable std::mutex mutex_;  // guards the queue, its counts and the identifier
  std::condition_variable id_arrived_;
  std::condition_variable room_;  // the queue has room again, or the link is going
  std::deque<IncomingMessage> queue_;
  std::atomic<bool> queue_nonempty_{false};  // queue_ has messages (written under mutex_)
  size_t queued_bytes_ = 0;
  size_t peak_queued_bytes_ = 0;
  bool receiver_waiting_ = false;         // the receive thread waits for room
  std::optional<SteadyTime> full_since_;  // the queue has been full since then
  std::optional<uint16_t> client_id_;
};

}  // namespace pd::platform
