// The advert network behind the rewarded adverts, as far as the back end plays
// it: it holds an Ed25519 key of its own (kept in a file, never built in), signs
// a receipt (wire/reward_receipt.h) for each reward its SDKs ask it for, and
// anyone holding its public key can check one. The game's back end credits an
// award that carries a receipt only when the receipt checks out.
//
//   auto network = AdvertNetworkKey::LoadOrMake(data / "advert-network.key");
//   std::string receipt = network->Sign("5f0c...", "42", "audio", now);
//   ReceiptCheck c = CheckReceipt(network->public_key(), receipt, "5f0c...", "42", "audio", now);
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::devserver::adnet {

using NetworkPublicKey = std::array<uint8_t, 32>;

// How long a receipt stays good for its award: a client kept offline reports
// its awards later, but not a stock of them gathered over weeks.
inline constexpr int64_t kReceiptMaxAgeS = 7 * 24 * 3600;
// How far ahead of the back end's clock a receipt's time may be.
inline constexpr int64_t kReceiptClockSkewS = 600;

class AdvertNetworkKey {
 public:
  // The key whose 32-byte seed `file` holds, or a new one written there (0600).
  static Result<AdvertNetworkKey> LoadOrMake(const std::filesystem::path& file);
  // A key of this object's life only (tests).
  static Result<AdvertNetworkKey> Random();

  // The receipt of a reward granted at `time` (epoch seconds).
  std::string Sign(std::string_view award, std::string_view player, std::string_view kind,
                   int64_t time) const;
  const NetworkPublicKey& public_key() const { return public_key_; }

 private:
  AdvertNetworkKey() = default;
  std::array<uint8_t, 64> secret_key_{};
  NetworkPublicKey public_key_{};
};

enum class ReceiptCheck {
  kValid,
  kMalformed,    // not a receipt
  kForged,       // the signature is not the network's over what it says
  kOtherAward,   // signed, but for another award
  kOtherPlayer,  // or another player
  kOtherKind,    // or another kind of advert
  kStale,        // older than kReceiptMaxAgeS, or from the future
};
std::string_view ReceiptCheckText(ReceiptCheck check);

// Whether `receipt` is the network's for that award, player and kind, and of
// the last kReceiptMaxAgeS at `now`.
ReceiptCheck CheckReceipt(const NetworkPublicKey& key, std::string_view receipt,
                          std::string_view award, std::string_view player, std::string_view kind,
                          int64_t now);

}  // namespace pd::devserver::adnet
