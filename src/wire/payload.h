// The payload writer and reader of game-server messages. Fields carry no names or
// types: both ends agree on the order per tag. Encodings, all big-endian:
// int32 (two's complement), double (IEEE 754 binary64 bits), uint16; a string is
// an int32 byte count followed by UTF-16 little-endian code units; a string array
// is an int32 element count followed by the strings. Texts are UTF-8 on our side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace pd::wire {

// How the reader narrows a string array's UTF-16 to UTF-8: the fastest way this
// processor has (AVX2 where it has it, SSE2 on every other x86-64), or one named.
enum class TextPath { kFastest, kScalar, kSse2, kAvx2 };
bool TextPathAvailable(TextPath path);

class PayloadWriter {
 public:
  PayloadWriter& WriteInt32(int32_t v);
  PayloadWriter& WriteUInt16(uint16_t v);
  PayloadWriter& WriteDouble(double v);
  // Invalid UTF-8 is written as U+FFFD rather than dropped, so counts stay honest.
  PayloadWriter& WriteString(std::string_view utf8);
  PayloadWriter& WriteStringArray(std::span<const std::string> items);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }
  void Clear() { bytes_.clear(); }
  void Reserve(size_t n) { bytes_.reserve(n); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads fields in order. A read that would pass the end, a string whose byte
// count is negative, odd or larger than what remains, and an array whose count
// could not fit in what remains, all fail: they return nullopt and leave the
// position where it was. Valid only while the viewed bytes live.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::optional<int32_t> ReadInt32();
  std::optional<uint16_t> ReadUInt16();
  std::optional<double> ReadDouble();
  // Unpaired surrogates become U+FFFD.
  std::optional<std::string> ReadString();
  // A string array into one buffer (no allocation per element): what the
  // receiving side keeps. ReadStringArray gives the same elements as strings.
  std::optional<TextList> ReadTextList();
  // The same with the texts narrowed one named way (tests and fuzz targets check
  // that every way gives the same): nullopt too when this processor has no such
  // way (TextPathAvailable).
  std::optional<TextList> ReadTextList(TextPath path);
  std::optional<std::vector<std::string>> ReadStringArray();

  size_t remaining() const { return bytes_.size() - pos_; }
  size_t position() const { return pos_; }

 private:
  // The UTF-16 bytes of the next string field, or nullopt (position kept).
  std::optional<std::span<const uint8_t>> NextStringBytes();

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// UTF-8 <-> UTF-16LE byte conversions used by the string fields.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::span<const uint8_t> utf16le);

}  // namespace pd::wire
