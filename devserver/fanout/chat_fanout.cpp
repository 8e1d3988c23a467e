/*
 * Turns a chat change into bytes and back, so that it can pass between processes. A message is a
 * tag field followed by the values of its kind, each written by Put and split off again by Fields.
 * EncodeChatChange and DecodeChatChange have to agree on the tags, the number of fields and their
 * order, so a change to one needs the same change in the other.
 */
#include "devserver/fanout/chat_fanout.h"

#include <charconv>
#include <optional>
#include <vector>

namespace pd::devserver::fanout {

using namespace pd::devserver::store;
namespace {

// Fields as netstrings ("<length>:<bytes>,"), so that every byte of a name or a
// text goes across as it was stored.
constexpr std::string_view kPosted = "posted 1";
// Tags are compared in full, number included, so a tag with another number is refused by
// DecodeChatChange.
constexpr std::string_view kDeleted = "deleted 1";
constexpr std::string_view kAccountDeleted = "account deleted 1";
constexpr std::string_view kBlocked = "blocked 1";
constexpr std::string_view kUnblocked = "unblocked 1";
// A posted message is the longest kind: tag, id, time, author, name and text.
constexpr size_t kMaxFields = 6;

void Put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

// For "3:abc," the colon is at 1 and n is 3; the four bytes after the colon are the field and its
// comma, and 1 + 2 + 3 = 6 bytes are removed. The results are views into the input. An empty input
// gives an empty list, which DecodeChatChange refuses.
std::optional<std::vector<std::string_view>> Fields(std::string_view in) {
  std::vector<std::string_view> out;
  while (!in.empty()) {
    if (out.size() == kMaxFields) return std::nullopt;
    size_t colon = in.find(':');
    // At most nine digits of length, so n + 1 below cannot overflow.
    if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
    size_t n = 0;
    auto [end, ec] = std::from_chars(in.data(), in.data() + colon, n);
    if (ec != std::errc() || end != in.data() + colon || in.size() - colon - 1 < n + 1)
      return std::nullopt;
    if (in[colon + 1 + n] != ',') return std::nullopt;
    out.push_back(in.substr(colon + 1, n));
    in.remove_prefix(colon + 2 + n);
  }
  return out;
}

std::optional<int64_t> ToInt64(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string EncodeChatChange(const ChatChange& change) {
  std::string out;
  const ChatRecord& r = change.record;
  if (change.kind == ChatChange::Kind::kDeleted) {
    Put(out, kDeleted);
    Put(out, std::to_string(r.id));
    return out;
  }
  if (change.kind == ChatChange::Kind::kAccountDeleted) {
    Put(out, kAccountDeleted);
    Put(out, std::to_string(r.player_id));
    return out;
  }
  if (change.kind == ChatChange::Kind::kBlocked || change.kind == ChatChange::Kind::kUnblocked) {
    Put(out, change.kind == ChatChange::Kind::kBlocked ? kBlocked : kUnblocked);
    Put(out, std::to_string(r.player_id));
    Put(out, std::to_string(r.id));
    return out;
  }
  Put(out, kPosted);
  Put(out, std::to_string(r.id));
  Put(out, std::to_string(r.created_at));
  Put(out, std::to_string(r.player_id));
  Put(out, r.name);
  Put(out, r.text);
  return out;
}

Result<ChatChange> DecodeChatChange(std::span<const uint8_t> bytes) {
  auto fields = Fields(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!fields || fields->empty()) return Fail("chat change: not a chat change");
  const auto& f = *fields;
  ChatChange change;
  if (f[0] == kDeleted) {
    // The field count is tested before f[1] is read; a wrong count and a bad number end in the
    // same failure.
    auto id = f.size() == 2 ? ToInt64(f[1]) : std::nullopt;
    if (!id) return Fail("chat change: a deletion without a message id");
    change.kind = ChatChange::Kind::kDeleted;
    change.record.id = *id;
    return change;
  }
  if (f[0] == kAccountDeleted) {
    auto player = f.size() == 2 ? ToInt64(f[1]) : std::nullopt;
    if (!player) return Fail("chat change: an account deletion without a player id");
    change.kind = ChatChange::Kind::kAccountDeleted;
    change.record.player_id = *player;
    return change;
  }
  if (f[0] == kBlocked || f[0] == kUnblocked) {
    auto blocker = f.size() == 3 ? ToInt64(f[1]) : std::nullopt;
    auto author = f.size() == 3 ? ToInt64(f[2]) : std::nullopt;
    if (!blocker || !author) return Fail("chat change: a block without its blocker and author");
    change.kind = f[0] == kBlocked ? ChatChange::Kind::kBlocked : ChatChange::Kind::kUnblocked;
    change.record.player_id = *blocker;
    change.record.id = *author;
    return change;
  }
  if (f[0] != kPosted) return Fail("chat change: not a chat change of this version");
  if (f.size() != 6)
    return Fail("chat change: a message without its id, time, author, name or text");
  auto id = ToInt64(f[1]);
  auto at = ToInt64(f[2]);
  auto player = ToInt64(f[3]);
  if (!id || !at || !player)
    return Fail("chat change: a message whose id, time or author is not a number");
  // The kind is kPosted by default. Name and text are copied, so the change does not depend on the
  // input bytes afterwards.
  change.record = ChatRecord{*id, *at, *player, std::string(f[4]), std::string(f[5])};
  return change;
}

}  // namespace pd::devserver::fanout
