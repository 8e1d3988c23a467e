/*
 * Decides per kind of event, under one mutex, whether a line may go out. Admit opens a new window
 * with each line it lets through and counts the others, and Flush reports counts that no later
 * event has picked up.
 */
#include "devserver/common/repeat_log.h"

namespace pd::devserver::common {

bool RepeatLog::Admit(std::string_view kind, uint64_t* left_out) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(std::string(kind));
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{}).first;
  Kind& k = it->second;
  ++k.seen;
  // Without the written flag, a new kind's zero window_start could hold back its first event.
  if (k.written && now - k.window_start < window_) {
    ++k.left_out;
    return false;
  }
  *left_out = k.left_out;
  k.left_out = 0;
  k.written = true;
  k.window_start = now;
  return true;
}

void RepeatLog::Flush() {
  const auto now = clock_();
  // Filled under the lock and logged after it, so slow output does not hold up Admit.
  std::vector<std::pair<std::string, uint64_t>> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, k] : kinds_) {
      if (k.left_out == 0 || now - k.window_start < window_) continue;
      lines.emplace_back(name, k.left_out);
      k.left_out = 0;
      // The summary counts as this window's line: the next event opens a new one.
      k.window_start = now;
      k.written = true;
    }
  }
  for (const auto& [name, count] : lines)
    spdlog::warn("{}: {} more left out in the last second", name, count);
}

uint64_t RepeatLog::seen(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(std::string(kind));
  return it == kinds_.end() ? 0 : it->second.seen;
}

}  // namespace pd::devserver::common
