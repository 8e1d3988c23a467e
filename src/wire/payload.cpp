#include "wire/payload.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/utf8.h"

namespace pd::wire {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void PutBe32(std::vector<uint8_t>& out, uint32_t u) {
  out.push_back(static_cast<uint8_t>(u >> 24));
  out.push_back(static_cast<uint8_t>(u >> 16));
  out.push_back(static_cast<uint8_t>(u >> 8));
  out.push_back(static_cast<uint8_t>(u));
}

uint32_t GetBe32(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void PutUnit(std::vector<uint8_t>& out, char16_t u) {
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

// Decodes one code point at `i`; malformed sequences yield U+FFFD and advance by one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

}  // namespace

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8) {
  std::vector<uint8_t> out;
  out.reserve(utf8.size() * 2);
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t c = NextCodePoint(utf8, i);
    if (c < 0x10000) {
      PutUnit(out, static_cast<char16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      PutUnit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
      PutUnit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

namespace {

char16_t UnitAt(const uint8_t* b, size_t k) {
  return static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8));
}

// The ASCII narrowing, in the widths this processor may have: a portable loop
// (what every other machine runs, and what the fuzz targets check the others
// against), SSE2 (every x86-64) and AVX2 (chosen at run time when the processor
// has it). Each `Run(in, units, out)` narrows the run of ASCII code units at the
// start of `in` into `out`, one byte a unit, and returns the number narrowed (it
// stops before the first other unit; bytes after that may have been written too).
struct ScalarNarrow {
  using Rest = ScalarNarrow;  // what narrows the rest of a text that is not all ASCII
  static size_t Run(const uint8_t* in, size_t units, char* out) {
    size_t k = 0;
    for (; k < units; ++k) {
      const char16_t u = UnitAt(in, k);
      if (u >= 0x80) break;
      out[k] = static_cast<char>(u);
    }
    return k;
  }
};

#if defined(__SSE2__)
// Sixteen code units at `in` narrowed to `out`; true when all were ASCII. The
// bytes are stored either way: a caller that gets false writes them again.
// One sign-bit test covers every other unit: a unit of 0x80-0xFF keeps its bit 7
// in the packed byte, one of 0x100-0x7FFF saturates to 0xFF, one of 0x8000 and up
// has bit 15 set in the input.
inline bool NarrowBlock16(const uint8_t* in, char* out) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i packed = _mm_packus_epi16(a, b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return _mm_movemask_epi8(_mm_or_si128(packed, _mm_or_si128(a, b))) == 0;
}

// The same for eight units.
inline bool NarrowBlock8(const uint8_t* in, char* out) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i packed = _mm_packus_epi16(a, a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  return _mm_movemask_epi8(_mm_or_si128(packed, a)) == 0;
}

// Texts on this link are nearly all ASCII: a text of eight units or more goes
// in blocks, the last block overlapping the one before it rather than finishing
// unit by unit.
struct Sse2Narrow {
  using Rest = Sse2Narrow;
  static size_t Run(const uint8_t* in, size_t units, char* out) {
    size_t k = 0;
    if (units >= 16) {
      // Two blocks a step: one test and branch per 32 units.
      while (k + 32 <= units) {
        const bool first = NarrowBlock16(in + 2 * k, out + k);
        const bool second = NarrowBlock16(in + 2 * k + 32, out + k + 16);
        if (!(first & second)) break;
        k += 32;
      }
      while (k + 16 <= units && NarrowBlock16(in + 2 * k, out + k)) k += 16;
      if (k + 16 > units && (k == units || NarrowBlock16(in + 2 * (units - 16), out + units - 16)))
        return units;
    } else if (units >= 8) {
      if (NarrowBlock8(in, out)) {
        k = 8;
        if (NarrowBlock8(in + 2 * (units - 8), out + units - 8)) return units;
      }
    }
    return k + ScalarNarrow::Run(in + 2 * k, units - k, out + k);
  }
};
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PD_WIRE_AVX2 1
// Thirty-two units a step: two 256-bit loads packed to bytes (the pack works
// per 128-bit lane, so the quarters are put back in order), the ASCII test
// folded over the whole text and taken once. A text with other units goes
// through the SSE2 path, which finds where its ASCII run ends.
struct Avx2Narrow {
  using Rest = Sse2Narrow;
  __attribute__((target("avx2"), always_inline)) static inline void Block(const uint8_t* in,
                                                                          char* out,
                                                                          __m256i& seen) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
  }
  __attribute__((target("avx2"))) static inline size_t Run(const uint8_t* in, size_t units,
                                                           char* out) {
    if (units < 32) return Sse2Narrow::Run(in, units, out);
    __m256i seen = _mm256_setzero_si256();
    // Blocks from the start while more than one is left, then the block that
    // ends with the text (overlapping the one before it unless the text is a
    // whole number of blocks: the bytes it writes again are the same).
    Block(in, out, seen);
    for (size_t k = 32; k + 32 < units; k += 32) Block(in + 2 * k, out + k, seen);
    Block(in + 2 * (units - 32), out + units - 32, seen);
    // Every unit below 0x80: no bit of 0xFF80 set in any of them.
    if (_mm256_testz_si256(seen, _mm256_set1_epi16(static_cast<short>(0xFF80)))) return units;
    return Sse2Narrow::Run(in, units, out);
  }
};

#endif

#if defined(__SSE2__)
using DefaultNarrow = Sse2Narrow;
#else
using DefaultNarrow = ScalarNarrow;
#endif

inline size_t NarrowAscii(const uint8_t* in, size_t units, char* out) {
  return DefaultNarrow::Run(in, units, out);
}

// Writes the UTF-8 form of `units` code units at `in` to `out`, which has room for
// 3 bytes a unit (the most any unit needs; a surrogate pair needs 4 for 2 units).
// Unpaired surrogates become U+FFFD. Returns the bytes written.
template <class Narrow = DefaultNarrow>
size_t NarrowUtf16Le(const uint8_t* in, size_t units, char* out, size_t done_units = 0,
                     size_t done_bytes = 0) {
  size_t k = done_units;
  size_t o = done_bytes;
  while (k < units) {
    const size_t run = Narrow::Run(in + 2 * k, units - k, out + o);
    k += run;
    o += run;
    if (k == units) break;
    char32_t c = UnitAt(in, k);
    ++k;
    if (c >= 0xD800 && c <= 0xDBFF && k < units) {
      const char16_t lo = UnitAt(in, k);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{lo} - 0xDC00);
        ++k;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    o += EncodeUtf8(c, out + o);
  }
  return o;
}

// The text buffer of ReadTextListUsing made larger: at least `needed` bytes,
// keeping the first `keep`; returns the new capacity. Out of line and with the
// capacity returned, not referred to: it is rare, and the loop keeps its state
// in registers.
[[gnu::noinline]] size_t GrowText(std::unique_ptr<char[]>& text, size_t capacity, size_t needed,
                                  size_t keep) {
  const size_t bigger = std::max(needed, capacity * 2);
  auto moved = std::make_unique_for_overwrite<char[]>(bigger);
  std::memcpy(moved.get(), text.get(), keep);
  text = std::move(moved);
  return bigger;
}

// A string array from `bytes` at `pos` into one buffer (see ReadTextList), each
// text narrowed by `Narrow`; `pos` moves past it only when the whole array reads.
template <class Narrow>
[[gnu::always_inline]] inline std::optional<TextList> ReadTextListUsing(
    std::span<const uint8_t> bytes, size_t& pos) {
  const size_t remaining = bytes.size() - pos;
  if (remaining < 4) return std::nullopt;
  const uint32_t raw_count = GetBe32(bytes.data() + pos);
  // Every element needs at least its 4-byte count: a larger count cannot be honest,
  // and checking it first keeps a hostile count from reserving memory.
  if (raw_count > static_cast<uint32_t>(INT32_MAX) || raw_count > (remaining - 4) / 4) {
    return std::nullopt;
  }
  const auto n = static_cast<size_t>(raw_count);
  // One buffer with room for the text as if it were all ASCII (one byte a unit),
  // which it nearly always is; other text grows it as it needs. The loop works on
  // local copies: it runs once per record, the receiving side's busiest loop.
  size_t capacity = std::max<size_t>((remaining - 4 - 4 * n) / 2, 1);
  auto text = std::make_unique_for_overwrite<char[]>(capacity);
  char* out = text.get();
  size_t used = 0;
  std::vector<size_t> ends(n);
  size_t* ends_at = ends.data();
  const uint8_t* p = bytes.data() + pos + 4;
  const uint8_t* const end = bytes.data() + bytes.size();
  size_t k = 0;
  // While every text is ASCII each takes a byte a unit, which the buffer has
  // room for unless the array announced more texts than it holds: the loop
  // that nearly every message runs to its end.
  for (; k < n; ++k) {
    if (end - p < 4) return std::nullopt;
    const uint32_t size = GetBe32(p);
    // An odd count, or one past the end (a negative one is too), is refused.
    if ((size % 2) != 0 || size > static_cast<size_t>(end - p) - 4) return std::nullopt;
    const size_t units = size / 2;
    if (used + units > capacity || Narrow::Run(p + 4, units, out + used) != units) break;
    used += units;
    ends_at[k] = used;
    p += 4 + size;
  }
  // From the first text that is not all ASCII on: room checked, other units
  // written as UTF-8.
  for (; k < n; ++k) {
    if (end - p < 4) return std::nullopt;
    const uint32_t size = GetBe32(p);
    p += 4;
    if ((size % 2) != 0 || size > static_cast<size_t>(end - p)) return std::nullopt;
    const size_t units = size / 2;
    if (used + units > capacity) {
      capacity = GrowText(text, capacity, used + units, used);
      out = text.get();
    }
    size_t written = Narrow::Run(p, units, out + used);
    if (written < units) {
      if (used + 3 * units > capacity) {
        capacity = GrowText(text, capacity, used + 3 * units, used + written);
        out = text.get();
      }
      written = NarrowUtf16Le<typename Narrow::Rest>(p, units, out + used, written, written);
    }
    used += written;
    ends_at[k] = used;
    p += size;
  }
  pos = static_cast<size_t>(p - bytes.data());
  return TextList::Adopt(std::move(text), capacity, used, std::move(ends));
}

std::optional<TextList> ReadTextListScalar(std::span<const uint8_t> bytes, size_t& pos) {
  return ReadTextListUsing<ScalarNarrow>(bytes, pos);
}
#if defined(__SSE2__)
std::optional<TextList> ReadTextListSse2(std::span<const uint8_t> bytes, size_t& pos) {
  return ReadTextListUsing<Sse2Narrow>(bytes, pos);
}
#endif
#if defined(PD_WIRE_AVX2)
__attribute__((target("avx2"))) std::optional<TextList> ReadTextListAvx2(
    std::span<const uint8_t> bytes, size_t& pos) {
  return ReadTextListUsing<Avx2Narrow>(bytes, pos);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

using ReadTextListFn = std::optional<TextList> (*)(std::span<const uint8_t>, size_t&);

ReadTextListFn FastestTextPath() {
#if defined(PD_WIRE_AVX2)
  if (HasAvx2()) return &ReadTextListAvx2;
#endif
#if defined(__SSE2__)
  return &ReadTextListSse2;
#else
  return &ReadTextListScalar;
#endif
}

// Chosen once, when the library loads.
const ReadTextListFn kFastestTextPath = FastestTextPath();

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> b) {
  const size_t units = b.size() / 2;
  std::string out(units, '\0');
  const size_t ascii = NarrowAscii(b.data(), units, out.data());
  if (ascii == units) return out;
  out.resize(3 * units);
  out.resize(NarrowUtf16Le(b.data(), units, out.data(), ascii, ascii));
  return out;
}

// ---- Writer -----------------------------------------------------------------

PayloadWriter& PayloadWriter::WriteInt32(int32_t v) {
  PutBe32(bytes_, static_cast<uint32_t>(v));
  return *this;
}

PayloadWriter& PayloadWriter::WriteUInt16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v));
  return *this;
}

