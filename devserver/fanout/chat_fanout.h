// How a chat change made in one back-end process reaches the players of every
// game-server process. Without a fan-out (one process) the service hands each
// change straight to its own game server; with one, the service gives the change
// to the fan-out, and the fan-out hands every change, this process's own
// included, to the local game server once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "devserver/store/store.h"

namespace pd::devserver::fanout {

class ChatFanout {
 public:
  virtual ~ChatFanout() = default;
  // Called on the thread that made the change; never blocks for longer than the
  // fan-out's own time-out.
  virtual void Posted(const store::ChatRecord& r) = 0;
  virtual void Deleted(int64_t message_id) = 0;
  // An account was removed: every process unbinds its connections.
  virtual void AccountDeleted(int64_t player_id) = 0;
  // A player blocked an author: every process's block lists learn it.
  virtual void Blocked(int64_t blocker_id, int64_t author_id) = 0;
  // A player lifted a block: the same.
  virtual void Unblocked(int64_t blocker_id, int64_t author_id) = 0;
};

// Where a fan-out hands the changes it receives (this process's players).
struct FanoutDelivery {
  std::function<void(const store::ChatRecord&)> posted;
  std::function<void(int64_t message_id)> deleted;
  std::function<void(int64_t player_id)> account_deleted;
  std::function<void(int64_t blocker_id, int64_t author_id)> blocked;
  // The changes may have had a gap (the subscription was lost and is back):
  // what this process keeps of them is to be read again.
  std::function<void()> gap;
  std::function<void(int64_t blocker_id, int64_t author_id)> unblocked;
};

// A chat change as the processes pass it to one another.
struct ChatChange {
  enum class Kind { kPosted, kDeleted, kAccountDeleted, kBlocked, kUnblocked } kind = Kind::kPosted;
  // kPosted: the message; kDeleted: only its id; kAccountDeleted: only
  // player_id; kBlocked (kUnblocked): player_id blocked (unblocked) the author
  // whose id is in `id`.
  store::ChatRecord record;
};
std::string EncodeChatChange(const ChatChange& change);
// Fails for bytes that are not a chat change (a foreign publisher on the channel).
Result<ChatChange> DecodeChatChange(std::span<const uint8_t> bytes);

}  // namespace pd::devserver::fanout
