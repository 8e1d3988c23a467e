// libFuzzer target: the secure store's loader. The first byte picks what the rest
// of the input becomes: the clear text of a store file sealed with the store's own
// key (so the entry reader sees it), the raw store file, or the raw key file. After
// any of them the store must still work: a secret set now reads back from a fresh
// store over the same folder.
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/secure_store.h"

namespace {

using pd::fuzz::Check;

const std::string& Key() {
  static const std::string key(crypto_secretbox_KEYBYTES, '\x5a');
  return key;
}

std::string Sealed(std::string_view clear) {
  std::string out = "PDS1";
  std::string nonce(crypto_secretbox_NONCEBYTES, '\x01');
  out += nonce;
  std::string box(clear.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                        reinterpret_cast<const unsigned char*>(nonce.data()),
                        reinterpret_cast<const unsigned char*>(Key().data()));
  return out + box;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(sodium_init() >= 0, "libsodium starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = pd::fuzz::AsText(data + 1, size - 1);
  const auto folder = pd::fuzz::ScratchFolder() / "secure";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto key_file = folder / "secure.key";
  const auto data_file = folder / "secure.dat";

  switch (data[0] % 3) {
    case 0:
      pd::fuzz::WriteFile(key_file, Key());
      pd::fuzz::WriteFile(data_file, Sealed(rest));
      break;
    case 1:
      pd::fuzz::WriteFile(key_file, Key());
      pd::fuzz::WriteFile(data_file, rest);
      break;
    default:
      pd::fuzz::WriteFile(key_file, rest);
      pd::fuzz::WriteFile(data_file, Sealed(std::string(4, '\0')));  // a store with no entries
      break;
  }
  std::filesystem::permissions(
      key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  {
    pd::platform::SecureStore store(folder);
    Check(store.Set("savedPassword", "fuzz-secret").ok(), "a loaded store can be written");
  }
  pd::platform::SecureStore reread(folder);
  Check(reread.Get("savedPassword") == "fuzz-secret", "a secret written after any load reads back");
  return 0;
}
