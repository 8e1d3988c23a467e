// Protected storage for one secret text per key, encrypted at rest with libsodium.
// The key lives in its own file readable only by the user (mode 0600); the store
// file never holds the clear text. A damaged or undecryptable store is set aside,
// logged (without the secret), and the store starts empty.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace pd {

class SecureStore {
 public:
  // `folder` holds "secure.key" and "secure.dat". An empty path keeps secrets in
  // memory only (tests).
  explicit SecureStore(std::filesystem::path folder = {});
  ~SecureStore();

  std::optional<std::string> Get(const std::string& key) const;
  // Stores and writes at once. Returns false (and logs) when the write failed.
  bool Set(const std::string& key, const std::string& secret);
  bool Delete(const std::string& key);

 private:
  bool Persist();
  // Makes the key file, or takes the one another store made first.
  Result<void> MakeOrReadKey();
  void Load();
  std::filesystem::path folder_;
  std::map<std::string, std::string> secrets_;
  std::string key_;  // raw key bytes
};

}  // namespace pd
