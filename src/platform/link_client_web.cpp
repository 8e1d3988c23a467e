// The browser's link: a WebSocket to the page's own origin (path /link). The
// upgrade stands in for the datagram set-up of the TCP link; from then on the
// socket carries the very bytes of the TCP stream (frame_codec.h), a message
// holding one or more whole frames: the server's client identifier first, then
// the application messages both ways, latency probes answered as on the desktop.
//
// The JavaScript side only keeps the socket and what arrived; this side looks at
// it whenever the link is used (state, TakeMessages, the outcome of an attempt),
// all on the page's one thread. JavaScript never calls into the module. When the
// browser says it went offline the socket is closed at once, as a phone's
// connection dies with its network, rather than left to time out.
//
// Connect waits for its outcome only where the build lets a call wait for the
// browser (Asyncify: PRIZEDRAW_WEB_CAN_WAIT); it then sleeps in short steps
// while the browser runs the socket, as the desktop's blocks on its socket.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/link_client.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
//
// Opens the socket, replacing any earlier one (whose events are dropped).
EM_JS(void, pd_link_open, (), {
  const L = Module.pdLink || (Module.pdLink = {});
  if (!L.watching) {
    L.watching = true;
    window.addEventListener(
        "offline", function() {
          if (L.ws && !L.closed) {
            L.reason = "the browser went offline";
            try {
              L.ws.close();
            } catch (e) {
            }
            L.closed = true;
          }
        });
  }
  if (L.ws) {
    L.ws.onopen = L.ws.onmessage = L.ws.onclose = L.ws.onerror = null;
    try {
      L.ws.close();
    } catch (e) {
    }
  }
  L.chunks = [];
  L.bytes = 0;
  L.opened = false;
  L.closed = false;
  L.reason = "";
  const url = (location.protocol == "https:" ? "wss://" : "ws://") + location.host + "/link";
  let ws;
  try {
    ws = new WebSocket(url);
  } catch (e) {
    L.ws = null;
    L.closed = true;
    L.reason = String(e && e.message ? e.message : e);
    return;
  }
  ws.binaryType = "arraybuffer";
  ws.onopen = function() {
    L.opened = true;
  };
  ws.onmessage = function(e) {
    if (!(e.data instanceof ArrayBuffer)) {
      L.reason = "a text message on the link";
      ws.close();
      return;
    }
    const bytes = new Uint8Array(e.data);
    L.chunks.push(bytes);
    L.bytes += bytes.length;
  };
  ws.onclose = function(e) {
    L.closed = true;
    L.reason = L.reason || ("closed (code " + e.code + (e.reason ? ", " + e.reason : "") + ")");
  };
  ws.onerror = function() {
    L.reason = L.reason || "the connection failed";
  };
  L.ws = ws;
});

// 0: opening, 1: open, 2: closed (or never opened).
EM_JS(int, pd_link_status, (), {
  const L = Module.pdLink;
  if (!L || !L.ws) return 2;
  if (L.closed) return 2;
  return L.opened ? 1 : 0;
});

// Why the socket closed, into `out` (at most `room` bytes with the terminator).
EM_JS(void, pd_link_reason, (char* out, int room), {
  const L = Module.pdLink;
  stringToUTF8(L && L.reason ? L.reason : "closed", out, room);
});

// The bytes waiting in the oldest chunk (-1: none), and all that wait.
EM_JS(int, pd_link_next_length, (), {
  const L = Module.pdLink;
  return L && L.chunks && L.chunks.length ? L.chunks[0].length : -1;
});
EM_JS(double, pd_link_waiting_bytes, (), {
  const L = Module.pdLink;
  return L && L.bytes ? L.bytes : 0;
});

// Copies the oldest chunk to `out` and drops it.
EM_JS(void, pd_link_take, (uint8_t * out), {
  const L = Module.pdLink;
  const bytes = L.chunks.shift();
  L.bytes -= bytes.length;
  HEAPU8.set(bytes, out);
});

// Sends `length` bytes as one binary message; false when the socket is not open.
EM_JS(int, pd_link_send, (const uint8_t* data, int length), {
  const L = Module.pdLink;
  if (!L || !L.ws || !L.opened || L.closed) return 0;
  try {
    L.ws.send(HEAPU8.slice(data, data + length));
  } catch (e) {
    return 0;
  }
  return 1;
});

