// A rewarded advert's receipt: what the advert network signed when it granted a
// reward, as text both ends carry unchanged. The client takes it from its advert
// SDK, keeps it with the award (whose id it names) and adds it to the award's
// report; the back end checks the signature with the network's public key and
// credits the award only when the receipt names that award, that player and
// that kind.
//
//   pdr1|<award id>|<player id>|<audio or video>|<epoch seconds>|<signature>
//
// The signature (Ed25519, 64 bytes as 128 lowercase hexadecimal digits) is over
// everything before the last '|'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pd::wire {

inline constexpr size_t kMaxRewardReceiptBytes = 256;

struct RewardReceipt {
  std::string award;   // an award id (award_id.h)
  std::string player;  // decimal
  std::string kind;    // "audio" or "video"
  int64_t time = 0;    // when the network granted the reward, epoch seconds
  std::array<uint8_t, 64> signature{};
};

// What the network signs: the receipt's text before its signature.
std::string RewardReceiptPayload(std::string_view award, std::string_view player,
                                 std::string_view kind, int64_t time);
// The whole receipt, `payload` followed by its signature.
std::string FormatRewardReceipt(std::string_view payload, const std::array<uint8_t, 64>& signature);
// nullopt for text that is not a receipt in the form above (each field checked).
std::optional<RewardReceipt> ParseRewardReceipt(std::string_view text);

}  // namespace pd::wire
