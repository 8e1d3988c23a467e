// Attempts counted per key (an e-mail address, a client address) in a sliding
// window: past the allowed number, the key must wait, and each further time it
// runs over in a row the wait doubles. Refused attempts are not counted, so a
// client that keeps trying during its wait does not lengthen it, and it costs
// the server nothing but this lookup.
//
//   Throttle signin({.attempts = 5, .window = 60s, .first_wait = 60s});
//   if (auto wait = signin.Attempt(email)) refuse(*wait);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pd::devserver::common {

// A rate with bursts: up to `burst` at once, then `per_second` on average.
struct TokenBucket {
  double tokens = 0;
  std::chrono::steady_clock::time_point last{};
  bool started = false;

  // Takes one token when there is one.
  bool Take(double burst, double per_second, std::chrono::steady_clock::time_point now) {
    if (!started) {
      tokens = burst;
      started = true;
    } else {
      tokens =
          std::min(burst, tokens + std::chrono::duration<double>(now - last).count() * per_second);
    }
    last = now;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
  }
};

struct ThrottleRule {
  int attempts = 5;  // allowed within one window
  std::chrono::seconds window{60};
  std::chrono::seconds first_wait{60};  // the first wait; each next one is twice the last
  std::chrono::seconds max_wait{3600};
  // A key quiet for this long starts again from the first wait.
  std::chrono::seconds forget_after{3600};
};

class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Throttle(
      ThrottleRule rule, Clock clock = [] { return std::chrono::steady_clock::now(); },
      size_t max_keys = 100000);

  // Counts an attempt of `key`. nullopt: allowed. Otherwise refused, with the
  // time left to wait.
  std::optional<std::chrono::seconds> Attempt(std::string_view key);

  ThrottleRule rule() const {
    std::lock_guard lock(mutex_);
    return rule_;
  }
  // A reloaded configuration's rule; what each key has used so far stays.
  void SetRule(const ThrottleRule& rule) {
    std::lock_guard lock(mutex_);
    rule_ = rule;
  }
  size_t tracked() const;

 private:
  struct Key {
    std::deque<std::chrono::steady_clock::time_point> recent;  // allowed attempts in the window
    std::chrono::steady_clock::time_point blocked_until{};
    std::chrono::steady_clock::time_point last_seen{};
    int strikes = 0;  // waits imposed in a row
  };
  // Drops keys with nothing left to remember; under mutex_.
  void SweepLocked(std::chrono::steady_clock::time_point now);

  ThrottleRule rule_;
  Clock clock_;
  size_t max_keys_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Key> keys_;
};

// Keys remembered for a while, such as an account's good sign-in from an
// address: at most `max_keys`, the least recently noted going first.
class RecentKeys {
 public:
  using Clock = Throttle::Clock;
  explicit RecentKeys(
      std::chrono::seconds keep, Clock clock = [] { return std::chrono::steady_clock::now(); },
      size_t max_keys = 100000);

  void Note(std::string_view key);
  // Noted within the last `keep`.
  bool Contains(std::string_view key) const;
  size_t size() const;

 private:
  using Entry = std::pair<std::string, std::chrono::steady_clock::time_point>;
  std::chrono::seconds keep_;
  Clock clock_;
  size_t max_keys_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently noted first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // into order_'s keys
};

}  // namespace pd::devserver::common
