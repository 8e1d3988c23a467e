/*
 * Sends the player's chat texts and keeps the rows of Chat_Content in step with what the server
 * reports. Typed texts go over the game link, or by web post when the shared state says the server
 * could not be reached; a post is answered with a whole feed. Feeds, from a reply or from the
 * shared state, go through ShowFeed, while single new messages go through AddNewest. Both consult
 * the lists of removed and recently arrived messages, so that a late feed neither brings back a
 * removed message nor loses a new one. Texts that could not go out wait in unsent_ and are drawn
 * again with each feed.
 */
#include "chat/chat_feed.h"

#include "chat/blocked_players.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/toast.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "wire/list_bounds.h"

namespace pd::chat {

using session::Data;
using session::FindLibrary;
using session::GetDataValue;
using session::IsRetryOutcome;
using session::Library;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

constexpr std::string_view kChatPath = "/rodorEZ_chat.php";
constexpr std::string_view kMessagePrefab = "Prefabs/ChatMessage";
constexpr std::string_view kPendingPrefab = "Prefabs/ChatPending";
// The number of texts asked of a message row; AddMessage fills four of them by index.
constexpr size_t kMessageTexts = 5;

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// The fields come in the order date, name, text, id, and only name and text are URL-decoded.
// Fields after the fourth are ignored.
std::optional<ChatMessage> ParseChatRecord(std::string_view record) {
  std::vector<std::string> fields = SplitListRecord(record);
  if (fields.size() < 4) return std::nullopt;
  return ChatMessage{fields[0], wire::UrlDecode(fields[1]), wire::UrlDecode(fields[2]), fields[3]};
}

std::optional<std::vector<ChatMessage>> ParseChatReply(std::string_view body) {
  // At most the newest kChatFeedRecords messages and the empty record that ends
  // them; the rest of a longer reply is not even split.
  std::vector<std::string> records = SplitRecords(body, wire::kChatFeedRecords + 1);
  // A feed ends with an empty record, so a single record with content is some other answer, such
  // as a refusal. An empty or blank body passes and gives an empty feed, which callers must tell
  // apart from nullopt.
  if (records.size() == 1 && !Blank(records[0])) return std::nullopt;
  std::vector<ChatMessage> messages;
  // The last record is never read: two messages and the closing empty record make three records
  // and two rounds. Writing i + 1 on the left keeps the test right for zero records, where size()
  // - 1 would wrap.
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const std::string& r = records[i];
    auto date = GetDataValue(r, "da:");
    auto name = GetDataValue(r, "n:");
    auto text = GetDataValue(r, "m:");
    auto id = GetDataValue(r, "id:");
    if (!date || !name || !text || !id) {
      spdlog::warn(
          "chat reply: record {} lacks one of da:, n:, m:, id: ('{}'); the rest is not shown", i,
          r);
      // The messages read so far are still returned, so the caller treats the reply as a feed and
      // not as a refusal.
      break;
    }
    messages.push_back(ChatMessage{*date, wire::UrlDecode(*name), wire::UrlDecode(*text), *id});
  }
  return messages;
}

std::optional<std::string_view> CommandDoneText(std::string_view posted) {
  struct Done {
    std::string_view command, text;
  };
  // The report prefix is not a prefix of another command's, nor they of it.
  constexpr Done kDone[] = {{kReportCommand, "Reported"},
                            {kBlockCommand, "Blocked"},
                            {kUnblockCommand, "Unblocked"},
                            {kDeleteCommand, "Deleted"},
                            {kBanCommand, "Banned"}};
  for (const Done& d : kDone) {
    // A text shorter than the command gives a shorter substr and so does not match. An ordinary
    // message matches no entry and ends in nullopt.
    if (posted.substr(0, d.command.size()) == d.command) return d.text;
  }
  return std::nullopt;
}

// May be null, so callers test it; the coroutines ask for it after their first wait rather than
// carry it across.
Library* ChatFeed::library() const {
  return FindLibrary(owner_.engine());
}

platform::Element* ChatFeed::Content() const {
  platform::Element* content = owner_.engine().Find("Chat_Content");
  if (!content) spdlog::warn("chat: the scene shows no Chat_Content");
  return content;
}

