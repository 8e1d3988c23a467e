// The preference store: int, float and string values under text keys, held in
// memory and written to the user's data folder by Save().
//
// Save() costs the main thread only a copy of the values: it hands the snapshot
// to the store's writer thread, which writes the newest snapshot it has (a burst
// of saves becomes as many writes as the writer can reach, each of them whole).
// Every write is atomic: a temporary file, flushed, renamed over the old one, and
// the folder flushed, so a process killed at any moment leaves the previous or a
// newer complete file. Temporary files that a killed process left behind are
// removed at the next load. A file that cannot be read back (damaged, truncated)
// or that fails its seal (file_seal.h: changed outside the app) is set aside
// next to the original with a ".damaged" suffix, the store starts empty and a
// warning is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "platform/background_writer.h"
#include "platform/file_seal.h"

namespace pd::platform {

class Preferences {
 public:
  using Values = std::map<std::string, std::variant<int, float, std::string>>;

  // Opens (and loads) the store kept in `file`, sealed with `seal` when one is
  // given (an unsealed file of an earlier version is read once and written back
  // sealed). An empty path keeps the store in memory only.
  explicit Preferences(std::filesystem::path file = {}, std::shared_ptr<FileSeal> seal = nullptr);
  // Flushes: every snapshot handed over is written before the store goes.
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Getters return `fallback` when the key is absent or holds another type.
  int GetInt(const std::string& key, int fallback = 0) const;
  float GetFloat(const std::string& key, float fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  void SetInt(const std::string& key, int value);
  void SetFloat(const std::string& key, float value);
  void SetString(const std::string& key, const std::string& value);

  // Hands a snapshot of the values to the writer and returns at once. Fails,
  // with the reason, when the writer's previous write failed (it logged that
  // already); the values stay in memory and this snapshot is still written when
  // it can be, so a caller that only wants the values kept may let it go. Main
  // thread only, like every other call here.
  Result<void> Save();
  // Waits until every snapshot handed over so far is on disk. Called when the
  // app is paused (a phone may end a paused app) and before the store goes.
  // Fails, with the reason, when the newest write failed (logged).
  Result<void> Flush();
  size_t save_count() const { return save_count_; }
  const std::filesystem::path& file() const { return file_; }

  // Test seam: when set, the writer stops after writing the temporary file of a
  // snapshot handed over from now on, as if the process died before the rename.
  void set_fail_before_rename_for_test(bool v) { fail_before_rename_ = v; }

 private:
  // True when the file read must be written again (it had no seal yet).
  bool Load();

  std::filesystem::path file_;
  std::shared_ptr<FileSeal> seal_;
  Values values_;
  size_t save_count_ = 0;
  bool fail_before_rename_ = false;
  // Writes the snapshots Save() hands over; none for a store kept in memory.
  std::unique_ptr<BackgroundFileWriter> writer_;
};

}  // namespace pd::platform
