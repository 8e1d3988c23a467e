// The check that a file of the data folder is as this app wrote it: a keyed MAC
// (libsodium's crypto_auth, HMAC-SHA-512-256) on the file's first line, under a
// key derived from the secure store's (crypto_kdf), so that the files need no key
// of their own and the store's key itself never MACs anything. The award outbox,
// the reminders and the preferences are sealed. A file changed outside the app (a
// hand-edited award id, another player) fails the check, and its owner then sets
// it aside as it sets aside a damaged one.
//
// A file written before files were sealed has no seal line: it is read once and
// written back sealed, so that nobody loses their state on the upgrade. From the
// first run that finds a sealed file of a kind (or none at all) on, the secure
// store remembers that the kind is sealed, and an unsealed file of that kind is
// refused too: taking the seal line off does not get an edit past the check.
//
// Also here, the one way every atomically written file of the data folder is
// opened (OpenKeptFile): it removes what an interrupted write left behind first.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::platform {

class FileSeal {
 public:
  // Where the kinds already sealed are remembered (the secure store). Called on
  // the main thread only, by Open. Either may be empty: nothing is remembered,
  // and an unsealed file is always read once.
  struct Marks {
    std::function<bool(std::string_view kind)> has;
    std::function<void(std::string_view kind)> set;
  };

  // A seal under the key derived from `store_key` (the secure store's 32 bytes).
  // Fails when the key has another length or libsodium cannot start.
  static Result<std::shared_ptr<FileSeal>> Make(std::string_view store_key, Marks marks = {});
  ~FileSeal();
  FileSeal(const FileSeal&) = delete;
  FileSeal& operator=(const FileSeal&) = delete;

  // The file's text: the seal line of `body` as a file of `kind`
  // ("preferences", "award outbox", ...), then `body`. Any thread.
  std::string Seal(std::string_view kind, std::string_view body) const;

  enum class Verdict {
    kSealed,        // the seal holds
    kUnsealed,      // no seal line, the kind not sealed before: read it once
    kUnsealedEdit,  // no seal line, but the kind was sealed before
    kOtherKey,      // sealed under another key (the secure store's key changed)
    kBroken,        // the seal line does not hold for this text
  };
  struct Opened {
    Verdict verdict = Verdict::kBroken;
    std::string_view body;  // the text after the seal line (all of it when unsealed)
  };
  // Checks `text` as a file of `kind`; a good seal, and a first look at a kind
  // with no file (see Absent), remember the kind as sealed. Main thread only.
  Opened Open(std::string_view kind, std::string_view text);
  // There is no file of `kind`: whatever is written from now on is sealed.
  void Absent(std::string_view kind);

  // Why a verdict refuses a file, for its log line; "" for the two it accepts.
  static std::string_view Why(Verdict verdict);

 private:
  FileSeal() = default;
  std::string Mac(std::string_view kind, std::string_view body) const;
  void Remember(std::string_view kind);

  unsigned char key_[32] = {};
  std::string key_id_;  // 16 hex digits naming the key (not secret)
  Marks marks_;
};

// A file read by OpenKeptFile.
struct KeptText {
  std::string body;
  // It had no seal although a seal is in use: its owner writes it again now
  // (sealed), so that this happens only once.
  bool write_back = false;
};

// Opens `file`, which is written with WriteFileAtomically: first removes the
// temporary files an interrupted write of it left (file_util.h), then reads it
// and, when `seal` is given, checks it as a file of `kind`. nullopt: there is no
// file (a first run), or it failed its check and was set aside (logged, with
// `kind` naming it). Failing to read an existing file is a failure; the file is
// left where it is.
Result<std::optional<KeptText>> OpenKeptFile(const std::filesystem::path& file,
                                             std::string_view kind, FileSeal* seal);

// The text to write for `body`: sealed as `kind` when there is a seal, as it is
// when there is none (a store kept without the secure store's key).
std::string SealedText(const FileSeal* seal, std::string_view kind, std::string body);

}  // namespace pd::platform
