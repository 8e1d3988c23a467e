/*
 * Builds the receipt text in two stages, payload then signature, and takes it apart again. Parsing
 * checks the form alone; it does not verify the signature.
 */
#include "wire/reward_receipt.h"

#include <charconv>
#include <vector>

#include "wire/award_id.h"

namespace pd::wire {
namespace {

constexpr std::string_view kVersion = "pdr1";

// Keeps empty pieces, so n bars give n + 1 views: "a||b" yields "a", "" and "b". The views point
// into `text`.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t bar = text.find('|');
    out.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

bool IsDigits(std::string_view s, size_t most) {
  return !s.empty() && s.size() <= most &&
         s.find_first_not_of("0123456789") == std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// No field may contain a bar, because the parser counts exactly six pieces.
std::string RewardReceiptPayload(std::string_view award, std::string_view player,
                                 std::string_view kind, int64_t time) {
  std::string out(kVersion);
  out.append("|").append(award).append("|").append(player).append("|").append(kind);
  out.append("|").append(std::to_string(time));
  return out;
}

std::string FormatRewardReceipt(std::string_view payload,
                                const std::array<uint8_t, 64>& signature) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(payload);
  out += '|';
  for (uint8_t b : signature) {
    // High half first: 0xA7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<RewardReceipt> ParseRewardReceipt(std::string_view text) {
  if (text.size() > kMaxRewardReceiptBytes) return std::nullopt;
  const std::vector<std::string_view> f = Split(text);
  if (f.size() != 6 || f[0] != kVersion) return std::nullopt;
  RewardReceipt r;
  // The 128-character check keeps the signature loop's indexing in range, its last index being 2 *
  // 63 + 1 = 127.
  if (!IsAwardId(f[1]) || !IsDigits(f[2], 19) || (f[3] != "audio" && f[3] != "video") ||
      !IsDigits(f[4], 18) || f[5].size() != 128)
    return std::nullopt;
  r.award = f[1];
  r.player = f[2];
  r.kind = f[3];
  // The result needs no check: at most 18 digits were let through, and 999999999999999999 fits an
  // int64_t.
  std::from_chars(f[4].data(), f[4].data() + f[4].size(), r.time);
  for (size_t i = 0; i < 64; ++i) {
    const int hi = HexValue(f[5][2 * i]), lo = HexValue(f[5][2 * i + 1]);
    // Uppercase digits are refused too, so a signature has one spelling.
    if (hi < 0 || lo < 0) return std::nullopt;
    r.signature[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return r;
}

}  // namespace pd::wire
