// The chat of the service: the feed reply, messages and moderation commands,
// and whom a message reaches.
#include "devserver/common/metrics.h"
#include "devserver/fanout/redis_limits.h"
#include "devserver/service/service.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "devserver/common/unicode_text.h"
#include "wire/form.h"
#include "wire/payload.h"

namespace pd::devserver::service {

using namespace pd::devserver::store;
using namespace pd::devserver::fanout;
using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
namespace {

std::string Num(int64_t v) {
  return std::to_string(v);
}

// Nothing but white space of any kind (a no-break space, an ideographic space).
bool IsBlank(std::string_view text) {
  // Text that does not decode as UTF-8 counts as blank, and so does empty text, since all_of over
  // no characters is true.
  std::optional<std::u32string> cps = DecodeUtf8(text);
  return !cps || std::all_of(cps->begin(), cps->end(), IsWhiteSpace);
}

}  // namespace

// Posts first and reads the feed afterwards, so a message accepted here can already show in the
// reply to its own sender. An empty message just fetches the feed.
Result<std::string> Service::ChatReply(std::string_view player_id, std::string_view message,
                                       std::string_view session) {
  PD_TRY_ASSIGN(std::optional<int64_t> id, Authorise(player_id, session));
  if (!id) return std::string(kSessionError);
  // Only a failure ends the request here. The outcome itself is dropped, so a refused message or
  // command still gets the normal feed as its answer.
  if (!message.empty()) PD_TRY(HandleChatText(*id, message));
  PD_TRY_ASSIGN(std::vector<ChatRecord> feed, db_.RecentChat(*id, settings_.Get().chat_feed_size));
  std::string out;
  for (const auto& m : feed) {
    // Name and text are URL-encoded so that a separator typed by a player, such as "|" or ";",
    // cannot split the record.
    out += "da:" + FormatDateTime(m.created_at) + "|n:" + wire::UrlEncode(m.name) +
           "|m:" + wire::UrlEncode(m.text) + "|id:" + Num(m.id) + ";";
  }
  // An empty feed still needs a non-empty body (see JoinList); a blank last
  // record holds no message.
  return out.empty() ? std::string(" ") : out;
}

// Takes one token from the player's bucket; false means the message is over the rate. With a burst
// of 5 and 1 per second, five messages pass at once, the sixth is refused, and a second later one
// more passes.
bool Service::TakeChatToken(int64_t player_id, const ServiceSettings& s) {
  if (shared_limits_) {
    auto shared = shared_limits_->Take("chat_player", std::to_string(player_id), s.chat_burst,
                                       s.chat_per_second);
    // An answer from Redis is final either way; the bucket in this process is left untouched.
    if (shared.ok()) {
      if (!shared.value())
        common::Metrics::Global().Count("prizedraw_throttled_total", {{"limit", "chat_player"}});
      return shared.value();
    }
    log_.Warn("shared limit failed", "{}; counted in this process meanwhile",
              shared.error().message);
  }
  // The lock covers both the look-up and the take, because operator[] inserts a bucket for a
  // player seen for the first time.
  std::lock_guard lock(chat_rate_mutex_);
  const bool taken = chat_buckets_[player_id].Take(s.chat_burst, s.chat_per_second,
                                                   std::chrono::steady_clock::now());
  if (!taken)
    common::Metrics::Global().Count("prizedraw_throttled_total", {{"limit", "chat_player"}});
  return taken;
}

Result<ChatOutcome> Service::HandleChatText(int64_t player_id, std::string_view text) {
  ServiceSettings s = settings_.Get();
  ChatOutcome out;
  // The size is that of the raw text in bytes, not characters, and a text of exactly
  // chat_max_bytes still passes.
  if (text.size() > static_cast<size_t>(s.chat_max_bytes)) {
    out.refused = true;
    return out;
  }
  // Commands are recognised in the raw text and leave before the rate limit, so moderating costs
  // no chat token.
  if (std::optional<ChatCommand> c = ParseChatCommand(text))
    return HandleChatCommand(player_id, *c);
  // What reaches the other players shows what it says: no control, invisible
  // or bidirectional-control character, as in names.
  const std::string clean = CleanChatText(text);
  // Checked after cleaning, since a text of invisible characters alone may have nothing left. It
  // is neither posted nor refused, and takes no token.
  if (IsBlank(clean)) return out;
  if (!TakeChatToken(player_id, s)) {
    out.refused = true;
    return out;
  }
  PD_TRY_ASSIGN(out.posted, db_.PostChat(player_id, clean));
  if (!out.posted) {
    out.refused = true;  // banned, or the player is gone
    return out;
  }
  common::Metrics::Global().Count("prizedraw_chat_messages_total");
  // One path or the other, never both: the fan-out hands the message back to this process as well,
  // so delivering here too would show it twice.
  if (ChatFanout* fanout = fanout_.load(std::memory_order_acquire))
    fanout->Posted(*out.posted);
  else
    DeliverPosted(*out.posted);
  return out;
}

Result<ChatOutcome> Service::HandleChatCommand(int64_t player_id, const ChatCommand& command) {
  ChatOutcome out;
  if (!command.id) {
    out.refused = true;
    return out;
  }
  const int64_t id = *command.id;
  int64_t blocked_author = 0;
  // Starts as a failure, so a kind that no case handles ends as an error and is not mistaken for a
  // finished command.
  Result<ModerationOutcome> done = Fail("chat: unknown command");
  switch (command.kind) {
    case ChatCommand::kReport:
      done = db_.ReportChat(player_id, id);
      break;
    case ChatCommand::kBlock:
      // The command names a message, not a player; the store fills in blocked_author, which the
      // block lists need below.
      done = db_.BlockAuthor(player_id, id, blocked_author);
      break;
    case ChatCommand::kUnblock:
      done = db_.UnblockAuthor(player_id, id, blocked_author);
      break;
    case ChatCommand::kDelete:
      done = db_.DeleteChat(player_id, id);
      break;
    case ChatCommand::kBan:
      done = db_.BanAuthor(player_id, id);
      break;
  }
  PD_TRY_ASSIGN(ModerationOutcome m, std::move(done));
  if (m == ModerationOutcome::kNotAllowed) {
    spdlog::warn("chat: {} by player {} on message {} refused", command.prefix, player_id, id);
  }
  // Past this point the store has made the change. Any other outcome is refused with nothing
  // delivered or broadcast.
  if (m != ModerationOutcome::kDone) {
    out.refused = true;
    return out;
  }
  if (command.kind == ChatCommand::kBlock) {
    // Here at once, before the blocker's next message arrives; elsewhere
    // through the fan-out (which hands it back here too: once more is nothing).
    DeliverBlocked(player_id, blocked_author);
    if (ChatFanout* fanout = fanout_.load(std::memory_order_acquire))
      fanout->Blocked(player_id, blocked_author);
  }
  if (command.kind == ChatCommand::kUnblock) {
    // The same way as a block: the author's messages reach the player again.
    DeliverUnblocked(player_id, blocked_author);
    if (ChatFanout* fanout = fanout_.load(std::memory_order_acquire))
      fanout->Unblocked(player_id, blocked_author);
  }
  if (command.kind == ChatCommand::kDelete || command.kind == ChatCommand::kBan) {
    // A ban also removes the message it was given, and only that one id is announced.
    out.deleted_id = id;
    if (ChatFanout* fanout = fanout_.load(std::memory_order_acquire))
      fanout->Deleted(id);
    else
      DeliverDeleted(id);
  }
  return out;
}

// The name and text are encoded to keep "#" as the separator: a name "A#1" goes out as "A%231", so
// the record still splits into four fields.
std::string Service::ChatRecordText(const ChatRecord& r) {
  return FormatDateTime(r.created_at) + "#" + wire::UrlEncode(r.name) + "#" +
         wire::UrlEncode(r.text) + "#" + Num(r.id);
}

ChatAudience Service::ChatAudienceOf(int64_t author_id) {
  ChatAudience audience;
  Result<BlockCache::Blockers> blockers = blocks_.BlockersOf(db_, author_id);
  if (!blockers) {
    spdlog::error(
        "chat: the blocks of player {} could not be read ({}); the message is not broadcast",
        author_id, blockers.error().message);
    audience.nobody = true;
    return audience;
  }
  audience.excluded = **blockers;
  return audience;
}

// The callbacks hold a bare pointer to this service, which must outlive whatever keeps them. They
// are matched by position, and the block and unblock callbacks take the same arguments, so
// swapping them would still compile.
fanout::FanoutDelivery Service::Delivery() {
  return fanout::FanoutDelivery{
      [this](const ChatRecord& r) { DeliverPosted(r); },
      [this](int64_t id) { DeliverDeleted(id); },
      [this](int64_t player) { DeliverAccountDeleted(player); },
      [this](int64_t blocker, int64_t author) { DeliverBlocked(blocker, author); },
      [this] { DeliverGap(); },
      [this](int64_t blocker, int64_t author) { DeliverUnblocked(blocker, author); },
  };
}

Result<std::vector<std::string>> Service::ChatRecords(int64_t viewer_id) {
  PD_TRY_ASSIGN(std::vector<ChatRecord> feed,
                db_.RecentChat(viewer_id, settings_.Get().chat_feed_size));
  std::vector<std::string> out;
  for (const auto& m : feed) out.push_back(ChatRecordText(m));
  return out;
}

}  // namespace pd::devserver::service
