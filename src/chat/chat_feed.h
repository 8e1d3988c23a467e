// The global chat feed under "Chat_Content": one message element (from
// "Prefabs/ChatMessage", named "chat" + id) per message, newest at the top as the
// servers send them, the newest wire::kChatFeedRecords at most; a whole feed rebuilt from the game
// server or from the web service's reply to a chat post, one new message put on top, a message
// removed by id, the player's own messages marked, sending, and the moderation commands, which
// always travel as chat posts over the web. Names and messages are plain text: the message
// template's texts never interpret markup.
//
// The main menu owns the feed and forwards its chat operations here (ChatSend,
// fetchChat, ChatArrive, ChatMessageArrive, deleteMessage, closeReportBox and the
// four commands); the feed sends over the game-server link itself
// (net::CurrentGameLink). Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"

namespace pd::platform {
class Component;
class Element;
}  // namespace pd::platform
namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::chat {

// One chat message as shown: name and message decoded, date and id as sent.
struct ChatMessage {
  std::string date;
  std::string name;
  std::string text;
  std::string id;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// A game-server record "date#name#message#id" (name and message URL-encoded).
// nullopt when it has fewer than four fields.
std::optional<ChatMessage> ParseChatRecord(std::string_view record);

// The messages of the web service's chat reply: one field-reply record per
// message ("da:", "n:", "m:", "id:"), then an empty last record, which holds none;
// the first (newest) wire::kChatFeedRecords of a longer reply.
// Reading stops at a record without one of the four keys (logged): the messages
// before it are kept. nullopt when the body is no feed at all but a single record
// that is not blank (a refusal such as "sessionerror"), which must not empty the
// feed the player sees.
std::optional<std::vector<ChatMessage>> ParseChatReply(std::string_view body);

// Texts of a message element, in the template's order.
inline constexpr size_t kChatNameText = 0;
inline constexpr size_t kChatDateText = 1;
inline constexpr size_t kChatIdText = 3;
inline constexpr size_t kChatMessageText = 4;

// The moderation commands: a chat post of the prefix followed by the message id.
inline constexpr std::string_view kReportCommand = "rodorEZreported";
inline constexpr std::string_view kBlockCommand = "rodorEZblocked";
inline constexpr std::string_view kDeleteCommand = "rodorEZdelete";
inline constexpr std::string_view kBanCommand = "rodorEZban";

// What a toast says once the service has answered a moderation command, or
// nullopt for a chat post that is no command.
std::optional<std::string_view> CommandDoneText(std::string_view posted);

// The web service's read-only feed: the chat's reply without a post.
inline constexpr std::string_view kChatFeedPath = "/rodorEZ_chat_feed.php";
// Shown in "Chat_Empty" over the web when the service offers no such feed.
inline constexpr std::string_view kFeedWithNextMessageText =
    "The chat shows here with your next message";

// Shown in "Chat_Empty" while the feed holds no message.
inline constexpr std::string_view kNoMessagesText = "No messages yet";

class ChatFeed {
 public:
  // What the feed tells its owner, and asks it.
  struct Hooks {
    // Brings the chat panel to the front with its tab highlighted.
    std::function<void()> show_chat;
    // Whether the chat tab is the one on screen.
    std::function<bool()> chat_on_screen;
    // Restarts fetchChat with the same text (the owner's retry after a failure).
    std::function<void(const std::string& text)> retry_fetch;
  };

  // `owner` runs the feed's tasks and reaches the scene; valid from its Awake on.
  ChatFeed(platform::Component& owner, Hooks hooks) : owner_(owner), hooks_(std::move(hooks)) {}

  // ChatSend: the text of the field "ChatSend" (an empty one too), posted over
  // the web after a failed connection, else sent over the game server; the field
  // is emptied when the web reply or the game server's echo arrives. While the
  // game-server link is down the message cannot go: it is put on top of the
  // feed as "not sent — tap to retry" ("Prefabs/ChatPending") and the field is
  // emptied for the next one.
  void Send();
  // A tap on "not sent — tap to retry": sends `text` as Send does.
  void Resend(const std::string& text);
  // fetchChat: waits a frame, posts `text` to "/rodorEZ_chat.php" and rebuilds
  // the feed from the reply. A connection error or an empty body restarts it.
  platform::Task Fetch(std::string text);
  // ChatArrive: the feed rebuilt from Library.chat_messages, then the chat panel
  // to the front. Stops at a record that cannot be read.
  void Rebuild();
  // ChatMessageArrive: Library.chat_message put on top of the feed.
  void AddNewest();
  // deleteMessage: removes the element "chat" + `id`; nothing when none is shown.
  void Remove(int id);
  // Asks for the whole feed when the chat tab opens: FETCH_CHAT over the game
  // server. Over the web no chat post is made for it (the chat post sends its
  // text, an empty one too, as the player's message): the feed is read from
  // the read-only "/rodorEZ_chat_feed.php" where the service offers it, and
  // otherwise comes with the player's next message.
  void Refresh();
  platform::Task ReadFeed();

  // closeReportBox: hides "Canvas_Chat_Report" (the moderator's part with it).
  void CloseReportBox();
  // reportChat, blockUser, deleteChat, banUser: the box closes and the command
  // for Library.current_chat_message is posted over the web; once the service
  // has answered, a toast says it was done ("Reported", "Blocked", ...).
  void SendCommand(std::string_view command);
  // banUser asks first: "Canvas_ConfirmBan" over the box; confirmBan sends the
  // ban, cancelBan closes the question and leaves the box as it was.
  void AskBan();
  // unblockUser: the block of the author of Library.current_chat_message (a row
  // of the blocked players' list) is lifted over the web.
  void Unblock();
  void ConfirmBan();
  void CancelBan();

  // True from a send over the game server until a single message arrives.
  bool sent_chat = false;

 private:
  session::Library* library() const;
  // Sends over the game server, or keeps `text` as an unsent message on top.
  void SendOverLink(const std::string& text);
  void AddUnsent(platform::Element& content, const std::string& text);
  // Adds one message element at the end of "Chat_Content"; nullptr when it could
  // not be built.
  platform::Element* AddMessage(platform::Element& content, const ChatMessage& message);
  // "Chat_Empty" says so when the feed holds no message.
  void ShowEmptyState(const platform::Element& content);
  // Empties "ChatSend" when it still holds `sent`: text typed since is kept.
  void ClearSentText(const std::string& sent);
  platform::Element* Content() const;
  // Clears "Chat_Content" and builds `messages` (newest first) in it, leaving
  // out the removed ones, then puts back on top the game server's messages that
  // came since the feed was asked for and that the feed lacks.
  void ShowFeed(platform::Element& content, const std::vector<ChatMessage>& messages);
  // A new message on top; one already shown moves there instead of showing twice.
  void PutOnTop(platform::Element& content, const ChatMessage& message);
  // Called as a feed is asked for: what came before it is in that feed.
  void FeedAsked() { since_asked_.clear(); }
  bool Removed(const std::string& id) const;
  // After a rebuild: the chat panel to the front, as a feed's arrival does,
  // unless the feed answers the player's own opening of the tab and the player
  // has gone on to another tab meanwhile.
  void BringToFront();

  platform::Component& owner_;
  Hooks hooks_;
  std::string sent_text_;        // what the last send over the game server sent
  bool feed_requested_ = false;  // Refresh asked for the feed that comes next
  // A feed and the game server's messages travel apart (the web reply, or a
  // feed the server read just before it stored a message it then handed out):
  // a feed can arrive after a message it lacks, or after the removal of one it
  // holds. So the feed keeps the messages that came since it was last asked for
  // (oldest first) and the ids removed lately, the newest kRemembered of each.
  static constexpr size_t kRemembered = 200;
  std::vector<ChatMessage> since_asked_;
  std::deque<std::string> removed_;
  // The messages that could not go out (the link was down), oldest first.
  std::vector<std::string> unsent_;
  // The authors of the blocks sent and not answered yet, by message id.
  std::map<std::string, std::string> block_names_;
};

}  // namespace pd::chat
