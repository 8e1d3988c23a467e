// The key is kept as 64 lowercase hexadecimal digits (the Secret Service stores
// text) under the schema "net.prizedraw.SecureStoreKey", one item per data
// folder, told apart by the attribute "folder".
#include "platform/key_ring.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace pd::platform {

namespace {

const SecretSchema& Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "net.prizedraw.SecureStoreKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "folder";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;  // attributes[1] stays zero: the end of the list
  }();
  return schema;
}

std::string TakeMessage(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

std::string ToHex(const std::string& key) {
  std::string hex(key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()),
                 key.size());
  hex.pop_back();
  return hex;
}

class SecretServiceKeyRing final : public KeyRing {
 public:
  Result<std::optional<std::string>> Lookup(const std::string& folder) override {
    GError* error = nullptr;
    gchar* hex =
        secret_password_lookup_sync(&Schema(), nullptr, &error, "folder", folder.c_str(), nullptr);
    if (error) return Fail("the keyring cannot be read: " + TakeMessage(error));
    if (!hex) return std::optional<std::string>();
    std::string key(std::strlen(hex) / 2, '\0');
    size_t length = 0;
    int bad = sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex,
                             std::strlen(hex), nullptr, &length, nullptr);
    secret_password_free(hex);  // wipes the text
    if (bad != 0 || length != key.size()) {
      sodium_memzero(key.data(), key.size());
      return Fail("the keyring holds a damaged key");
    }
    return std::optional<std::string>(std::move(key));
  }

  Result<void> Store(const std::string& folder, const std::string& key) override {
    std::string hex = ToHex(key);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(&Schema(), SECRET_COLLECTION_DEFAULT,
                                             "prizedraw secure store key", hex.c_str(), nullptr,
                                             &error, "folder", folder.c_str(), nullptr);
    sodium_memzero(hex.data(), hex.size());
    if (error) return Fail("the keyring refused the key: " + TakeMessage(error));
    if (!ok) return Fail("the keyring refused the key");
    return Ok();
  }
};

// A session bus is there when its address is set or the session's runtime
// folder holds its socket (where GLib looks next).
bool SessionBusPresent() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && address[0])
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !runtime[0]) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::unique_ptr<KeyRing> MakeSecretServiceKeyRing() {
  if (!SessionBusPresent()) return nullptr;
  return std::make_unique<SecretServiceKeyRing>();
}

}  // namespace pd::platform
