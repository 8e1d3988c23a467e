// Where the secure store keeps its key when the desktop offers a keyring: the
// Secret Service of the user's session (GNOME Keyring, KWallet, KeePassXC),
// reached through libsecret. Kept there, the key is not in the data folder, so a
// copy of the folder does not give the remembered password back. An interface,
// so that tests hold the key in memory and a phone build uses its own keystore.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace pd::platform {

class KeyRing {
 public:
  virtual ~KeyRing() = default;
  // The key stored for the store in `folder` (an absolute path), or nullopt when
  // none is. A failure means the keyring cannot be used now (none running,
  // locked, refused).
  virtual Result<std::optional<std::string>> Lookup(const std::string& folder) = 0;
  // Stores (or replaces) the key of the store in `folder`.
  virtual Result<void> Store(const std::string& folder, const std::string& key) = 0;
};

// The session's Secret Service. nullptr when the session has no message bus
// (headless runs, CI): then nothing is tried, so no bus or keyring is ever
// started on the player's behalf. Each call blocks until the service answers; a
// locked keyring may ask the player to unlock it.
std::unique_ptr<KeyRing> MakeSecretServiceKeyRing();

}  // namespace pd::platform
