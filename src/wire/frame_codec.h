// The game-server link's frame on the TCP stream: a 4-byte signed big-endian
// length (the bytes that follow), a flags byte, a 16-bit big-endian tag and the
// payload. Shared by the message client, the loopback game peer and the fuzz
// target, so that both ends bound what they accept in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace pd::wire {

// Flag bits of the frame.
inline constexpr uint8_t kFlagCommand = 0x80;      // a protocol command, handled by the client itself
inline constexpr uint8_t kFlagProbe = 0x40;        // a latency probe (with kFlagProbeAnswer: its answer)
inline constexpr uint8_t kFlagProbeAnswer = 0x20;
inline constexpr uint16_t kCommandClientId = 0;    // command tag: the server assigns the client identifier

inline constexpr size_t kLengthBytes = 4;
inline constexpr int32_t kMinFrameLength = 3;  // flags + tag

struct Frame {
  uint8_t flags = 0;
  uint16_t tag = 0;
  std::vector<uint8_t> payload;

  bool is_application() const { return flags == 0; }
  bool is_command() const { return (flags & kFlagCommand) != 0; }
  bool is_probe() const { return !is_command() && (flags & kFlagProbe) && !(flags & kFlagProbeAnswer); }
  bool is_probe_answer() const {
    return !is_command() && (flags & kFlagProbe) && (flags & kFlagProbeAnswer);
  }
};

// The whole frame, length prefix included, ready for one send.
std::vector<uint8_t> EncodeFrame(uint8_t flags, uint16_t tag, std::span<const uint8_t> payload);
inline std::vector<uint8_t> EncodeMessage(uint16_t tag, std::span<const uint8_t> payload) {
  return EncodeFrame(0, tag, payload);
}

// Checks an announced frame length before anything is allocated for it: at least
// flags and tag, at most `max_frame_bytes`.
Result<void> CheckFrameLength(int32_t length, int64_t max_frame_bytes);
int32_t ReadLength(const uint8_t* four_bytes);

// Incremental decoder for a byte stream. Feed it whatever arrived; take the
// complete frames out. After an error it stays failed: the stream cannot be
// resynchronised, so the caller closes the connection.
class FrameDecoder {
 public:
  explicit FrameDecoder(int64_t max_frame_bytes) : max_frame_bytes_(max_frame_bytes) {}

  // Consumes `bytes`; fails when the stream is malformed, and from then on (the
  // error stays in error()).
  Result<void> Feed(std::span<const uint8_t> bytes);
  // The next complete frame, in arrival order.
  std::optional<Frame> Next();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // True while a frame has started but not yet completed (a cut here loses it).
  bool mid_frame() const { return header_fill_ > 0 || in_payload_; }

 private:
  static constexpr size_t kHeaderBytes = kLengthBytes + kMinFrameLength;  // length, flags, tag

  int64_t max_frame_bytes_;
  uint8_t header_[kHeaderBytes] = {};
  size_t header_fill_ = 0;
  bool in_payload_ = false;
  size_t payload_left_ = 0;  // bytes of the current frame's payload still to come
  Frame current_;
  std::vector<Frame> ready_;
  size_t ready_next_ = 0;
  std::string error_;
};

}  // namespace pd::wire