EM_JS(void, pd_link_close, (), {
  const L = Module.pdLink;
  if (!L || !L.ws) return;
  L.reason = L.reason || "closed by the client";
  try {
    L.ws.close(1000);
  } catch (e) {
  }
});

#ifdef PRIZEDRAW_WEB_CAN_WAIT
constexpr bool kCanWait = true;
#else
constexpr bool kCanWait = false;
#endif

class WebLinkClient final : public LinkClient {
 public:
  ~WebLinkClient() override {
    if (state_ != ConnectionState::Disconnected) pd_link_close();
  }

  void set_limits(const MessageClientLimits& limits) override { limits_ = limits; }

  Result<void> Connect(const std::string& address, uint16_t port) override {
    if (attempting_) return Fail("a connection attempt is in progress");
    if (Poll(), state_ == ConnectionState::Connected) return Ok();
    if constexpr (!kCanWait) {
      return Fail("this build cannot wait for a connection; use BeginConnect");
    } else {
      waiting_ = true;
      BeginConnect(address, port);
      std::optional<Result<void>> outcome;
      while (!(outcome = TakeConnectOutcome())) emscripten_sleep(4);
      waiting_ = false;
      return *outcome;
    }
  }

  void BeginConnect(const std::string&, uint16_t) override {
    if (attempting_ || shut_down_) {
      if (shut_down_ && !attempting_) Finish(Fail("the link is shut down"));
      return;
    }
    Poll();
    if (state_ == ConnectionState::Connected) return Finish(Ok());
    attempting_ = true;
    opened_ = false;
    client_id_.reset();
    decoder_ = wire::FrameDecoder(limits_.max_frame_bytes);
    received_.clear();
    state_ = ConnectionState::Connecting;
    // The TCP link's connect and set-up bounds together cover the upgrade.
    deadline_ms_ =
        emscripten_get_now() + (limits_.connect_timeout_s + limits_.handshake_timeout_s) * 1000.0;
    pd_link_open();
  }

  std::optional<Result<void>> TakeConnectOutcome() override {
    Poll();
    return std::exchange(outcome_, std::nullopt);
  }

  bool background_attempt() const override { return attempting_ && !waiting_; }

  void Shutdown() override {
    shut_down_ = true;
    if (attempting_) {
      attempting_ = false;
      outcome_.reset();
      pd_link_close();
      state_ = ConnectionState::Disconnected;
    }
  }

  ConnectionState state() const override {
    const_cast<WebLinkClient*>(this)->Poll();
    return state_;
  }

  Result<void> Send(uint16_t tag, std::span<const uint8_t> payload) override {
    Poll();
    if (state_ != ConnectionState::Connected) return Fail("not connected");
    std::vector<uint8_t> frame = wire::EncodeMessage(tag, payload);
    if (batching_) {
      held_.insert(held_.end(), frame.begin(), frame.end());
      return Ok();
    }
    if (!SendBytes(frame)) return Fail("the link closed");
    return Ok();
  }

  void BeginBatch() override { batching_ = true; }

  void Flush() override {
    batching_ = false;
    if (held_.empty()) return;
    std::vector<uint8_t> bytes = std::move(held_);
    held_.clear();
    SendBytes(bytes);
  }

  std::vector<IncomingMessage> TakeMessages() override {
    Poll();
    std::vector<IncomingMessage> out(std::make_move_iterator(received_.begin()),
                                     std::make_move_iterator(received_.end()));
    received_.clear();
    received_bytes_ = 0;
    return out;
  }

  size_t queued_messages() const override {
    const_cast<WebLinkClient*>(this)->Poll();
    return received_.size();
  }
  size_t peak_queued_bytes() const override { return peak_queued_bytes_; }

  void Disconnect() override {
    held_.clear();
    batching_ = false;
    if (state_ == ConnectionState::Disconnected) return;
    state_ = ConnectionState::Disconnecting;
    pd_link_close();
    if (attempting_) Finish(Fail("disconnected during the set-up"));
    state_ = ConnectionState::Disconnected;
  }

