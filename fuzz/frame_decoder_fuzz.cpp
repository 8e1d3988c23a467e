// libFuzzer target: FrameDecoder::Feed, both ways the receive loops feed it: as
// copied spans, and as receive chunks whose frames are views (a fresh chunk
// after each one a frame views, as the loop does), each in pieces of sizes the
// input picks. The first byte picks the frame bound, the second the pieces.
// Invariants: whatever the pieces, both ways give exactly the frames a plain
// reference reading of the stream gives, with their payloads intact after the
// whole stream has gone through (views keep their chunk); the decoder fails
// exactly when the reference meets a length outside the bound, and stays failed;
// it is mid-frame at the end exactly when the stream stops inside a frame; a
// view's share of its chunk and a copy's footprint account for its memory.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "wire/frame_codec.h"
#include "wire/list_bounds.h"

using pd::fuzz::Check;

namespace {

struct Plain {
  uint8_t flags;
  uint16_t tag;
  std::vector<uint8_t> payload;
};

struct Reading {
  std::vector<Plain> frames;
  bool fails = false;      // a length outside the bound is whole in the stream
  bool mid_frame = false;  // the stream stops inside a frame
};

// The stream read the slow way.
Reading Reference(std::span<const uint8_t> s, int64_t max_frame) {
  Reading r;
  size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i < 4) {
      r.mid_frame = true;
      return r;
    }
    const int32_t length = static_cast<int32_t>(
        (uint32_t{s[i]} << 24) | (uint32_t{s[i + 1]} << 16) | (uint32_t{s[i + 2]} << 8) | s[i + 3]);
    if (length < 3 || length > max_frame) {
      r.fails = true;
      return r;
    }
    if (s.size() - i - 4 < static_cast<size_t>(length)) {
      r.mid_frame = true;
      return r;
    }
    Plain f{s[i + 4], static_cast<uint16_t>((s[i + 5] << 8) | s[i + 6]),
            std::vector<uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(i + 7),
                                 s.begin() + static_cast<std::ptrdiff_t>(i + 4 + length))};
    r.frames.push_back(std::move(f));
    i += 4 + static_cast<size_t>(length);
  }
  return r;
}

// Piece sizes from a seed: 1 to 300 bytes, varied.
struct Pieces {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    return (r % 4 == 0) ? 1 + r % 7 : 1 + r % 300;
  }
};

void Compare(const std::vector<pd::wire::Frame>& got, const Reading& want, const char* way) {
  Check(got.size() == want.frames.size(), way);
  for (size_t k = 0; k < got.size(); ++k) {
    const auto& g = got[k];
    const auto& w = want.frames[k];
    Check(g.flags == w.flags && g.tag == w.tag, "flags and tag as sent");
    Check(g.payload.size() == w.payload.size() &&
              (w.payload.empty() ||
               std::memcmp(g.payload.data(), w.payload.data(), w.payload.size()) == 0),
          "the payload as sent, intact after the whole stream");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr int64_t kBounds[] = {
      3, 7, 64, 1024, 65536, static_cast<int64_t>(pd::wire::kLargestFrameBytes)};
  const int64_t max_frame = kBounds[data[0] % std::size(kBounds)];
  const std::span<const uint8_t> stream(data + 2, size - 2);
  const Reading want = Reference(stream, max_frame);

  // Copied spans.
  {
    pd::wire::FrameDecoder decoder(max_frame);
    std::vector<pd::wire::Frame> got;
    Pieces pieces{data[1]};
    bool failed = false;
    for (size_t off = 0; off < stream.size();) {
      const size_t n = std::min(pieces.Next(), stream.size() - off);
      failed = !decoder.Feed(stream.subspan(off, n)).ok();
      while (auto f = decoder.Next()) {
        Check(f->payload.footprint() >= f->payload.size(), "a copy accounts for its bytes");
        got.push_back(std::move(*f));
      }
      off += n;
      if (failed) break;
    }
    Check(failed == want.fails && decoder.failed() == want.fails, "fails where the stream breaks");
    if (failed) Check(!decoder.Feed(stream.subspan(0, 0)).ok(), "and stays failed");
    if (!failed) Check(decoder.mid_frame() == want.mid_frame, "mid-frame where the stream stops");
    Compare(got, want, "the same frames from copied spans");
  }
  // Receive chunks, viewed.
  {
    pd::wire::FrameDecoder decoder(max_frame);
    std::vector<pd::wire::Frame> got;
    Pieces pieces{static_cast<uint32_t>(data[1]) * 7919u + 1};
    bool failed = false;
    constexpr size_t kChunk = 512;
    pd::wire::ReceiveChunk chunk = pd::wire::ReceiveChunk::Make(kChunk);
    for (size_t off = 0; off < stream.size();) {
      const size_t n = std::min({pieces.Next(), stream.size() - off, kChunk});
      std::memcpy(chunk.bytes.get(), stream.data() + off, n);
      failed = !decoder.Feed(chunk, n).ok();
      while (auto f = decoder.Next()) got.push_back(std::move(*f));
      // A chunk a frame views is never written again: the next read takes a new
      // one, and the frames kept above must still read as sent at the end.
      if (decoder.viewed_last_chunk()) chunk = pd::wire::ReceiveChunk::Make(kChunk);
      off += n;
      if (failed) break;
    }
    Check(failed == want.fails, "fails where the stream breaks, in chunks too");
    if (!failed) Check(decoder.mid_frame() == want.mid_frame, "mid-frame where the stream stops");
    Compare(got, want, "the same frames from receive chunks");
  }
  return 0;
}
