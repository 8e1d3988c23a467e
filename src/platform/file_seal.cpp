// The seal line: "pdseal1 <key id, 16 hex digits> <MAC, 64 hex digits>\n". The
// MAC is HMAC-SHA-512-256 over the file's kind, a zero byte and the body, so that
// a sealed file of one kind cannot stand in for another (preferences renamed to
// the award outbox). The key id lets the log say whether a file was sealed
// under another key or changed.
#include "platform/file_seal.h"

#include <sodium.h>

#include <cstring>

#include <spdlog/spdlog.h>

#include "platform/file_util.h"

namespace pd::platform {

namespace {

constexpr std::string_view kSealTag = "pdseal1 ";
constexpr size_t kKeyIdHex = 16;
constexpr size_t kMacHex = 2 * crypto_auth_hmacsha512256_BYTES;
// With a 32-byte MAC written as 64 digits, the tag fills characters 0 to 7, the key id 8 to 23, a
// space sits at 24, the MAC fills 25 to 88 and the newline is at 89. The line is therefore 90
// characters long and the body starts at 90.
constexpr size_t kSealLine = kSealTag.size() + kKeyIdHex + 1 + kMacHex + 1;
// The derivation's context (exactly crypto_kdf_CONTEXTBYTES characters) and the
// sub-key number: the file seal's own key, apart from the secure store's.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "pdfiles_";
// Another number here, or another context, derives another key, and files sealed before the change
// would then open as kOtherKey.
constexpr uint64_t kSubkeyFileSeal = 1;

// Ties the literal 32 of key_ in the header to the key length the MAC takes.
static_assert(crypto_auth_hmacsha512256_KEYBYTES == 32);
static_assert(crypto_kdf_KEYBYTES == 32);

std::string Hex(const unsigned char* bytes, size_t n) {
  // sodium_bin2hex also writes a terminating zero, so the buffer has one character more than the
  // digits; pop_back drops it.
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<FileSeal>> FileSeal::Make(std::string_view store_key, Marks marks) {
  if (sodium_init() < 0) return Fail("libsodium could not start");
  if (store_key.size() != crypto_kdf_KEYBYTES)
    return Fail("the secure store's key has " + std::to_string(store_key.size()) + " bytes");
  // The constructor is private, so make_shared cannot reach it. The key is derived straight into
  // the object, and the destructor wipes it on every return path.
  std::shared_ptr<FileSeal> seal(new FileSeal());
  if (crypto_kdf_derive_from_key(seal->key_, sizeof seal->key_, kSubkeyFileSeal, kKdfContext,
                                 reinterpret_cast<const unsigned char*>(store_key.data())) != 0) {
    return Fail("the file seal's key could not be derived");
  }
  // The key id is a hash of this fixed label keyed with the derived key, 8 bytes shown as 16
  // digits, so it names the key without giving it away. Changing the label would change the id of
  // every key, and Open would refuse existing files as kOtherKey.
  static constexpr std::string_view kIdLabel = "prizedraw file seal key id";
  unsigned char id[kKeyIdHex / 2];
  crypto_generichash(id, sizeof id, reinterpret_cast<const unsigned char*>(kIdLabel.data()),
                     kIdLabel.size(), seal->key_, sizeof seal->key_);
  seal->key_id_ = Hex(id, sizeof id);
  seal->marks_ = std::move(marks);
  return seal;
}

FileSeal::~FileSeal() {
  // A plain memset just before the object's end may be optimized away; sodium_memzero is not.
  sodium_memzero(key_, sizeof key_);
}

std::string FileSeal::Mac(std::string_view kind, std::string_view body) const {
  crypto_auth_hmacsha512256_state state;
  crypto_auth_hmacsha512256_init(&state, key_, sizeof key_);
  crypto_auth_hmacsha512256_update(&state, reinterpret_cast<const unsigned char*>(kind.data()),
                                   kind.size());
  // Without this byte, kind "ab" with body "c" and kind "a" with body "bc" would feed the MAC the
  // same bytes. It separates them as long as no kind contains a zero byte itself.
  const unsigned char zero = 0;
  crypto_auth_hmacsha512256_update(&state, &zero, 1);
  crypto_auth_hmacsha512256_update(&state, reinterpret_cast<const unsigned char*>(body.data()),
                                   body.size());
  unsigned char mac[crypto_auth_hmacsha512256_BYTES];
  crypto_auth_hmacsha512256_final(&state, mac);
  return Hex(mac, sizeof mac);
}

std::string FileSeal::Seal(std::string_view kind, std::string_view body) const {
  std::string out;
  out.reserve(kSealLine + body.size());
  out += kSealTag;
  out += key_id_;
  out += ' ';
  out += Mac(kind, body);
  out += '\n';
  out += body;
  return out;
}

void FileSeal::Remember(std::string_view kind) {
  // Spares a second write of the same mark. Without a `has` function, `set` is called each time.
  if (marks_.has && marks_.has(kind)) return;
  if (marks_.set) marks_.set(kind);
}

void FileSeal::Absent(std::string_view kind) {
  Remember(kind);
}

FileSeal::Opened FileSeal::Open(std::string_view kind, std::string_view text) {
  // substr clamps to the text's length, so a short or empty text fails the comparison instead of
  // throwing.
  if (text.substr(0, kSealTag.size()) != kSealTag) {
    if (text.substr(0, 6) == "pdseal") return {Verdict::kBroken, {}};  // another or a cut line
    const bool sealed_before = marks_.has && marks_.has(kind);
    // The kind is not marked here. The mark comes when the sealed copy is next opened, so a
    // write-back that fails leaves the old file still readable on the next run.
    return {sealed_before ? Verdict::kUnsealedEdit : Verdict::kUnsealed, text};
  }
  // The length test comes first because it keeps both index reads in range. A text of exactly 90
  // characters passes and has an empty body.
  if (text.size() < kSealLine || text[kSealLine - 1] != '\n' ||
      text[kSealTag.size() + kKeyIdHex] != ' ')
    return {Verdict::kBroken, {}};
  const std::string_view key_id = text.substr(kSealTag.size(), kKeyIdHex);
  const std::string_view mac = text.substr(kSealTag.size() + kKeyIdHex + 1, kMacHex);
  const std::string_view body = text.substr(kSealLine);
  if (!IsLowerHex(key_id) || !IsLowerHex(mac)) return {Verdict::kBroken, {}};
  // Compared before the MAC: a file from another key would fail the MAC too, and the log would
  // blame an outside change instead of the key.
  if (key_id != key_id_) return {Verdict::kOtherKey, {}};
  const std::string expected = Mac(kind, body);
  if (sodium_memcmp(expected.data(), mac.data(), kMacHex) != 0) return {Verdict::kBroken, {}};
  Remember(kind);
  return {Verdict::kSealed, body};
}

std::string_view FileSeal::Why(Verdict verdict) {
  switch (verdict) {
    case Verdict::kSealed:
    case Verdict::kUnsealed:
      return "";
    case Verdict::kUnsealedEdit:
      return "it has lost its seal, which this app always writes";
    case Verdict::kOtherKey:
      return "it was sealed under another key (the secure store's key has changed)";
    case Verdict::kBroken:
      return "its seal does not hold: it was changed outside the app";
  }
  return "its seal does not hold";
}

Result<std::optional<KeptText>> OpenKeptFile(const std::filesystem::path& file,
                                             std::string_view kind, FileSeal* seal) {
  if (size_t removed = RemoveStaleTemporaries(file); removed > 0) {
    spdlog::info("{}: removed {} temporary file(s) left by an interrupted write", kind, removed);
  }
  PD_TRY_ASSIGN(std::optional<std::string> text, ReadWholeFile(file));
  if (!text) {
    if (seal) seal->Absent(kind);
    return std::optional<KeptText>();
  }
  if (!seal) return std::optional<KeptText>(KeptText{std::move(*text), false});
  // `opened.body` is a view into `*text`, so `text` must stay alive and unmoved until the body is
  // copied out.
  FileSeal::Opened opened = seal->Open(kind, *text);
  switch (opened.verdict) {
    case FileSeal::Verdict::kSealed:
      return std::optional<KeptText>(KeptText{std::string(opened.body), false});
    case FileSeal::Verdict::kUnsealed:
      spdlog::info(
          "{} {} has no seal yet (an earlier version wrote it): read once, written "
          "again sealed",
          kind, file.string());
      return std::optional<KeptText>(KeptText{std::move(*text), true});
    case FileSeal::Verdict::kUnsealedEdit:
    case FileSeal::Verdict::kOtherKey:
    case FileSeal::Verdict::kBroken:
      break;
  }
  auto aside = SetAside(file);
  spdlog::warn("{} {} is set aside: {}; {}", kind, file.string(), FileSeal::Why(opened.verdict),
               aside ? "kept as " + aside->string() + ", starting empty"
                     : "it could not be moved (" + aside.error().message + "), starting empty");
  return std::optional<KeptText>();
}

std::string SealedText(const FileSeal* seal, std::string_view kind, std::string body) {
  if (!seal) return body;
  return seal->Seal(kind, body);
}

}  // namespace pd::platform
