// Logging of events that a client can repeat at will (a stray datagram, a refused
// connection, a failed sign-in): at most one line per kind of event per second,
// and the line after a quiet spell says how many were left out. A flood then
// costs the log a line a second instead of a line an event.
//
//   RepeatLog log;
//   log.Warn("stray datagram", "game: stray datagram of {} bytes from {}", n, ip);
//   ...
//   log.Flush();  // from a timer: reports what the last second left out
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pd::devserver::common {

class RepeatLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RepeatLog(
      Clock clock = [] { return std::chrono::steady_clock::now(); },
      std::chrono::milliseconds window = std::chrono::seconds(1))
      : clock_(std::move(clock)), window_(window) {}

  // Logs the formatted line at `level` when no line of `kind` went out in the
  // last window (`kind` is a fixed text of the code, never outside input: one
  // entry is kept per kind), with the count of those left out since; otherwise only counts.
  // The format arguments are formatted only when the line is written.
  template <typename... Args>
  void Log(spdlog::level::level_enum level, std::string_view kind,
           fmt::format_string<Args...> format, Args&&... args) {
    uint64_t left_out = 0;
    if (!Admit(kind, &left_out)) return;
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    if (left_out > 0) line += fmt::format(" ({} more like this left out)", left_out);
    spdlog::log(level, "{}", line);
  }
  template <typename... Args>
  void Warn(std::string_view kind, fmt::format_string<Args...> format, Args&&... args) {
    Log(spdlog::level::warn, kind, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Info(std::string_view kind, fmt::format_string<Args...> format, Args&&... args) {
    Log(spdlog::level::info, kind, format, std::forward<Args>(args)...);
  }

  // Writes one line per kind whose window has passed with events left out, so
  // that the end of a flood is reported too. Call it about once a window.
  void Flush();

  // Events of `kind` seen so far, written or not.
  uint64_t seen(std::string_view kind) const;

 private:
  struct Kind {
    std::chrono::steady_clock::time_point window_start{};
    bool written = false;  // a line of this kind went out in the current window
    uint64_t left_out = 0;
    uint64_t seen = 0;
  };
  // True when a line may go out now; `left_out` receives the count it reports.
  bool Admit(std::string_view kind, uint64_t* left_out);

  Clock clock_;
  std::chrono::milliseconds window_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kind> kinds_;
};

}  // namespace pd::devserver::common
