// The game-server link as the client's link component uses it: connect (at once
// or in the background), send, take what arrived, and the connection states.
// Two implementations, one per host: on the desktop the TCP message client
// (message_client.h) with its datagram set-up; in the browser a WebSocket to
// the page's own origin, whose upgrade stands in for the datagram set-up and
// which carries the same frames (frame_codec.h) as the TCP stream.
//
// Threads: every call from the one thread that owns the link (the engine's main
// thread), except Shutdown, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "wire/frame_codec.h"
#include "wire/list_bounds.h"

namespace pd::platform {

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
  int64_t max_frame_bytes = static_cast<int64_t>(wire::kLargestFrameBytes);
  // The receive queue: at most this many messages and bytes (payload memory and
  // bookkeeping) wait for TakeMessages; one larger message may wait alone.
  size_t max_queued_messages = 4096;
  size_t max_queued_bytes = 8 * 1024 * 1024;
  double queue_stall_s = 5;  // full for this long: the connection is closed

  static MessageClientLimits FromSettings(const Settings& settings);
};

struct IncomingMessage {
  uint16_t tag = 0;
  wire::PayloadBytes payload;  // the bytes as received, not copied again
};

class LinkClient {
 public:
  virtual ~LinkClient() = default;

  // Applies to the next connection attempt.
  virtual void set_limits(const MessageClientLimits& limits) = 0;

  // Opens the connection and runs its set-up; returns once there is an outcome,
  // every wait bounded by the limits. Connected already: ok at once. Another
  // attempt in progress: fails, and that attempt is left alone. Success means
  // the set-up completed; the link may have been dropped since (no identifier
  // in time), so callers test state() before they send.
  virtual Result<void> Connect(const std::string& address, uint16_t port) = 0;
  // The same attempt without waiting for it: its outcome (what Connect would
  // have returned) comes from TakeConnectOutcome once it is there. Ignored while
  // an attempt is in progress.
  virtual void BeginConnect(const std::string& address, uint16_t port) = 0;
  // The outcome of the attempt that BeginConnect started, once (nullopt until
  // it is there).
  virtual std::optional<Result<void>> TakeConnectOutcome() = 0;
  // True from BeginConnect until its outcome is there.
  virtual bool background_attempt() const = 0;

  // Ends an attempt in progress at once (it fails; a background one reports
  // nothing) and refuses every later one. For the owner that is going away.
  virtual void Shutdown() = 0;

  virtual ConnectionState state() const = 0;
  bool IsConnected() const { return state() == ConnectionState::Connected; }

  // Sends one application message. Outside a batch it goes out at once; inside
  // one it waits for Flush. Fails, with the reason, when not connected or the
  // send failed.
  virtual Result<void> Send(uint16_t tag, std::span<const uint8_t> payload) = 0;
  // From now until Flush, sent messages are collected and go out together.
  virtual void BeginBatch() = 0;
  virtual void Flush() = 0;

  // The application messages received so far, in arrival order; empties the queue.
  virtual std::vector<IncomingMessage> TakeMessages() = 0;
  // Messages waiting in the receive queue now, and the most bytes that ever
  // waited there.
  virtual size_t queued_messages() const = 0;
  virtual size_t peak_queued_bytes() const = 0;

  // Closes the connection (Disconnecting, then Disconnected).
  virtual void Disconnect() = 0;
};

// This host's link: the TCP message client on the desktop, a WebSocket in the
// browser.
std::unique_ptr<LinkClient> MakeLinkClient();

}  // namespace pd::platform
