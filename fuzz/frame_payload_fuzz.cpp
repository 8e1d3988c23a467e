// libFuzzer target: the frame decoder over an arbitrary byte stream (fed in
// chunks of a size the input picks), and the payload reader over every decoded
// payload and over the raw input, in each layout that the handlers and the
// records read; a string array is read by every narrowing this processor has,
// each of which must read it as the portable one does. Any crash, leak, hang or
// failed invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/records.h"

namespace {

constexpr int64_t kMaxFrame = 64 * 1024;

void Check(bool ok) {
  if (!ok) std::abort();
}

void ReadEveryLayout(std::span<const uint8_t> payload) {
  using pd::wire::PayloadReader;
  {
    // The player-data layout: int32, string, then twelve int32.
    PayloadReader r(payload);
    if (r.ReadInt32() && r.ReadString()) {
      for (int i = 0; i < 12 && r.ReadInt32(); ++i) {
      }
    }
    Check(r.position() <= payload.size());
  }
  {
    PayloadReader r(payload);
    const size_t before = r.remaining();
    if (auto arr = r.ReadStringArray()) {
      Check(arr->size() * 4 + 4 <= before);
    } else {
      Check(r.position() == 0);  // a failed read consumes nothing
    }
  }
  {
    using pd::wire::TextPath;
    PayloadReader portable(payload);
    const auto expected = portable.ReadTextList(TextPath::kScalar);
    for (TextPath path : {TextPath::kFastest, TextPath::kSse2, TextPath::kAvx2}) {
      if (!pd::wire::TextPathAvailable(path)) continue;
      PayloadReader r(payload);
      const auto got = r.ReadTextList(path);
      Check(got.has_value() == expected.has_value());
      Check(!got || *got == *expected);
      Check(r.position() == portable.position());
    }
  }
  {
    PayloadReader r(payload);
    if (auto s = r.ReadString()) Check(r.position() >= 4);
    r.ReadDouble();
    r.ReadUInt16();
  }
  {
    PayloadReader r(payload);
    pd::wire::PlayerTransmiter p;
    p.Deserialize(r);
    PayloadReader r2(payload);
    pd::wire::BattleTransmitter b;
    b.Deserialize(r2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = data[0] % 32 + 1;
  std::span<const uint8_t> stream(data + 1, size - 1);

  pd::wire::FrameDecoder decoder(kMaxFrame);
  size_t frames = 0;
  for (size_t off = 0; off < stream.size(); off += chunk) {
    const size_t n = std::min(chunk, stream.size() - off);
    if (!decoder.Feed(stream.subspan(off, n))) {
      Check(decoder.failed());
      break;
    }
    while (auto f = decoder.Next()) {
      ++frames;
      Check(f->payload.size() + 3 <= static_cast<size_t>(kMaxFrame));
      // Re-encoding a decoded frame takes as many bytes as it came in.
      auto again = pd::wire::EncodeFrame(f->flags, f->tag, f->payload);
      Check(again.size() == f->payload.size() + 7);
      ReadEveryLayout(f->payload);
    }
  }
  Check(frames * 7 <= stream.size());
  ReadEveryLayout(stream);
  return 0;
}
