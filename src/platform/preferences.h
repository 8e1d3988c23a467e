// The preference store: int, float and string values under text keys, held in
// memory and written to the user's data folder by Save().
//
// Save() is atomic: it writes a temporary file, flushes it and renames it over the
// old one, so an interrupted save leaves the previous file readable. A file that
// cannot be read back (damaged, truncated) is set aside next to the original with
// a ".damaged" suffix, the store starts empty and a warning is logged.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace pd {

class Preferences {
 public:
  // Opens (and loads) the store kept in `file`. An empty path keeps the store in
  // memory only.
  explicit Preferences(std::filesystem::path file = {});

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

  // Writes the store atomically. Returns false (and logs) when the write failed;
  // the values stay in memory.
  bool Save();
  size_t save_count() const { return save_count_; }
  const std::filesystem::path& file() const { return file_; }

  // Test seam: when set, Save() stops after writing the temporary file, as if the
  // process died before the rename.
  void set_fail_before_rename_for_test(bool v) { fail_before_rename_ = v; }

 private:
  void Load();
  std::filesystem::path file_;
  std::map<std::string, std::variant<int, float, std::string>> values_;
  size_t save_count_ = 0;
  bool fail_before_rename_ = false;
};

}  // namespace pd
