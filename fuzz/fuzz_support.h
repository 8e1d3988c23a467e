// Small helpers shared by the fuzz targets: a failed invariant aborts (libFuzzer
// reports it as a crash with the input), the log is off, and targets that read
// files get a scratch folder of their own, on a memory file system where there
// is one.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace pd::fuzz {

// Aborts with `what` when an invariant does not hold.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Logging is off in every target, from before the first input: warnings about
// bad input are the expected outcome on nearly every input, and a run should
// measure the decoders, not the terminal.
inline const bool kLogsQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

// A fresh folder for this process, removed at exit.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
      base = std::filesystem::temp_directory_path();
    }
    std::string pattern = (base / "pd-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::filesystem::path made = pattern;
    static const std::filesystem::path to_remove = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return made;
  }();
  return dir;
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "scratch file written");
}

// The input as a command line: arguments separated by NUL bytes.
inline std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  size_t start = 0;
  while (true) {
    size_t nul = text.find('\0', start);
    args.emplace_back(
        text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return args;
    start = nul + 1;
  }
}

// The decimal integer that `text` spells, with an optional sign and surrounding
// characters of `spaces`, worked out the slow way as a reference for the parsers:
// false when `text` is not one or its value lies outside [lo, hi] (lo <= 0 <= hi).
inline bool ReferenceInteger(std::string_view text, std::string_view spaces, int64_t lo, int64_t hi,
                             int64_t* out) {
  auto is_space = [&](char c) { return spaces.find(c) != std::string_view::npos; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // The largest magnitude allowed for this sign.
  const uint64_t cap = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (digit > cap || v > (cap - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = negative ? (v == 0 ? 0 : -static_cast<int64_t>(v - 1) - 1) : static_cast<int64_t>(v);
  return true;
}

}  // namespace pd::fuzz
