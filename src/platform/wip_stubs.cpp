// TEMPORARY in-memory stand-ins so the tree links while the real preference
// store, secure store and platform services are written. Replaced by
// preferences.cpp, secure_store.cpp and platform_services.cpp.
#include <spdlog/spdlog.h>

#include "platform/platform_services.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/settings.h"

namespace pd {

// Only remembers the path; no file is read here.
Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {}
bool Preferences::HasKey(const std::string& key) const { return values_.count(key) > 0; }
void Preferences::DeleteKey(const std::string& key) { values_.erase(key); }
void Preferences::DeleteAll() { values_.clear(); }
// No conversion between types: after SetFloat("x", 2), GetInt("x", 7) finds the key but returns 7,
// although HasKey("x") is true.
int Preferences::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* v = std::get_if<int>(&it->second)) return *v;
  return fallback;
}
float Preferences::GetFloat(const std::string& key, float fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* v = std::get_if<float>(&it->second)) return *v;
  return fallback;
}
std::string Preferences::GetString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* v = std::get_if<std::string>(&it->second)) return *v;
  return fallback;
}
// Assignment replaces the value together with its type, so a key last written as an int no longer
// answers GetFloat or GetString with its earlier value.
void Preferences::SetInt(const std::string& key, int value) { values_[key] = value; }
void Preferences::SetFloat(const std::string& key, float value) { values_[key] = value; }
void Preferences::SetString(const std::string& key, const std::string& value) { values_[key] = value; }
// Only counts the call and reports success; the values stay in memory.
bool Preferences::Save() {
  ++save_count_;
  return true;
}
void Preferences::Load() {}

SecureStore::SecureStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
SecureStore::~SecureStore() = default;
// An empty optional means the key is absent, which keeps it distinct from a stored empty string.
std::optional<std::string> SecureStore::Get(const std::string& key) const {
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}
bool SecureStore::Set(const std::string& key, const std::string& secret) {
  secrets_[key] = secret;
  return true;
}
// True only if the key existed, so deleting it a second time returns false.
bool SecureStore::Delete(const std::string& key) { return secrets_.erase(key) > 0; }
// Reports success without writing anything; secrets last only as long as this object.
bool SecureStore::Persist() { return true; }
void SecureStore::Load() {}

namespace {
class MemoryClipboard final : public Clipboard {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  std::string GetText() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

// Each call makes a separate clipboard, so text set in one is not visible through another.
std::unique_ptr<Clipboard> MakeMemoryClipboard() { return std::make_unique<MemoryClipboard>(); }

// rfind with position 0 can match only at the start, making this a prefix test. It is
// case-sensitive, so an upper-case scheme is refused.
bool IsOpenableLink(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// Only composes the path and does not create the folder; temp_directory_path throws if the system
// has no usable temporary directory.
std::filesystem::path DefaultDataDir() { return std::filesystem::temp_directory_path() / "prizedraw"; }

}  // namespace pd
