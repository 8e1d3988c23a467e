// Files: "secure.key" (when the key is not in the keyring) holds 32 random key
// bytes (mode 0600); "secure.dat" holds
// "PDS1", a random nonce and the crypto_secretbox of the serialized map:
//   u32 count, then per entry u32 key length, key, u32 secret length, secret
// (little endian). A fresh nonce is drawn for every write.
#include "platform/secure_store.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "platform/file_util.h"

namespace pd::platform {

namespace {

// A plain array without a terminating NUL, so sizeof gives exactly the 4 bytes that are written
// and compared.
constexpr char kMagic[4] = {'P', 'D', 'S', '1'};
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kMaxEntries = 1024;
// The secret that lists the kinds of file sealed so far, one a line.
constexpr const char* kSealedKinds = "sealed_files";

// sodium_init returns 0 on the first success, 1 when already initialised and -1 on failure, hence
// >= 0. The static keeps the first outcome for the rest of the run.
bool SodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Appends the lowest byte first, whatever the machine's byte order: 258 is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool GetU32(std::string_view& in, uint32_t* v) {
  if (in.size() < 4) return false;
  *v = 0;
  // The step through unsigned char prevents sign extension: a byte 0xff in a signed char would
  // otherwise widen to 0xffffffff and set the higher bytes too.
  for (int i = 0; i < 4; ++i)
    *v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// Reads a length and then that many bytes, checking the length against what remains before
// copying. After a failure `in` may already be past the length, so the caller must give up on the
// input.
bool GetBytes(std::string_view& in, std::string* out) {
  uint32_t n = 0;
  if (!GetU32(in, &n) || in.size() < n) return false;
  out->assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// Clears a buffer that held clear text before it is released.
void Wipe(std::string& s) {
  // sodium_memzero is used because a compiler may drop an ordinary memset on a buffer that is not
  // read again.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// Writes the layout that Deserialize reads. One entry "a" with secret "xyz" takes 4 + 4 + 1 + 4 +
// 3 = 16 bytes; an empty map takes 4. The result is clear text, which the caller must wipe.
std::string Serialize(const std::map<std::string, std::string>& secrets) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(secrets.size()));
  for (const auto& [k, v] : secrets) {
    PutU32(out, static_cast<uint32_t>(k.size()));
    out += k;
    PutU32(out, static_cast<uint32_t>(v.size()));
    out += v;
  }
  return out;
}

// Accepts only input that is used up exactly: a short entry or leftover bytes reject the whole
// map, and the secrets read so far are wiped first. A count of 0 with nothing after it is a valid
// empty map.
std::optional<std::map<std::string, std::string>> Deserialize(std::string_view in) {
  uint32_t count = 0;
  if (!GetU32(in, &count) || count > kMaxEntries) return std::nullopt;
  std::map<std::string, std::string> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string k, v;
    if (!GetBytes(in, &k) || !GetBytes(in, &v)) {
      Wipe(v);
      for (auto& [key, secret] : out) Wipe(secret);
      return std::nullopt;
    }
    out[std::move(k)] = std::move(v);
  }
  if (!in.empty()) {
    for (auto& [key, secret] : out) Wipe(secret);
    return std::nullopt;
  }
  return out;
}

}  // namespace

// An empty `folder` makes a store that lives in memory only: nothing is loaded here, and Persist
// succeeds without writing.
SecureStore::SecureStore(std::filesystem::path folder, std::unique_ptr<KeyRing> ring)
    : folder_(std::move(folder)), ring_(std::move(ring)) {
  if (!SodiumReady()) spdlog::error("secure store: libsodium could not start");
  if (!folder_.empty()) Load();
}

SecureStore::~SecureStore() {
  for (auto& [k, v] : secrets_) Wipe(v);
  Wipe(key_);
}

