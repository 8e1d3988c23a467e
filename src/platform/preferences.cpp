// The preference file is JSON with one object per value type:
//   {"format": 1, "int": {"savedMusic": 1}, "float": {...}, "string": {"savedEmail": "..."}}
// so that a value read back has the type it was stored with.
#include "platform/preferences.h"

#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/file_util.h"

namespace pd::platform {

namespace {
constexpr int kFormat = 1;
constexpr std::string_view kKind = "preferences";
}  // namespace

Preferences::Preferences(std::filesystem::path file, std::shared_ptr<FileSeal> seal)
    : file_(std::move(file)), seal_(std::move(seal)) {
  if (file_.empty()) return;
  const bool write_back = Load();
  AtomicWriteOptions options;
  options.mode = 0600;
  writer_ = std::make_unique<BackgroundFileWriter>(file_, "preferences", options);
  // An unsealed file of an earlier version is written again at once, sealed.
  if (write_back) (void)Save();  // a failure is logged by the writer
}

bool Preferences::HasKey(const std::string& key) const {
  return values_.count(key) > 0;
}
void Preferences::DeleteKey(const std::string& key) {
  values_.erase(key);
}
void Preferences::DeleteAll() {
  values_.clear();
}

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

void Preferences::SetInt(const std::string& key, int value) {
  values_[key] = value;
}
void Preferences::SetFloat(const std::string& key, float value) {
  values_[key] = value;
}
void Preferences::SetString(const std::string& key, const std::string& value) {
  values_[key] = value;
}

namespace {

// The file's text for `values`, or nullopt (logged) when it cannot be made.
std::optional<std::string> ToText(const Preferences::Values& values) {
  nlohmann::json doc = {{"format", kFormat},
                        {"int", nlohmann::json::object()},
                        {"float", nlohmann::json::object()},
                        {"string", nlohmann::json::object()}};
  for (const auto& [key, value] : values) {
    if (auto* i = std::get_if<int>(&value)) {
      doc["int"][key] = *i;
    } else if (auto* f = std::get_if<float>(&value)) {
      doc["float"][key] = *f;  // not finite: written as null, dropped on load
    } else {
      doc["string"][key] = std::get<std::string>(value);
    }
  }
  std::string text;
  try {
    // Invalid UTF-8 in a key or text is replaced rather than failing the save.
    text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    spdlog::warn("preferences not saved: {}", e.what());
    return std::nullopt;
  }
  text.push_back('\n');
  return text;
}

}  // namespace

// The writer flushes as it goes: every snapshot handed over is written first.
Preferences::~Preferences() = default;

Result<void> Preferences::Save() {
  ++save_count_;
  if (!writer_) return Ok();
  // The copy is the main thread's whole cost; the JSON and its seal are made on
  // the writer.
  return writer_->Hand(
      [snapshot = values_, seal = seal_]() -> std::optional<std::string> {
        std::optional<std::string> text = ToText(snapshot);
        if (!text) return std::nullopt;
        return SealedText(seal.get(), kKind, std::move(*text));
      },
      fail_before_rename_);
}

Result<void> Preferences::Flush() {
  return writer_ ? writer_->Flush() : Ok();
}

bool Preferences::Load() {
  values_.clear();
  // Removes what a process killed while saving left behind, and checks the seal.
  Result<std::optional<KeptText>> text = OpenKeptFile(file_, kKind, seal_.get());
  // First run (nothing stored yet), or a file that failed its seal (set aside).
  if (text.ok() && !text.value()) return false;

  std::string problem;
  nlohmann::json doc;
  if (!text.ok()) {
    problem = text.error().message;
  } else {
    doc = nlohmann::json::parse((*text)->body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
      problem = "not valid JSON";
    } else if (!doc.is_object() || !doc.contains("format") || doc["format"] != kFormat) {
      problem = "not a preference file of this version";
    } else {
      for (const char* section : {"int", "float", "string"}) {
        if (doc.contains(section) && !doc[section].is_object()) problem = "malformed section";
      }
    }
  }
  if (!problem.empty()) {
    auto aside = SetAside(file_);
    if (aside) {
      spdlog::warn("preference file {} is damaged ({}); set aside as {}, starting empty",
                   file_.string(), problem, aside->string());
    } else {
      spdlog::warn(
          "preference file {} is damaged ({}) and could not be set aside ({}); starting empty",
          file_.string(), problem, aside.error().message);
    }
    return false;
  }

  size_t skipped = 0;
  if (auto it = doc.find("int"); it != doc.end()) {
    for (const auto& [key, v] : it->items()) {
      // A number above the signed 64-bit range is held unsigned: read as signed
      // it would wrap into range (18446744073709551615 as -1).
      const bool fits = v.is_number_unsigned()
                            ? v.get<unsigned long long>() <=
                                  static_cast<unsigned long long>(std::numeric_limits<int>::max())
                            : v.is_number_integer() &&
                                  v.get<long long>() >= std::numeric_limits<int>::min() &&
                                  v.get<long long>() <= std::numeric_limits<int>::max();
      if (fits) {
        values_[key] = static_cast<int>(v.get<long long>());
      } else {
        ++skipped;
      }
    }
  }
  if (auto it = doc.find("float"); it != doc.end()) {
    for (const auto& [key, v] : it->items()) {
      if (v.is_number()) {
        values_[key] = static_cast<float>(v.get<double>());
      } else {
        ++skipped;
      }
    }
  }
  if (auto it = doc.find("string"); it != doc.end()) {
    for (const auto& [key, v] : it->items()) {
      if (v.is_string()) {
        values_[key] = v.get<std::string>();
      } else {
        ++skipped;
      }
    }
  }
  if (skipped > 0) {
    spdlog::warn("preference file {}: {} value(s) of the wrong type were dropped", file_.string(),
                 skipped);
  }
  return (*text)->write_back;
}

}  // namespace pd::platform