platform::Element* ChatFeed::AddMessage(platform::Element& content, const ChatMessage& message) {
  platform::Element* row = platform::AddRow(owner_.engine(), content, kMessagePrefab);
  if (!row) return nullptr;
  // This name is the key to the row: PutOnTop, Remove and SendCommand find message 42 as "chat42".
  row->set_name("chat" + message.id);
  std::vector<platform::TextFacet*> texts = platform::RowTexts(*row, kMessageTexts);
  if (!texts.empty()) {
    texts[kChatNameText]->text = message.name;
    texts[kChatDateText]->text = message.date;
    texts[kChatIdText]->text = message.id;
    texts[kChatMessageText]->text = message.text;
  }
  // Names are unique, and the records carry no author id: the player's own
  // messages are those under their name.
  const bool own = !message.name.empty() && message.name == Data::Instance().player.DisplayName;
  // The test for an empty name keeps nameless messages from being marked as own while the player
  // has no display name either.
  if (own) {
    if (platform::Element* mark = row->FindDescendant("ChatMessage_own")) mark->SetActive(true);
    if (!texts.empty()) texts[kChatNameText]->color = platform::Color{255, 184, 0, 255};
  }
  return row;
}

void ChatFeed::ShowEmptyState(const platform::Element& content) {
  platform::SetText(owner_.engine(), "Chat_Empty",
                    platform::ListRowCount(content) == 0 ? kNoMessagesText : "",
                    platform::Quiet::kYes);
}

void ChatFeed::ClearSentText(const std::string& sent) {
  platform::Element* field = owner_.engine().Find("ChatSend");
  if (!field || !field->input) {
    spdlog::warn("chat: no input field ChatSend to empty");
    return;
  }
  // The answer comes later than the send, and the player may have typed on: if "hi" was sent and
  // the field now holds "hi all", it is left alone.
  if (field->input->text == sent) field->input->text.clear();
}

void ChatFeed::Send() {
  platform::Element* field = owner_.engine().Find("ChatSend");
  if (!field || !field->input) {
    spdlog::warn("chat: no input field ChatSend; nothing sent");
    return;
  }
  // The field is not emptied here. That happens once a feed answers the post, a message arrives
  // over the link, or the text is put among the unsent ones.
  std::string text = field->input->text;
  Library* lib = library();
  if (!lib) {
    spdlog::error("chat: no shared state; nothing sent");
    return;
  }
  if (lib->failed_to_connect_to_server) {
    owner_.StartTask(Fetch(std::move(text)));
    return;
  }
  SendOverLink(text);
}

void ChatFeed::AddUnsent(platform::Element& content, const std::string& text) {
  platform::Element* row = platform::AddRow(owner_.engine(), content, kPendingPrefab);
  if (!row) return;  // logged
  row->set_name("chat_pending");
  // Each pending row goes to the top, so when ShowFeed adds them in stored order the latest unsent
  // text ends up first.
  row->SetSiblingIndex(0);
  if (std::vector<platform::TextFacet*> texts = platform::RowTexts(*row, 1); !texts.empty())
    texts[0]->text = text;
}

void ChatFeed::Resend(const std::string& text) {
  // Taken out before the new try, because SendOverLink adds the text again if the link is still
  // down. Only one entry goes, so the same text waiting twice keeps its other copy.
  if (auto it = std::find(unsent_.begin(), unsent_.end(), text); it != unsent_.end())
    unsent_.erase(it);
  Library* lib = library();
  if (!lib) return;
  if (lib->failed_to_connect_to_server) {
    owner_.StartTask(Fetch(text));
    return;
  }
  SendOverLink(text);
}

void ChatFeed::SendOverLink(const std::string& text) {
  const net::GameLink& link = net::CurrentGameLink();
  // A link that offers no is_connected counts as up.
  if (link.is_connected && !link.is_connected()) {
    // Down: nothing would go out. The message waits where the player sees it.
    if (unsent_.size() >= kRemembered) unsent_.erase(unsent_.begin());
    unsent_.push_back(text);
    if (platform::Element* content = Content()) {
      AddUnsent(*content, text);
      ShowEmptyState(*content);
    }
    ClearSentText(text);
    return;
  }
  // AddNewest reads these two: at its next step after a send it empties the input field if that
  // still holds this text.
  sent_chat = true;
  sent_text_ = text;
  if (link.send_chat) link.send_chat(text);
}

