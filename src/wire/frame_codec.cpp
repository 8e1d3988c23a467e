#include "wire/frame_codec.h"

#include <algorithm>
#include <cstring>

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
  if (length < kMinFrameLength)
    return Fail(fmt::format("frame length {} is shorter than flags and tag", length));
  if (length > max_frame_bytes) {
    return Fail(
        fmt::format("frame length {} exceeds the limit of {} bytes", length, max_frame_bytes));
  }
  return Ok();
}

namespace {
// The footprint of a view until its share of the chunk is known.
constexpr size_t kShareOfChunk = SIZE_MAX;
}  // namespace

PayloadBytes::PayloadBytes(std::vector<uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  footprint_ = owner->capacity();
  owner_ = std::move(owner);
}

ReceiveChunk ReceiveChunk::Make(size_t capacity) {
  return ReceiveChunk{std::make_shared_for_overwrite<uint8_t[]>(capacity), capacity};
}

Result<void> FrameDecoder::Feed(std::span<const uint8_t> bytes) {
  return FeedFrom(bytes, nullptr);
}

Result<void> FrameDecoder::Feed(const ReceiveChunk& chunk, size_t size) {
  const size_t first_new = ready_.size();
  Result<void> fed = FeedFrom(std::span<const uint8_t>(chunk.bytes.get(), size), &chunk);
  // The chunk's memory is shared out among the frames that view it (also those
  // whole before a break in the stream), so that a queue that counts footprints
  // counts the chunk once.
  size_t views = 0;
  for (size_t k = first_new; k < ready_.size(); ++k)
    views += ready_[k].payload.footprint() == kShareOfChunk;
  viewed_last_chunk_ = views > 0;
  for (size_t k = first_new; k < ready_.size(); ++k) {
    if (ready_[k].payload.footprint() == kShareOfChunk)
      ready_[k].payload.set_footprint(chunk.capacity / views);
  }
  return fed;
}

void FrameDecoder::Complete(PayloadBytes payload) {
  current_.payload = std::move(payload);
  ready_.push_back(std::move(current_));
  current_ = Frame{};
}

Result<void> FrameDecoder::FeedFrom(std::span<const uint8_t> bytes, const ReceiveChunk* chunk) {
  if (failed()) return Fail(error_);
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (!in_payload_) {
      // Length, flags and tag; the length is checked as soon as it is whole.
      const size_t want =
          (header_fill_ < kLengthBytes ? kLengthBytes : kHeaderBytes) - header_fill_;
      const size_t take = std::min(want, n - i);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), take, header_ + header_fill_);
      header_fill_ += take;
      i += take;
      if (header_fill_ == kLengthBytes) {
        const int32_t length = ReadLength(header_);
        if (auto checked = CheckFrameLength(length, max_frame_bytes_); !checked) {
          error_ = checked.error().message;
          return checked;
        }
        payload_left_ = static_cast<size_t>(length) - kMinFrameLength;
      }
      if (header_fill_ < kHeaderBytes) continue;
      header_fill_ = 0;
      current_.flags = header_[4];
      current_.tag = static_cast<uint16_t>((uint16_t{header_[5]} << 8) | header_[6]);
      if (payload_left_ == 0) {
        Complete(PayloadBytes());
        continue;
      }
      const uint8_t* at = bytes.data() + i;
      if (payload_left_ <= n - i) {
        // The whole payload is here: a view of the chunk, or one copy of its own.
        if (chunk) {
          Complete(PayloadBytes(chunk->bytes, at, payload_left_, kShareOfChunk));
        } else {
          auto own = std::make_shared_for_overwrite<uint8_t[]>(payload_left_);
          std::memcpy(own.get(), at, payload_left_);
          const uint8_t* data = own.get();
          Complete(PayloadBytes(std::move(own), data, payload_left_, payload_left_));
        }
        i += payload_left_;
        payload_left_ = 0;
        continue;
      }
      // Cut across reads: put together as it arrives. Memory is reserved for what
      // actually arrived (at least a small buffer): an announced length alone
      // buys no memory.
      assembly_.clear();
      assembly_.reserve(std::min(payload_left_, std::max<size_t>(64 * 1024, n - i)));
      in_payload_ = true;
      continue;
    }
    const size_t take = std::min(payload_left_, n - i);
    assembly_.insert(assembly_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
    i += take;
    payload_left_ -= take;
    if (payload_left_ == 0) {
      in_payload_ = false;
      Complete(PayloadBytes(std::move(assembly_)));
      assembly_ = {};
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
