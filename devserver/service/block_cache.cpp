#include "devserver/service/block_cache.h"

#include <vector>

namespace pd::devserver::service {

Result<BlockCache::Blockers> BlockCache::BlockersOf(store::Store& db, int64_t author_id) {
  const auto now = std::chrono::steady_clock::now();
  uint64_t changes_before = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(author_id);
    if (it != entries_.end() && now - it->second.loaded < max_age_) return it->second.blockers;
    changes_before = changes_;
  }
  // Read outside the lock: other authors' messages go on meanwhile.
  PD_TRY_ASSIGN(std::vector<int64_t> read, db.BlockersOf(author_id));
  Blockers blockers = std::make_shared<const std::unordered_set<int64_t>>(read.begin(), read.end());
  std::lock_guard lock(mutex_);
  if (changes_ == changes_before) entries_[author_id] = Entry{blockers, now};
  return blockers;
}

void BlockCache::Blocked(int64_t blocker_id, int64_t author_id) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto it = entries_.find(author_id);
  if (it == entries_.end()) return;  // read from the store, with this block, when needed
  if (it->second.blockers->count(blocker_id)) return;
  // A copy: a delivery under way keeps the set it was given.
  auto more = std::make_shared<std::unordered_set<int64_t>>(*it->second.blockers);
  more->insert(blocker_id);
  it->second.blockers = std::move(more);
}

void BlockCache::Unblocked(int64_t blocker_id, int64_t author_id) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto it = entries_.find(author_id);
  if (it == entries_.end() || !it->second.blockers->count(blocker_id)) return;
  auto fewer = std::make_shared<std::unordered_set<int64_t>>(*it->second.blockers);
  fewer->erase(blocker_id);
  it->second.blockers = std::move(fewer);
}

void BlockCache::Forget(int64_t player_id) {
  std::lock_guard lock(mutex_);
  ++changes_;
  entries_.erase(player_id);
  // The account's own blocks of others went with it; the entries that hold it
  // are read again rather than searched.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.blockers->count(player_id))
      it = entries_.erase(it);
    else
      ++it;
  }
}

void BlockCache::Clear() {
  std::lock_guard lock(mutex_);
  ++changes_;
  entries_.clear();
}

}  // namespace pd::devserver::service