// Posts a message or a command and shows the feed that comes back. The text is taken by value
// because it must outlive the caller: it is needed again after the reply, for the retry, the toast
// and the block list.
platform::Task ChatFeed::Fetch(std::string text) {
  co_await platform::NextFrame();
  Library* lib = library();
  if (!lib) co_return;
  wire::Form form{{"player_id", lib->String("id").value_or("")},
                  {"message", text},
                  {"name", Data::Instance().player.DisplayName},
                  // Session binding: the reference back end refuses a chat post whose
                  // session does not belong to the player; other servers ignore it.
                  {"session", lib->session}};
  std::string url = owner_.engine().settings().web_base_url + std::string(kChatPath);
  FeedAsked();
  platform::WebResult reply = co_await owner_.engine().web().Post(url, std::move(form));
  if (IsRetryOutcome(reply)) {
    // The retry hook gets the text back; until then the feed, the block list and the input field
    // stay untouched.
    if (hooks_.retry_fetch) hooks_.retry_fetch(text);
    co_return;
  }
  std::optional<std::vector<ChatMessage>> messages = ParseChatReply(reply.body);
  if (!messages) {
    // A refusal, not a feed: the feed and the typed text stay as they are.
    spdlog::warn("chat: the chat post was answered '{}', not with a feed", reply.body);
    if (CommandDoneText(text)) platform::ShowToast(owner_.engine(), "Not done: the server refused");
    co_return;
  }
  // Only here is a command known to be accepted, since the reply did read as a feed. The toast and
  // the stored block list therefore wait until this point.
  if (std::optional<std::string_view> done = CommandDoneText(text))
    platform::ShowToast(owner_.engine(), *done);
  const bool unblock = text.starts_with(kUnblockCommand);
  if (text.starts_with(kBlockCommand)) {
    const std::string id = text.substr(kBlockCommand.size());
    // SendCommand noted the name when the block was asked for. Without a noted name the block is
    // not added to the stored list, as a row there needs one.
    if (auto it = block_names_.find(id); it != block_names_.end()) {
      AddBlockedPlayer(owner_.engine().prefs(), {id, it->second});
      block_names_.erase(it);
    }
  } else if (unblock) {
    RemoveBlockedPlayer(owner_.engine().prefs(), text.substr(kUnblockCommand.size()));
    // Redrawn only while it is open, because ShowBlockedPlayers also shows the canvas and would
    // otherwise open it over the player's screen.
    if (platform::CanvasShown(owner_.engine(), "Canvas_Blocked"))
      ShowBlockedPlayers(owner_.engine());
  }
  // Looked up after the block list is saved, so a scene without the chat list does not cost the
  // player that change.
  platform::Element* content = Content();
  if (!content) co_return;
  ShowFeed(*content, *messages);
  // An unblock comes from the Options' list: the feed is brought up to date
  // behind it, not to the front.
  if (!unblock) BringToFront();
  ClearSentText(text);
}

// Draws the feed held in the shared state. Records are read before any row changes; at the first
// one that does not read, the earlier messages are still shown, but the chat is not brought to the
// front.
void ChatFeed::Rebuild() {
  Library* lib = library();
  platform::Element* content = Content();
  if (!lib || !content) return;
  std::vector<ChatMessage> messages;
  bool whole = true;
  for (const std::string& record : lib->chat_messages) {
    if (messages.size() == wire::kChatFeedRecords) break;  // the newest are kept
    std::optional<ChatMessage> m = ParseChatRecord(record);
    if (!m) {
      spdlog::warn("chat: feed record '{}' has fewer than four fields; the rest is not shown",
                   record);
      whole = false;
      break;
    }
    messages.push_back(std::move(*m));
  }
  ShowFeed(*content, messages);
  if (whole) BringToFront();
}

