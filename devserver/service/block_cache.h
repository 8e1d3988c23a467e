// Whom each author's chat messages must not reach (the players who blocked the
// author), kept in memory by each process, so that a message's delivery costs
// no store round trip. An author's entry is read from the store on first need;
// blocks made afterwards reach it as they are made (this process's at once,
// other processes' through the fan-out channel), an account's removal drops
// it, and a gap in the channel (a lost subscription) drops every entry. An
// entry older than `max_age` is read again, which bounds how long a change the
// channel lost (a publish that failed) can go unseen.
//
//   BlockCache blocks;
//   auto blockers = blocks.BlockersOf(store, author);   // from memory after the first time
//   blocks.Blocked(blocker, author);                     // a block made here or elsewhere
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "devserver/store/store.h"

namespace pd::devserver::service {

class BlockCache {
 public:
  using Blockers = std::shared_ptr<const std::unordered_set<int64_t>>;

  explicit BlockCache(std::chrono::seconds max_age = std::chrono::seconds(60))
      : max_age_(max_age) {}

  // The players who blocked `author_id`; a store that fails is the error.
  // Thread-safe.
  Result<Blockers> BlockersOf(store::Store& db, int64_t author_id);
  // `blocker_id` blocked `author_id` (stored already).
  void Blocked(int64_t blocker_id, int64_t author_id);
  // `blocker_id` lifted their block of `author_id` (stored already).
  void Unblocked(int64_t blocker_id, int64_t author_id);
  // The account is gone, with its blocks.
  void Forget(int64_t player_id);
  // Changes may have been missed: everything is read again.
  void Clear();

 private:
  struct Entry {
    Blockers blockers;
    std::chrono::steady_clock::time_point loaded;
  };
  const std::chrono::seconds max_age_;
  std::mutex mutex_;
  std::unordered_map<int64_t, Entry> entries_;
  // Counts every change: a read from the store that a change overtook is used
  // once and not kept, since it may predate the change.
  uint64_t changes_ = 0;
};

}  // namespace pd::devserver::service
