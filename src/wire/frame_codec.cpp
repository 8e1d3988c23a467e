#include "wire/frame_codec.h"

#include <algorithm>

#include <fmt/format.h>

namespace pd::wire {

std::vector<uint8_t> EncodeFrame(uint8_t flags, uint16_t tag, std::span<const uint8_t> payload) {
  const uint32_t length = static_cast<uint32_t>(kMinFrameLength + payload.size());
  std::vector<uint8_t> out;
  out.reserve(kLengthBytes + length);
  out.push_back(static_cast<uint8_t>(length >> 24));
  out.push_back(static_cast<uint8_t>(length >> 16));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(flags);
  out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

int32_t ReadLength(const uint8_t* b) {
  const uint32_t u = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return static_cast<int32_t>(u);
}

Result<void> CheckFrameLength(int32_t length, int64_t max_frame_bytes) {
  if (length < kMinFrameLength) return Fail(fmt::format("frame length {} is shorter than flags and tag", length));
  if (length > max_frame_bytes) {
    return Fail(fmt::format("frame length {} exceeds the limit of {} bytes", length, max_frame_bytes));
  }
  return Ok();
}

Result<void> FrameDecoder::Feed(std::span<const uint8_t> bytes) {
  if (failed()) return Fail(error_);
  size_t i = 0;
  while (i < bytes.size()) {
    if (body_expected_ == 0) {
      const size_t take = std::min(kLengthBytes - header_fill_, bytes.size() - i);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), take, header_ + header_fill_);
      header_fill_ += take;
      i += take;
      if (header_fill_ < kLengthBytes) break;
      header_fill_ = 0;
      const int32_t length = ReadLength(header_);
      if (auto checked = CheckFrameLength(length, max_frame_bytes_); !checked) {
        error_ = checked.error().message;
        return checked;
      }
      body_expected_ = static_cast<size_t>(length);
      body_.clear();
      // Grow with what actually arrives: an announced length alone buys no memory.
      body_.reserve(std::min<size_t>(body_expected_, 64 * 1024));
      continue;
    }
    const size_t take = std::min(body_expected_ - body_.size(), bytes.size() - i);
    body_.insert(body_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
    i += take;
    if (body_.size() == body_expected_) {
      Frame f;
      f.flags = body_[0];
      f.tag = static_cast<uint16_t>((uint16_t{body_[1]} << 8) | body_[2]);
      f.payload.assign(body_.begin() + kMinFrameLength, body_.end());
      ready_.push_back(std::move(f));
      body_expected_ = 0;
      body_.clear();
    }
  }
  return Ok();
}

std::optional<Frame> FrameDecoder::Next() {
  if (ready_next_ >= ready_.size()) {
    ready_.clear();
    ready_next_ = 0;
    return std::nullopt;
  }
  Frame f = std::move(ready_[ready_next_++]);
  if (ready_next_ == ready_.size()) {
    ready_.clear();
    ready_next_ = 0;
  }
  return f;
}

}  // namespace pd::wire