// Replaces the rows in a fixed order: the feed, then newer messages above it, then the unsent
// texts above those.
void ChatFeed::ShowFeed(platform::Element& content, const std::vector<ChatMessage>& messages) {
  platform::ClearList(owner_.engine(), content);
  size_t shown = 0;
  for (const ChatMessage& m : messages) {
    if (shown == wire::kChatFeedRecords) break;
    // The feed may have been written before a removal reached this player, so removed ids are
    // checked again here.
    if (!Removed(m.id) && AddMessage(content, m)) ++shown;
  }
  // Messages that arrived but are not in this feed are put on top, oldest first. With feed 7, 6
  // and arrivals 7, 8, the 7 is passed over and the 8 goes up, giving 8, 7, 6. Removed ids need no
  // test, as Remove takes them out of since_asked_.
  for (const ChatMessage& m : since_asked_) {
    if (std::none_of(messages.begin(), messages.end(),
                     [&](const ChatMessage& f) { return f.id == m.id; })) {
      PutOnTop(content, m);
    }
  }
  // Trimmed before the pending rows are added, so that they do not push messages out of this feed.
  platform::TrimList(owner_.engine(), content, wire::kChatFeedRecords);
  // The messages that could not go out stay on top until sent again.
  for (const std::string& text : unsent_) AddUnsent(content, text);
  ShowEmptyState(content);
}

void ChatFeed::PutOnTop(platform::Element& content, const ChatMessage& message) {
  platform::Element* row = owner_.engine().Find("chat" + message.id);
  // An element of that name outside this list is not moved; a new row is made instead. A row
  // already in the list keeps its texts and only changes place.
  if (!row || row->parent() != &content) row = AddMessage(content, message);
  if (row) row->SetSiblingIndex(0);
}

bool ChatFeed::Removed(const std::string& id) const {
  return std::find(removed_.begin(), removed_.end(), id) != removed_.end();
}

void ChatFeed::BringToFront() {
  // The request is used up here. A feed asked for by Refresh does not pull the player back to a
  // chat they have left, while one that answers a sent message is shown wherever they are.
  const bool requested = std::exchange(feed_requested_, false);
  if (requested && hooks_.chat_on_screen && !hooks_.chat_on_screen())
    return;  // the player moved on
  if (hooks_.show_chat) hooks_.show_chat();
}

void ChatFeed::AddNewest() {
  Library* lib = library();
  platform::Element* content = Content();
  if (!lib || !content) return;
  // Every message that came since the last step, oldest first, so that the
  // newest ends on top; the single slot when nothing else is waiting.
  std::vector<std::string> records = std::exchange(lib->chat_message_backlog, {});
  if (records.empty()) records.push_back(lib->chat_message);
  for (const std::string& record : records) {
    std::optional<ChatMessage> m = ParseChatRecord(record);
    if (!m) {
      spdlog::warn("chat: message record '{}' has fewer than four fields; not shown", record);
      continue;
    }
    if (Removed(m->id)) {
      spdlog::debug("chat: message {} came after its removal; not shown", m->id);
      continue;
    }
    // A message already shown (the feed that was asked for crossed its broadcast)
    // moves to the top instead of showing twice.
    PutOnTop(*content, *m);
    // Kept for ShowFeed, in case a feed written before this message arrives after it. The oldest
    // entry makes room once kRemembered are held.
    if (since_asked_.size() >= kRemembered) since_asked_.erase(since_asked_.begin());
    since_asked_.push_back(std::move(*m));
  }
  // The feed keeps its newest messages: the oldest go from the bottom.
  platform::TrimList(owner_.engine(), *content, wire::kChatFeedRecords);
  ShowEmptyState(*content);
  // The flag is lowered so that this happens once per send, and later arrivals leave the field
  // alone.
  if (sent_chat) {
    sent_chat = false;
    ClearSentText(sent_text_);
  }
}

void ChatFeed::Remove(int id) {
  // Every copy goes: a removed message must not stay on screen.
  const std::string key = std::to_string(id);
  // The id is remembered because the message, or a feed that holds it, can still arrive after its
  // removal. Past kRemembered ids the oldest is forgotten.
  if (!Removed(key)) {
    if (removed_.size() >= kRemembered) removed_.pop_front();
    removed_.push_back(key);
  }
  std::erase_if(since_asked_, [&](const ChatMessage& m) { return m.id == key; });
  // The loop below ends only when Find no longer returns a row of this name, so it relies on
  // Destroy taking the element out of Find's reach at once.
  const std::string name = "chat" + key;
  while (platform::Element* message = owner_.engine().Find(name)) owner_.engine().Destroy(message);
  if (platform::Element* content = Content()) ShowEmptyState(*content);
}

