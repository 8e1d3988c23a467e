#include "devserver/adnet/advert_network.h"

#include <sodium.h>

#include "devserver/common/key_file.h"
#include "wire/reward_receipt.h"

namespace pd::devserver::adnet {
namespace {

// The pair that a 32-byte seed gives.
void KeysFromSeed(const common::SecretBytes& seed, std::array<uint8_t, 64>& secret,
                  NetworkPublicKey& public_key) {
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
}

}  // namespace

Result<AdvertNetworkKey> AdvertNetworkKey::LoadOrMake(const std::filesystem::path& file) {
  if (sodium_init() < 0) return Fail("advert network key: libsodium cannot start");
  PD_TRY_ASSIGN(common::SecretBytes seed, common::LoadOrMakeKeyFile(file, "advert network key"));
  AdvertNetworkKey key;
  KeysFromSeed(seed, key.secret_key_, key.public_key_);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

Result<AdvertNetworkKey> AdvertNetworkKey::Random() {
  if (sodium_init() < 0) return Fail("advert network key: libsodium cannot start");
  AdvertNetworkKey key;
  crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
  return key;
}

std::string AdvertNetworkKey::Sign(std::string_view award, std::string_view player,
                                   std::string_view kind, int64_t time) const {
  const std::string payload = wire::RewardReceiptPayload(award, player, kind, time);
  std::array<uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       secret_key_.data());
  return wire::FormatRewardReceipt(payload, signature);
}

std::string_view ReceiptCheckText(ReceiptCheck check) {
  switch (check) {
    case ReceiptCheck::kValid:
      return "valid";
    case ReceiptCheck::kMalformed:
      return "not a receipt";
    case ReceiptCheck::kForged:
      return "not signed by the advert network";
    case ReceiptCheck::kOtherAward:
      return "signed for another award";
    case ReceiptCheck::kOtherPlayer:
      return "signed for another player";
    case ReceiptCheck::kOtherKind:
      return "signed for another kind of advert";
    case ReceiptCheck::kStale:
      return "too old, or from the future";
  }
  return "unknown";
}

ReceiptCheck CheckReceipt(const NetworkPublicKey& key, std::string_view receipt,
                          std::string_view award, std::string_view player, std::string_view kind,
                          int64_t now) {
  std::optional<wire::RewardReceipt> r = wire::ParseRewardReceipt(receipt);
  if (!r) return ReceiptCheck::kMalformed;
  // The signature first: what an unsigned receipt says means nothing.
  const std::string payload = wire::RewardReceiptPayload(r->award, r->player, r->kind, r->time);
  if (crypto_sign_verify_detached(r->signature.data(),
                                  reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size(), key.data()) != 0)
    return ReceiptCheck::kForged;
  if (r->award != award) return ReceiptCheck::kOtherAward;
  if (r->player != player) return ReceiptCheck::kOtherPlayer;
  if (r->kind != kind) return ReceiptCheck::kOtherKind;
  if (r->time > now + kReceiptClockSkewS || r->time < now - kReceiptMaxAgeS)
    return ReceiptCheck::kStale;
  return ReceiptCheck::kValid;
}

}  // namespace pd::devserver::adnet
