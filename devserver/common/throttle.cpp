/*
 * Limits attempts per key and remembers recent keys, both in memory, with a cap on the keys held.
 * Attempt checks a running wait first, then drops expired attempts, then records this one or
 * starts a wait. RecentKeys joins a list in order of noting to an index into it, so eviction needs
 * no scan.
 */
#include "devserver/common/throttle.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace pd::devserver::common {

using std::chrono::seconds;
using std::chrono::steady_clock;

Throttle::Throttle(ThrottleRule rule, Clock clock, size_t max_keys)
    : rule_(rule), clock_(std::move(clock)), max_keys_(std::max<size_t>(1, max_keys)) {}

std::optional<seconds> Throttle::Attempt(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = keys_.find(std::string(key));
  if (it == keys_.end()) {
    if (keys_.size() >= max_keys_) SweepLocked(now);
    if (keys_.size() >= max_keys_) {
      // Every slot holds a key still being counted: this one goes uncounted
      // rather than pushing out one that is waiting. The other throttles that
      // apply to the same request still hold.
      spdlog::warn("throttle: {} keys tracked; an attempt goes uncounted", keys_.size());
      return std::nullopt;
    }
    it = keys_.emplace(std::string(key), Key{}).first;
  }
  Key& k = it->second;
  if (now < k.blocked_until) {
    // Rounded up, so that 1.2 s left is reported as 2 s and a client that waits as told is not
    // early.
    return std::max(seconds(1), std::chrono::ceil<seconds>(k.blocked_until - now));
  }
  if (k.strikes > 0 && now - k.last_seen >= rule_.forget_after) k.strikes = 0;
  k.last_seen = now;
  while (!k.recent.empty() && now - k.recent.front() >= rule_.window) k.recent.pop_front();
  if (static_cast<int>(k.recent.size()) >= rule_.attempts) {
    ++k.strikes;
    seconds wait = rule_.first_wait;
    // With waits from 60 s to 3600 s, strikes 1, 2 and 3 give 60, 120 and 240; strike 7 reaches
    // 3840 and is cut to 3600.
    for (int i = 1; i < k.strikes && wait < rule_.max_wait; ++i) wait *= 2;
    wait = std::min(wait, rule_.max_wait);
    k.blocked_until = now + wait;
    // After the wait the key has its full number of attempts again.
    k.recent.clear();
    return wait;
  }
  k.recent.push_back(now);
  return std::nullopt;
}

void Throttle::SweepLocked(steady_clock::time_point now) {
  std::erase_if(keys_, [&](const auto& entry) {
    const Key& k = entry.second;
    const bool counting = !k.recent.empty() && now - k.recent.back() < rule_.window;
    const bool waiting = now < k.blocked_until;
    const bool remembered = k.strikes > 0 && now - k.last_seen < rule_.forget_after;
    return !counting && !waiting && !remembered;
  });
}

size_t Throttle::tracked() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

RecentKeys::RecentKeys(seconds keep, Clock clock, size_t max_keys)
    : keep_(keep), clock_(std::move(clock)), max_keys_(std::max<size_t>(1, max_keys)) {}

void RecentKeys::Note(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->second = now;
    // Splicing moves the node itself, so the index's iterator and key view stay valid.
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  while (order_.size() >= max_keys_) {
    // The index entry goes first, because its key is a view into the node freed next.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(std::string(key), now);
  // Keyed by the node's own string, since the caller's may not outlive the call.
  index_.emplace(order_.front().first, order_.begin());
}

bool RecentKeys::Contains(std::string_view key) const {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  return it != index_.end() && now - it->second->second < keep_;
}

size_t RecentKeys::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace pd::devserver::common
