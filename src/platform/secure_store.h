// Protected storage for one secret text per key, encrypted at rest with libsodium;
// the store file never holds the clear text. Its key is kept in the desktop's
// keyring when one is running (KeyRing), so that a copy of the data folder alone
// gives nothing back; with none (headless, CI) it falls back, with one logged
// warning, to a key file beside the store readable only by the user (0600). A
// key file found while a keyring is running is moved into the keyring: the
// store's secrets stay readable and the file goes. A damaged or undecryptable
// store is set aside, logged (without the secret), and the store starts empty.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/file_seal.h"
#include "platform/key_ring.h"

namespace pd::platform {

class SecureStore {
 public:
  // `folder` holds "secure.dat" (and "secure.key" when the key is not in
  // `ring`). An empty path keeps secrets in memory only (tests). No ring: the
  // key file.
  explicit SecureStore(std::filesystem::path folder = {}, std::unique_ptr<KeyRing> ring = nullptr);
  ~SecureStore();

  std::optional<std::string> Get(const std::string& key) const;
  // Stores and writes at once. Fails (logged, the reason without the secret)
  // when the write failed; the secret is kept in memory either way.
  Result<void> Set(const std::string& key, const std::string& secret);
  // Removes the secret under `key` and writes at once: true when there was one,
  // false when there was none (nothing to write). Fails (logged) when the write
  // failed; the secret is gone from memory either way.
  Result<bool> Delete(const std::string& key);

  // The seal of the data folder's own files (file_seal.h), under a key derived
  // from this store's (made now when there is none yet). The kinds of file once
  // sealed are remembered here, as a secret like the others. Fails (logged by
  // the caller) for a store kept in memory or without a key; the files are then
  // written unsealed. The seal must not be opened with after this store goes.
  Result<std::shared_ptr<FileSeal>> MakeFileSeal();

 private:
  // Writes every secret, encrypted; logs a failure and returns it.
  Result<void> Persist();
  // Makes a key (in the keyring, or else the key file), or takes the one another
  // store over the same folder made first.
  Result<void> MakeOrReadKey();
  Result<void> MakeOrReadKeyFile();
  void Load();
  // The key from the file, or nullopt (a damaged file is set aside, logged).
  std::optional<std::string> ReadKeyFile();
  // Puts the key in use into the keyring and removes the key file.
  void MoveKeyIntoRing();
  // Stops using the keyring for this store, saying so once.
  void DropRing(const std::string& why);
  std::string RingFolder() const;

  std::filesystem::path folder_;
  std::unique_ptr<KeyRing> ring_;
  bool warned_no_ring_ = false;
  std::map<std::string, std::string> secrets_;
  std::string key_;  // raw key bytes
};

}  // namespace pd::platform