void ChatFeed::Refresh() {
  Library* lib = library();
  if (!lib) return;
  // Set before either route starts, so that BringToFront can tell this feed from one that answers
  // a message.
  feed_requested_ = true;
  if (lib->failed_to_connect_to_server) {
    owner_.StartTask(ReadFeed());
  } else {
    FeedAsked();
    if (const net::GameLink& link = net::CurrentGameLink(); link.fetch_chat) link.fetch_chat();
  }
}

// Asks for the feed without posting a message, for when the game server could not be reached.
platform::Task ChatFeed::ReadFeed() {
  co_await platform::NextFrame();
  Library* lib = library();
  if (!lib) co_return;
  wire::Form form{{"player_id", lib->String("id").value_or("")}, {"session", lib->session}};
  std::string url = owner_.engine().settings().web_base_url + std::string(kChatFeedPath);
  FeedAsked();
  platform::WebResult reply = co_await owner_.engine().web().Post(url, std::move(form));
  // Not retried: the feed also comes with the next message the player sends.
  std::optional<std::vector<ChatMessage>> messages;
  // A failed connection, another status and a reply that is not a feed all leave this empty and
  // share the path below.
  if (!reply.connection_error && reply.status == 200) messages = ParseChatReply(reply.body);
  platform::Element* content = Content();
  if (!content) co_return;
  if (!messages) {
    spdlog::info("chat: no read-only feed from the service (status {}); it comes with a message",
                 reply.status);
    // Rows already on screen stay as they are; the hint is written only when the list has none.
    if (platform::ListRowCount(*content) == 0) {
      platform::SetText(owner_.engine(), "Chat_Empty", kFeedWithNextMessageText,
                        platform::Quiet::kYes);
    }
    co_return;
  }
  ShowFeed(*content, *messages);
  BringToFront();
}

void ChatFeed::CloseReportBox() {
  platform::ShowCanvas(owner_.engine(), "Canvas_Chat_Report", false);
}

// The id is the one UnblockButton stored. Like the commands of SendCommand, this goes by web post
// even when the link is up, because Fetch updates the stored block list from the reply.
void ChatFeed::Unblock() {
  Library* lib = library();
  if (!lib) return;
  owner_.StartTask(Fetch(std::string(kUnblockCommand) + lib->current_chat_message));
}

void ChatFeed::AskBan() {
  platform::ShowCanvas(owner_.engine(), "Canvas_ConfirmBan", true);
}

void ChatFeed::ConfirmBan() {
  platform::ShowCanvas(owner_.engine(), "Canvas_ConfirmBan", false);
  // The message id is read only now, so current_chat_message must still name the same message as
  // when the ban was asked for.
  SendCommand(kBanCommand);
}

void ChatFeed::CancelBan() {
  platform::ShowCanvas(owner_.engine(), "Canvas_ConfirmBan", false);
}

void ChatFeed::SendCommand(std::string_view command) {
  CloseReportBox();
  Library* lib = library();
  if (!lib) return;
  if (command == kBlockCommand) {
    // The author's name, for the list of blocked players once the block is in.
    const std::string id = lib->current_chat_message;
    // The name is copied from the row now, since the row may be gone or rebuilt when the reply
    // arrives. If no row is found the block is still sent, only without a name for the stored
    // list.
    if (platform::Element* row = owner_.engine().Find("chat" + id)) {
      std::vector<platform::TextFacet*> texts = platform::RowTexts(*row, kMessageTexts);
      if (!texts.empty()) block_names_[id] = texts[kChatNameText]->text;
    }
  }
  // The id follows the command directly, with nothing between them; Fetch gets it back by cutting
  // off the command's length.
  owner_.StartTask(Fetch(std::string(command) + lib->current_chat_message));
}

}  // namespace pd::chat