PayloadWriter& PayloadWriter::WriteDouble(double v) {
  const auto u = std::bit_cast<uint64_t>(v);
  PutBe32(bytes_, static_cast<uint32_t>(u >> 32));
  PutBe32(bytes_, static_cast<uint32_t>(u));
  return *this;
}

PayloadWriter& PayloadWriter::WriteString(std::string_view utf8) {
  // Fast path for ASCII, by far the common case on this link.
  bool ascii = true;
  for (char ch : utf8) {
    if (static_cast<uint8_t>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    PutBe32(bytes_, static_cast<uint32_t>(utf8.size() * 2));
    const size_t at = bytes_.size();
    bytes_.resize(at + utf8.size() * 2);
    for (size_t k = 0; k < utf8.size(); ++k) {
      bytes_[at + 2 * k] = static_cast<uint8_t>(utf8[k]);
      bytes_[at + 2 * k + 1] = 0;
    }
    return *this;
  }
  const auto units = Utf8ToUtf16Le(utf8);
  PutBe32(bytes_, static_cast<uint32_t>(units.size()));
  bytes_.insert(bytes_.end(), units.begin(), units.end());
  return *this;
}

PayloadWriter& PayloadWriter::WriteStringArray(std::span<const std::string> items) {
  WriteInt32(static_cast<int32_t>(items.size()));
  for (const auto& s : items) WriteString(s);
  return *this;
}

// ---- Reader -----------------------------------------------------------------

std::optional<int32_t> PayloadReader::ReadInt32() {
  if (remaining() < 4) return std::nullopt;
  const uint32_t u = GetBe32(bytes_.data() + pos_);
  pos_ += 4;
  return static_cast<int32_t>(u);
}

std::optional<uint16_t> PayloadReader::ReadUInt16() {
  if (remaining() < 2) return std::nullopt;
  const auto v = static_cast<uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::optional<double> PayloadReader::ReadDouble() {
  if (remaining() < 8) return std::nullopt;
  const uint64_t u =
      (uint64_t{GetBe32(bytes_.data() + pos_)} << 32) | GetBe32(bytes_.data() + pos_ + 4);
  pos_ += 8;
  return std::bit_cast<double>(u);
}

std::optional<std::span<const uint8_t>> PayloadReader::NextStringBytes() {
  const size_t start = pos_;
  auto count = ReadInt32();
  if (!count || *count < 0 || (*count % 2) != 0 || static_cast<size_t>(*count) > remaining()) {
    pos_ = start;
    return std::nullopt;
  }
  auto bytes = bytes_.subspan(pos_, static_cast<size_t>(*count));
  pos_ += bytes.size();
  return bytes;
}

std::optional<std::string> PayloadReader::ReadString() {
  auto bytes = NextStringBytes();
  if (!bytes) return std::nullopt;
  return Utf16LeToUtf8(*bytes);
}

std::optional<TextList> PayloadReader::ReadTextList() {
  return kFastestTextPath(bytes_, pos_);
}

std::optional<TextList> PayloadReader::ReadTextList(TextPath path) {
  switch (path) {
    case TextPath::kFastest:
      return kFastestTextPath(bytes_, pos_);
    case TextPath::kScalar:
      return ReadTextListScalar(bytes_, pos_);
    case TextPath::kSse2:
#if defined(__SSE2__)
      return ReadTextListSse2(bytes_, pos_);
#else
      break;
#endif
    case TextPath::kAvx2:
#if defined(PD_WIRE_AVX2)
      if (HasAvx2()) return ReadTextListAvx2(bytes_, pos_);
#endif
      break;
  }
  return std::nullopt;
}

bool TextPathAvailable(TextPath path) {
  switch (path) {
    case TextPath::kFastest:
    case TextPath::kScalar:
      return true;
    case TextPath::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case TextPath::kAvx2:
#if defined(PD_WIRE_AVX2)
      return HasAvx2();
#else
      return false;
#endif
  }
  return false;
}

std::optional<std::vector<std::string>> PayloadReader::ReadStringArray() {
  auto list = ReadTextList();
  if (!list) return std::nullopt;
  return list->ToVector();
}

}  // namespace pd::wire
