// The secrets and ids the store's rules handle, apart from any SQL: device ids,
// session tokens (kept only as digests), and argon2id password hashing with a
// bound on how many run at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::devserver::store {

// The password check of an account deletion stays good this long.
inline constexpr int64_t kDeleteConfirmWindowS = 600;
// Real ids are 32 hexadecimal characters; a client that cannot read one may send
// a short failure text instead.
inline constexpr size_t kMaxDeviceIdBytes = 128;
// Tokens longer than this are nobody's: refused before they are hashed.
inline constexpr size_t kMaxTokenBytes = 128;

// libsodium, which the hashes, tokens and seeds need; fails when it cannot start.
Result<void> InitialiseSodium();

// What the client sends for a device it could read: 32 lowercase hexadecimal
// characters (an MD5 digest).
bool IsDeviceDigest(std::string_view id);

// A fresh session token: 32 random bytes as 64 hexadecimal digits.
std::string NewSessionToken();
// Sessions are stored as a keyless BLAKE2b digest, so that a copy of the store
// does not hand out working tokens.
std::string TokenDigest(std::string_view token);

class PasswordHasher {
 public:
  // The interactive argon2id limits, or the minimum ones for tests and load runs
  // that create hundreds of accounts.
  explicit PasswordHasher(bool minimum_cost) : minimum_cost_(minimum_cost) {}
  Result<std::string> Hash(std::string_view password);
  // Counts as a check (checks()) whatever the outcome.
  bool Verify(const std::string& hash, std::string_view password);
  // Hashes verified so far (each costs ~85 ms at the interactive limits).
  uint64_t checks() const { return checks_.load(); }

 private:
  bool minimum_cost_;
  // Each hash takes 64 MiB at the interactive limits: a few at a time, however
  // many web threads ask at once.
  std::counting_semaphore<16> slots_{4};
  std::atomic<uint64_t> checks_{0};
};

}  // namespace pd::devserver::store