 private:
  // Looks at what the socket did since the last look.
  void Poll() {
    if (state_ == ConnectionState::Disconnected || state_ == ConnectionState::Interrupted) return;
    const int status = pd_link_status();
    if (status == 1 && !opened_) {
      opened_ = true;
      // Open: the set-up is done; the identifier is waited for as on the desktop.
      state_ = ConnectionState::Connected;
      deadline_ms_ = emscripten_get_now() + limits_.id_assign_timeout_s * 1000.0;
    }
    ReadArrived();
    if (state_ == ConnectionState::Disconnected || state_ == ConnectionState::Interrupted) return;
    if (pd_link_status() == 2) {
      char reason[160];
      pd_link_reason(reason, sizeof reason);
      if (attempting_ && !opened_) {
        spdlog::warn("game server: cannot open the link: {}", reason);
        state_ = ConnectionState::Disconnected;
        Finish(Fail(fmt::format("cannot open the link: {}", reason)));
      } else {
        Lose(fmt::format("the link closed: {}", reason));
      }
      return;
    }
    if (attempting_ && emscripten_get_now() > deadline_ms_) {
      if (!opened_) {
        pd_link_close();
        state_ = ConnectionState::Disconnected;
        Finish(Fail(fmt::format("the link did not open within {} s",
                                limits_.connect_timeout_s + limits_.handshake_timeout_s)));
      } else {
        // As on the desktop: the set-up completed, so the attempt still counts
        // as made; the link without an identifier is closed.
        spdlog::warn("game server: no client identifier within {} s; closing the link",
                     limits_.id_assign_timeout_s);
        pd_link_close();
        state_ = ConnectionState::Disconnected;
        Finish(Ok());
      }
    }
  }

  // Decodes every chunk that arrived.
  void ReadArrived() {
    const double waiting = pd_link_waiting_bytes();
    if (waiting > static_cast<double>(limits_.max_queued_bytes) +
                      static_cast<double>(limits_.max_frame_bytes)) {
      spdlog::error("game server: {} bytes wait unread; closing the link", waiting);
      pd_link_close();
      Lose("receive queue full");
      return;
    }
    for (int length = pd_link_next_length(); length >= 0; length = pd_link_next_length()) {
      std::vector<uint8_t> chunk(static_cast<size_t>(length));
      pd_link_take(chunk.data());
      if (auto fed = decoder_.Feed(chunk); !fed) {
        spdlog::error("game server: malformed stream: {}; closing the link", decoder_.error());
        pd_link_close();
        Lose(decoder_.error());
        return;
      }
      while (std::optional<wire::Frame> frame = decoder_.Next()) HandleFrame(*frame);
    }
  }

  void HandleFrame(wire::Frame& frame) {
    if (frame.is_application()) {
      received_bytes_ += frame.payload.size();
      peak_queued_bytes_ = std::max(peak_queued_bytes_, received_bytes_);
      received_.push_back(IncomingMessage{frame.tag, std::move(frame.payload)});
      return;
    }
    if (frame.is_command()) {
      if (frame.tag == wire::kCommandClientId && frame.payload.size() >= 2) {
        const auto id = static_cast<uint16_t>((frame.payload[0] << 8) | frame.payload[1]);
        client_id_ = id;
        spdlog::info("game server: client identifier {}", id);
        if (attempting_) Finish(Ok());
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

  bool SendBytes(std::span<const uint8_t> bytes) {
    if (pd_link_send(bytes.data(), static_cast<int>(bytes.size())) != 0) return true;
    Lose("send failed");
    return false;
  }

  // A link that was up went down.
  void Lose(const std::string& why) {
    spdlog::warn("game server: link lost: {}", why);
    state_ = ConnectionState::Interrupted;
    if (attempting_) Finish(Fail(why));
  }

  void Finish(Result<void> outcome) {
    attempting_ = false;
    outcome_ = std::move(outcome);
  }

  MessageClientLimits limits_;
  ConnectionState state_ = ConnectionState::Disconnected;
  bool attempting_ = false;  // from BeginConnect until its outcome
  bool waiting_ = false;     // inside Connect
  bool opened_ = false;      // the socket of this attempt opened
  bool shut_down_ = false;
  double deadline_ms_ = 0;  // of the attempt's current wait
  std::optional<Result<void>> outcome_;
  std::optional<uint16_t> client_id_;
  wire::FrameDecoder decoder_{16 * 1024 * 1024};
  std::deque<IncomingMessage> received_;
  size_t received_bytes_ = 0;
  size_t peak_queued_bytes_ = 0;
  bool batching_ = false;
  std::vector<uint8_t> held_;
};

}  // namespace

std::unique_ptr<LinkClient> MakeLinkClient() {
  return std::make_unique<WebLinkClient>();
}

}  // namespace pd::platform