std::optional<std::string> SecureStore::Get(const std::string& key) const {
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

// Wipes the old secret before assigning, since the assignment may release its buffer with the text
// still in it. If writing fails, the error is returned but the new secret stays in memory.
Result<void> SecureStore::Set(const std::string& key, const std::string& secret) {
  auto it = secrets_.find(key);
  if (it != secrets_.end()) Wipe(it->second);
  secrets_[key] = secret;
  return Persist();
}

// Returns false without writing when the key is absent. On a write error the entry is already gone
// from memory.
Result<bool> SecureStore::Delete(const std::string& key) {
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return false;
  Wipe(it->second);
  secrets_.erase(it);
  PD_TRY(Persist());
  return true;
}

// The folder's path names the key in the keyring, so it is made absolute and canonical: a relative
// path and a full path to one folder must find the same key. If that fails, the path is used as
// given.
std::string SecureStore::RingFolder() const {
  std::error_code ec;
  std::filesystem::path absolute =
      std::filesystem::weakly_canonical(std::filesystem::absolute(folder_, ec), ec);
  return ec ? folder_.string() : absolute.string();
}

// Gives up the keyring for the life of this store: with ring_ empty, later steps take the key file
// path. Only the first call warns.
void SecureStore::DropRing(const std::string& why) {
  ring_.reset();
  if (warned_no_ring_) return;
  warned_no_ring_ = true;
  spdlog::warn("secure store: {}; its key is kept in the key file {} (readable by this user only)",
               why, (folder_ / "secure.key").string());
}

// Returns the key only when the file has exactly kKeyBytes bytes. A missing file gives nullopt
// silently, an unreadable one is logged and left in place, and one of another size is wiped from
// memory and set aside.
std::optional<std::string> SecureStore::ReadKeyFile() {
  const auto key_file = folder_ / "secure.key";
  auto key = ReadWholeFile(key_file);
  if (key.ok() && key.value() && key.value()->size() == kKeyBytes) {
    // The key must stay the user's alone; narrow wider permissions found on disk.
    struct stat st {};
    // The mask 077 covers the group and other bits: 0644 leaves 044 and is narrowed, 0600 leaves
    // 0.
    if (::stat(key_file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      spdlog::warn("secure store: key file {} was readable by others; narrowed to 0600",
                   key_file.string());
      ::chmod(key_file.c_str(), 0600);
    }
    return std::move(**key);
  }
  if (key.ok() && key.value()) {
    Wipe(**key);
    spdlog::warn("secure store: key file {} is damaged; set aside", key_file.string());
    // The damaged file has to move away because MakeOrReadKeyFile creates its file exclusively and
    // would find this one in the way.
    if (auto aside = SetAside(key_file); !aside) {
      spdlog::warn("secure store: damaged key file not set aside: {}", aside.error().message);
    }
  } else if (!key.ok()) {
    spdlog::warn("secure store: key file unreadable: {}", key.error().message);
  }
  return std::nullopt;
}

// Needs a keyring and a loaded key_. Stores the key, reads it back and only then deletes the key
// file; at any failure before that the file stays and the keyring is dropped, so the key is never
// without a home.
void SecureStore::MoveKeyIntoRing() {
  const std::string folder = RingFolder();
  if (auto stored = ring_->Store(folder, key_); !stored) {
    DropRing(stored.error().message);
    return;
  }
  // The file goes only once the keyring is seen to hold the key.
  auto back = ring_->Lookup(folder);
  bool kept = back.ok() && back.value() && *back.value() == key_;
  if (back.ok() && back.value()) Wipe(*back.value());
  if (!kept) {
    DropRing("the desktop keyring did not keep the key");
    return;
  }
  const auto key_file = folder_ / "secure.key";
  if (::unlink(key_file.c_str()) == 0) {
    spdlog::info("secure store: key moved from {} into the desktop keyring", key_file.string());
  } else if (errno != ENOENT) {
    spdlog::warn("secure store: key file {} could not be removed: {}", key_file.string(),
                 std::strerror(errno));
  }
}

// Collects up to two candidate keys, opens the data file with whichever fits, settles key_ and
// finally moves a key from the file into the keyring. Failures are logged, not returned: the store
// then starts empty. With no data file it also starts empty, and nothing is set aside.
void SecureStore::Load() {
  const auto data_file = folder_ / "secure.dat";
  // What an interrupted write of either file left behind.
  for (const char* name : {"secure.dat", "secure.key"}) {
    if (size_t removed = RemoveStaleTemporaries(folder_ / name); removed > 0) {
      spdlog::info("secure store: removed {} temporary file(s) left by an interrupted write",
                   removed);
    }
  }
  // The candidate keys: the keyring's, then a key file (from an earlier build,
  // or from a run without a keyring).
  std::optional<std::string> ring_key;
  if (ring_) {
    auto found = ring_->Lookup(RingFolder());
    // A failed lookup drops the keyring, but a working one that has no key, or one of the wrong
    // length, is kept: MakeOrReadKey can store a new key in it later.
    if (!found.ok()) {
      DropRing(found.error().message);
    } else if (found.value() && found.value()->size() == kKeyBytes) {
      ring_key = std::move(*found.value());
    } else if (found.value()) {
      Wipe(*found.value());
      spdlog::warn("secure store: the desktop keyring holds a key of the wrong length; not used");
    }
  } else {
    DropRing("no desktop keyring (Secret Service) is running");
  }
  // Read even when the keyring gave a key, because the data may have been sealed with the file's
  // key.
  std::optional<std::string> file_key = ReadKeyFile();
  bool file_existed = file_key.has_value();

  auto read = ReadWholeFile(data_file);
  std::string problem;
  std::optional<std::map<std::string, std::string>> loaded;
  const std::string* opened_with = nullptr;
  if (!read.ok()) {
    spdlog::warn("secure store: data file unreadable: {}", read.error().message);
  } else if (read.value()) {
    std::string* data = &**read;
    // The header is 4 + 24 = 28 bytes and the authentication tag 16, so anything under 44 bytes is
    // refused below. That check also keeps the subtraction that sizes `clear` from wrapping
    // around.
    const size_t header = sizeof kMagic + crypto_secretbox_NONCEBYTES;
    if (!ring_key && !file_key) {
      problem = "its key is missing";
    } else if (data->size() < header + crypto_secretbox_MACBYTES ||
               std::memcmp(data->data(), kMagic, sizeof kMagic) != 0) {
      problem = "not a secure store file";
    } else {
      const auto* nonce = reinterpret_cast<const unsigned char*>(data->data() + sizeof kMagic);
      const auto* box = reinterpret_cast<const unsigned char*>(data->data() + header);
      size_t box_len = data->size() - header;
      problem = "it does not decrypt with its key";
      // The box is authenticated, so a wrong key makes the open call fail instead of producing
      // garbage, and trying the candidates in turn is enough to find the right one.
      for (const std::optional<std::string>* candidate : {&ring_key, &file_key}) {
        if (!*candidate) continue;
        std::string clear(box_len - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char*>(clear.data()), box, box_len, nonce,
                reinterpret_cast<const unsigned char*>((*candidate)->data())) == 0) {
          loaded = Deserialize(clear);
          problem = loaded ? "" : "its content is malformed";
          // Set even when the content is malformed: the key did fit, so it is kept although the
          // data file is set aside.
          opened_with = &**candidate;
        }
        Wipe(clear);
        if (opened_with) break;
      }
    }
  }
  if (!problem.empty()) {
    auto aside = SetAside(data_file);
    spdlog::warn("secure store: {} cannot be read ({}); set aside as {}, starting empty",
                 data_file.string(), problem,
                 aside ? aside->string() : std::string("(rename failed)"));
  } else if (loaded) {
    secrets_ = std::move(*loaded);
  }
  // The key from now on: the one that opened the store, or else the keyring's.
  if (opened_with) {
    // Copied, because opened_with points into ring_key or file_key, which are wiped below.
    key_ = *opened_with;
  } else if (ring_key) {
    key_ = *ring_key;
  } else if (file_key) {
    key_ = *file_key;
  }
  // Worked out before the wipes, which clear ring_key.
  bool ring_has_it = ring_key && *ring_key == key_;
  if (ring_key) Wipe(*ring_key);
  if (file_key) Wipe(*file_key);
  // A key found only in the file moves into the keyring, and a file that duplicates the keyring's
  // key is removed by the same route. A key found only in the keyring needs nothing, and with no
  // key yet one is made at the first write.
  if (ring_ && !key_.empty() && (!ring_has_it || file_existed)) MoveKeyIntoRing();
}

// Encrypts the whole map and replaces the data file. The key is made here on first need, so a
// store that is only read creates none.
Result<void> SecureStore::Persist() {
  if (folder_.empty()) return Ok();
  if (!SodiumReady()) return Fail("secure store not written: libsodium could not start");
  if (key_.size() != kKeyBytes) {
    if (auto made = MakeOrReadKey(); !made) {
      spdlog::warn("secure store not written: {}", made.error().message);
      return Fail("secure store not written: " + made.error().message);
    }
  }

  std::string clear = Serialize(secrets_);
  // Sized for magic, nonce, tag and ciphertext in a row; an empty map gives 4 + 24 + 16 + 4 = 48
  // bytes. crypto_secretbox_easy writes the tag and then the ciphertext straight after the nonce,
  // which is the order Load expects.
  std::string out(
      sizeof kMagic + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + sizeof kMagic);
  // Two texts encrypted under the same key and nonce would reveal their XOR, so the nonce must not
  // repeat.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key_.data()));
  Wipe(clear);
  if (auto written = WriteFileAtomically(folder_ / "secure.dat", out); !written) {
    spdlog::warn("secure store not written: {}", written.error().message);
    return Fail("secure store not written: " + written.error().message);
  }
  return Ok();
}

// Builds a seal on the store's own key, making that key first if there is none. The marks capture
// `this` and keep their list among the secrets, so the store must outlive any use of them.
Result<std::shared_ptr<FileSeal>> SecureStore::MakeFileSeal() {
  if (folder_.empty()) return Fail("the secure store is kept in memory only");
  if (!SodiumReady()) return Fail("libsodium could not start");
  if (key_.size() != kKeyBytes) PD_TRY(MakeOrReadKey());
  FileSeal::Marks marks;
  auto listed = [this](std::string_view kind) {
    auto it = secrets_.find(kSealedKinds);
    if (it == secrets_.end()) return false;
    std::string_view rest = it->second;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      // Compares whole lines: with "chat\nposts" stored, "chat" matches and "cha" does not. The
      // last line has no newline, and substr then takes the rest.
      if (rest.substr(0, end) == kind) return true;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return false;
  };
  marks.has = listed;
  marks.set = [this, listed](std::string_view kind) {
    // A kind already listed returns early, which avoids both a duplicate line and a rewrite of the
    // data file.
    if (listed(kind)) return;
    std::string kinds = Get(kSealedKinds).value_or("");
    if (!kinds.empty()) kinds += '\n';
    kinds += kind;
    // A failed write was logged; the kind stays remembered for this run.
    (void)Set(kSealedKinds, kinds);
  };
  return FileSeal::Make(key_, std::move(marks));
}

// Prefers the keyring: it adopts a key of the right length found there, otherwise stores a new
// one. If the lookup or the store fails, the keyring is dropped and control falls through to the
// key file.
Result<void> SecureStore::MakeOrReadKey() {
  if (ring_) {
    const std::string folder = RingFolder();
    auto found = ring_->Lookup(folder);  // another store over this folder may have made one
    if (found.ok() && found.value() && found.value()->size() == kKeyBytes) {
      key_ = std::move(*found.value());
      return Ok();
    }
    if (found.ok()) {
      if (found.value()) Wipe(*found.value());  // of the wrong length: replaced
      std::string fresh(kKeyBytes, '\0');
      randombytes_buf(fresh.data(), fresh.size());
      if (auto stored = ring_->Store(folder, fresh); stored) {
        key_ = std::move(fresh);
        return Ok();
      } else {
        Wipe(fresh);
        DropRing(stored.error().message);
      }
    } else {
      DropRing(found.error().message);
    }
  }
  return MakeOrReadKeyFile();
}

// Creates the key file exclusively, so of two stores starting together only one writes a key. The
// other gets false, discards its own and reads the winner's; overwriting it would leave data
// sealed with a lost key. A file of the wrong size is an error here.
Result<void> SecureStore::MakeOrReadKeyFile() {
  const auto key_file = folder_ / "secure.key";
  PD_TRY(EnsureFolder(folder_));
  std::string fresh(kKeyBytes, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  Result<bool> created = CreateFileExclusively(key_file, fresh, 0600);
  if (created.ok() && *created) {
    key_ = std::move(fresh);
    return Ok();
  }
  Wipe(fresh);
  if (!created.ok()) return std::move(created).error();
  // Another store over the same folder made the key first: use that one.
  PD_TRY_ASSIGN(auto other, ReadWholeFile(key_file));
  if (!other || other->size() != kKeyBytes) return Fail("key file unusable");
  key_ = std::move(*other);
  return Ok();
}

}  // namespace pd::platform
