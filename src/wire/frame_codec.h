// The game-server link's frame on the TCP stream: a 4-byte signed big-endian
// length (the bytes that follow), a flags byte, a 16-bit big-endian tag and the
// payload. Shared by the message client, the loopback game peer and the fuzz
// target, so that both ends bound what they accept in the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace pd::wire {

// Flag bits of the frame.
inline constexpr uint8_t kFlagCommand = 0x80;  // a protocol command, handled by the client itself
inline constexpr uint8_t kFlagProbe = 0x40;  // a latency probe (with kFlagProbeAnswer: its answer)
inline constexpr uint8_t kFlagProbeAnswer = 0x20;
inline constexpr uint16_t kCommandClientId =
    0;  // command tag: the server assigns the client identifier

inline constexpr size_t kLengthBytes = 4;
inline constexpr int32_t kMinFrameLength = 3;  // flags + tag

// The payload of a received frame, shared rather than copied: a view of the
// receive chunk the bytes arrived in, or a buffer of its own for a frame that
// arrived in pieces. Copies share the bytes. Reads like a byte vector (size,
// indexing, iteration) and converts to std::span.
class PayloadBytes {
 public:
  PayloadBytes() = default;
  // Takes the bytes over, without copying them.
  PayloadBytes(std::vector<uint8_t> bytes);  // NOLINT: a vector of bytes is a payload
  // A view of `size` bytes at `data`, kept alive by `owner`; `footprint` is the
  // memory it accounts for (its share of the chunk).
  PayloadBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size,
               size_t footprint)
      : owner_(std::move(owner)), data_(data), size_(size), footprint_(footprint) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  operator std::span<const uint8_t>() const {
    return {data_, size_};
  }  // NOLINT: reads like the bytes
  std::vector<uint8_t> ToVector() const { return {begin(), end()}; }
  // Memory this payload keeps alive, in bytes: what a bounded queue counts.
  size_t footprint() const { return footprint_; }
  void set_footprint(size_t bytes) { footprint_ = bytes; }

  friend bool operator==(const PayloadBytes& a, const PayloadBytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const PayloadBytes& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t footprint_ = 0;
};

struct Frame {
  uint8_t flags = 0;
  uint16_t tag = 0;
  PayloadBytes payload;

  bool is_application() const { return flags == 0; }
  bool is_command() const { return (flags & kFlagCommand) != 0; }
  bool is_probe() const {
    return !is_command() && (flags & kFlagProbe) && !(flags & kFlagProbeAnswer);
  }
  bool is_probe_answer() const {
    return !is_command() && (flags & kFlagProbe) && (flags & kFlagProbeAnswer);
  }
};

// A buffer a receive loop reads into and hands to the decoder, which keeps it
// alive for as long as any frame that lies wholly inside it.
struct ReceiveChunk {
  std::shared_ptr<uint8_t[]> bytes;
  size_t capacity = 0;

  static ReceiveChunk Make(size_t capacity);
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

  // Consumes `bytes`, copying what it keeps (each frame once); fails when the
  // stream is malformed, and from then on (the error stays in error()).
  Result<void> Feed(std::span<const uint8_t> bytes);
  // Consumes the first `size` bytes of `chunk` without copying them: a frame that
  // lies wholly inside the chunk is a view of it; a frame cut across chunks is
  // put together in a buffer of its own. The chunk must not be written again
  // while any frame of it lives.
  Result<void> Feed(const ReceiveChunk& chunk, size_t size);
  // The next complete frame, in arrival order.
  std::optional<Frame> Next();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // True while a frame has started but not yet completed (a cut here loses it).
  bool mid_frame() const { return header_fill_ > 0 || in_payload_; }
  // True when a frame of the chunk last fed is a view of it: the chunk must not
  // be written again, so the next read needs a fresh one.
  bool viewed_last_chunk() const { return viewed_last_chunk_; }

 private:
  static constexpr size_t kHeaderBytes = kLengthBytes + kMinFrameLength;  // length, flags, tag

  Result<void> FeedFrom(std::span<const uint8_t> bytes, const ReceiveChunk* chunk);
  void Complete(PayloadBytes payload);

  int64_t max_frame_bytes_;
  uint8_t header_[kHeaderBytes] = {};
  size_t header_fill_ = 0;
  bool in_payload_ = false;
  size_t payload_left_ = 0;        // bytes of the current frame's payload still to come
  std::vector<uint8_t> assembly_;  // a payload that arrives in pieces
  bool viewed_last_chunk_ = false;
  Frame current_;
  std::vector<Frame> ready_;
  size_t ready_next_ = 0;
  std::string error_;
};

}  // namespace pd::wire
