// libFuzzer target: the readers of the records that fill the chat feed and the
// list panels: the web service's chat reply, the game server's chat records
// ("date#name#message#id"), the ticket leaderboard's and the past results' list
// records. The body is read as a reply and its records as the arrays the game
// server sends.
#include <cstdint>
#include <string>

#include "chat/chat_feed.h"
#include "fuzz_support.h"
#include "lists/prize_results.h"
#include "lists/ticket_leaderboard.h"
#include "session/web_reply.h"

namespace {

using pd::fuzz::Check;

void ChatRecord(const std::string& record) {
  const auto fields = pd::session::SplitListRecord(record);
  const std::optional<pd::chat::ChatMessage> m = pd::chat::ParseChatRecord(record);
  Check(m.has_value() == (fields.size() >= 4),
        "a chat record reads exactly when it has four fields");
  if (!m) return;
  Check(m->date == fields[0] && m->id == fields[3], "date and id are kept as sent");
  Check(m->name == pd::wire::UrlDecode(fields[1]) && m->text == pd::wire::UrlDecode(fields[2]),
        "name and text are decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = pd::fuzz::AsText(data, size);
  const std::vector<std::string> records = pd::session::SplitRecords(body);

  const auto feed = pd::chat::ParseChatReply(body);
  if (feed) Check(feed->size() < records.size(), "the chat reply's last record holds no message");

  for (const std::string& record : records) ChatRecord(record);

  const std::vector<pd::lists::LeaderRow> leaders = pd::lists::LeaderboardRows(records);
  Check(leaders.size() <= records.size(), "at most one leaderboard row a record");
  const std::vector<pd::lists::ResultRow> results = pd::lists::ResultRows(records);
  Check(results.size() <= records.size(), "at most one result row a record");
  return 0;
}
