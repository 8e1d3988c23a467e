// The chat feed on the real main scene: the web reply and the game server's
// messages becoming message elements (through the link's own dispatcher), sending
// over either transport, the report box and the moderation commands, and what a
// player sees of a feed (newest on top, own messages marked, markup shown as
// written, the empty-feed text).
#include <gtest/gtest.h>

#include <algorithm>

#include "chat/blocked_players.h"
#include "chat/chat_feed.h"
#include "menu/menu_fixture.h"
#include "net/networking_manager.h"
#include "platform/scene_edit.h"
#include "wire/list_bounds.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::net {

using session::Library;

// Reaches the link's dispatcher, so that a message takes the path a received one
// takes: handler, shared state, the menu's poll.
struct NetworkingManagerTestAccess {
  static void Deliver(NetworkingManager& m, uint16_t tag, std::span<const uint8_t> payload) {
    m.OnMessageReceived(tag, payload);
  }
  static void SetLibrary(NetworkingManager& m, Library* library) { m.library = library; }
};
}  // namespace pd::net

namespace pd::testing {

using chat::kChatIdText;
using chat::kChatMessageText;
using chat::kChatNameText;
using chat::kDeleteCommand;

namespace {

using net::NetworkingManagerTestAccess;
using wire::PayloadWriter;
using wire::Tags;

constexpr const char* kChatPath = "/rodorEZ_chat.php";

class ChatTest : public MenuTest {
 protected:
  ChatTest() {
    link_->connected = true;
    LoadMain();
    player().DisplayName = "Zoe";
  }
  void OverTheWeb() { library_->failed_to_connect_to_server = true; }

  platform::Element& Content() { return h_.Get("Chat_Content"); }
  // The names of the message elements, top first.
  std::vector<std::string> Messages() {
    std::vector<std::string> names;
    for (auto& child : Content().children()) {
      if (!child->destroyed() && child->name() != "blankspacer") names.push_back(child->name());
    }
    return names;
  }
  std::string TextOf(const std::string& message, size_t index) {
    platform::Element* e = h_.engine().Find(message);
    if (!e) {
      ADD_FAILURE() << "no message " << message;
      return "";
    }
    return e->TextsInChildren().at(index)->text;
  }
  std::vector<FakeWebTransport::Posted> ChatPosts() { return h_.web().PostedTo(kChatPath); }
  // Runs frames until `n` chat posts went out (each waits a frame first).
  void UntilChatPosts(size_t n) {
    ASSERT_TRUE(h_.RunUntil([&] { return ChatPosts().size() >= n; }, 10)) << ChatPosts().size();
  }
  // Answers the pending chat post and lets the reply be handled.
  void Reply(const std::string& body) {
    h_.web().QueueFor(kChatPath, FakeReply::Body(body));
    h_.RunFrames(2);
  }
  std::string& Field() { return h_.Get("ChatSend").input->text; }

  // A game-server message through the link's dispatcher, then one poll step.
  void Receive(uint16_t tag, const PayloadWriter& w) {
    net::NetworkingManager* link = net::NetworkingManager::Instance();
    ASSERT_NE(link, nullptr);
    NetworkingManagerTestAccess::SetLibrary(*link, library_);
    NetworkingManagerTestAccess::Deliver(*link, tag, w.bytes());
    h_.engine().RunFixedStep();
  }
  static PayloadWriter One(const std::string& text) {
    PayloadWriter w;
    w.WriteString(text);
    return w;
  }
};

TEST_F(ChatTest, TheWebReplyBuildsOneDecodedMessagePerRecordNewestFirst) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> elements;
    std::string first_name, first_text;
  };
  const Case cases[] = {
      {"one record and the empty last one",
       "da:2026-12-22 09:58|n:Ann|m:hi|id:7;",
       {"chat7"},
       "Ann",
       "hi"},
      {"percent escapes and plus signs",
       "da:d|n:Bob%20B+Jr|m:100%25+sure%21+%C3%A9t%C3%A9|id:8;da:d|n:Cy|m:x|id:3;",
       {"chat8", "chat3"},
       "Bob B Jr",
       "100% sure! \xC3\xA9t\xC3\xA9"},
      {"markup in a name stays as written",
       "da:d|n:%3Ccolor%3D%23FF0000%3EEve%3C%2Fcolor%3E|m:%3Cb%3Ehey%3C%2Fb%3E|id:5;",
       {"chat5"},
       "<color=#FF0000>Eve</color>",
       "<b>hey</b>"},
      {"an empty feed", " ", {}, "", ""},
  };
  OverTheWeb();
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_->StartTask(menu_->fetchChat(""));
    UntilChatPosts(++posts);
    Reply(c.body);
    EXPECT_EQ(Messages(), c.elements);
    if (!c.elements.empty()) {
      EXPECT_EQ(TextOf(c.elements[0], kChatNameText), c.first_name);
      EXPECT_EQ(TextOf(c.elements[0], kChatMessageText), c.first_text);
      EXPECT_EQ(TextOf(c.elements[0], kChatIdText), c.elements[0].substr(4));
      // Texts a player wrote are never read as markup.
      for (platform::TextFacet* t : h_.Get(c.elements[0]).TextsInChildren())
        EXPECT_FALSE(t->rich_text);
    }
    EXPECT_EQ(h_.TextOf("Chat_Empty"), c.elements.empty() ? "No messages yet" : "");
    EXPECT_TRUE(CanvasEnabled("Canvas_Chat"));
    EXPECT_TRUE(ActiveSelf("Button_Chat_Focus"));  // the chat tab is the one highlighted
  }
}

TEST_F(ChatTest, SendingOverTheWebPostsTheTextAndClearsTheFieldOnTheReply) {
  OverTheWeb();
  Field() = "hello there";
  h_.Get("Canvas_Chat").canvas->enabled = true;
  h_.engine().input().PressKey(
      platform::Key::kReturn);  // Return in the chat sends, as the button does
  UntilChatPosts(1);
  const FakeWebTransport::Posted post = ChatPosts()[0];
  EXPECT_EQ(post.Field("player_id"), "42");
  EXPECT_EQ(post.Field("message"), "hello there");
  EXPECT_EQ(post.Field("name"), "Zoe");
  ASSERT_FALSE(post.form.empty());
  EXPECT_EQ(post.form.back(), (std::pair<std::string, std::string>{"session", "s3ss10n"}));
  EXPECT_EQ(Field(), "hello there");  // kept until the reply
  EXPECT_TRUE(link_->sent_chats.empty());
  // A lost connection and an empty body post the same text again, each after its
  // wait (0.25 s, then 0.5 s).
  h_.web().QueueFor(kChatPath, FakeReply::ConnectionError());
  h_.RunFor(menu::WebWatch::kFirstWait);
  UntilChatPosts(2);
  h_.web().QueueFor(kChatPath, FakeReply::Body("", 500));
  h_.RunFor(2 * menu::WebWatch::kFirstWait);
  UntilChatPosts(3);
  EXPECT_EQ(ChatPosts()[2].Field("message"), "hello there");
  Reply("da:d|n:Zoe|m:hello+there|id:11;");
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat11"});
  EXPECT_EQ(Field(), "");
}

TEST_F(ChatTest, ARefusalInsteadOfAFeedKeepsTheFeedAndTheText) {
  OverTheWeb();
  menu_->StartTask(menu_->fetchChat(""));
  UntilChatPosts(1);
  Reply("da:d|n:Ann|m:hi|id:7;");
  Field() = "still mine";
  menu_->ChatSend();
  UntilChatPosts(2);
  Reply("sessionerror");
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat7"});
  EXPECT_EQ(Field(), "still mine");
}

TEST_F(ChatTest, SendingOverTheGameServerKeepsTheTextUntilTheEcho) {
  Field() = "hi all";
  menu_->ChatSend();
  EXPECT_EQ(link_->sent_chats, std::vector<std::string>{"hi all"});
  EXPECT_TRUE(h_.web().PostedTo(kChatPath).empty());
  EXPECT_TRUE(menu_->chat_feed().sent_chat);
  h_.RunFrames(3);
  EXPECT_EQ(Field(), "hi all");
  Receive(Tags::SEND_CHAT, One("2026-12-22 10:00#Zoe#hi+all#21"));
  EXPECT_EQ(Field(), "");
  EXPECT_FALSE(menu_->chat_feed().sent_chat);
  // The player's own message is marked; another player's is not.
  Receive(Tags::SEND_CHAT, One("2026-12-22 10:01#Ann#hey#22"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"chat22", "chat21"}));
  EXPECT_TRUE(h_.Get("chat21").FindDescendant("ChatMessage_own")->active_self());
  EXPECT_FALSE(h_.Get("chat22").FindDescendant("ChatMessage_own")->active_self());
  // What the player typed after sending stays when the echo comes.
  Field() = "second";
  menu_->ChatSend();
  Field() = "third, typed meanwhile";
  Receive(Tags::SEND_CHAT, One("2026-12-22 10:02#Zoe#second#23"));
  EXPECT_EQ(Field(), "third, typed meanwhile");
}

TEST_F(ChatTest, AMessageAddedOverTheGameServerIsRemovedWhenTheServerReportsItsId) {
  Receive(Tags::SEND_CHAT, One("d#Ann#hello#9"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat9"});
  EXPECT_EQ(TextOf("chat9", kChatMessageText), "hello");
  Receive(Tags::REPORT_CHAT, One("4"));  // not shown: nothing happens
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat9"});
  Receive(Tags::REPORT_CHAT, One("9"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(h_.TextOf("Chat_Empty"), "No messages yet");
}

// The feed keeps its newest messages: a full feed and then single messages on
// top of it leave the newest wire::kChatFeedRecords, the oldest gone from the
// bottom.
TEST_F(ChatTest, TheFeedKeepsItsNewestMessagesAsNewOnesArrive) {
  std::vector<std::string> feed;
  for (size_t id = wire::kChatFeedRecords + 50; id > 0; --id)
    feed.push_back("d#Ann#m#" + std::to_string(id));
  PayloadWriter w;
  w.WriteStringArray(feed);
  Receive(Tags::FETCH_CHAT, w);
  ASSERT_EQ(Messages().size(), wire::kChatFeedRecords) << "a longer feed keeps its first (newest)";
  EXPECT_EQ(Messages().front(), "chat" + std::to_string(wire::kChatFeedRecords + 50));
  EXPECT_EQ(Messages().back(), "chat51");
  for (int i = 1; i <= 3; ++i) {
    Receive(Tags::SEND_CHAT, One("d#Bob#new#" + std::to_string(1000 + i)));
    h_.RunFrame();  // the oldest go at the end of the frame
  }
  ASSERT_EQ(Messages().size(), wire::kChatFeedRecords);
  EXPECT_EQ(Messages().front(), "chat1003");
  EXPECT_EQ(Messages().back(), "chat54");
}

// Two messages (and two removals) that come before one poll step: the mailbox
// keeps only the newest, but neither message nor removal is lost.
TEST_F(ChatTest, MessagesAndRemovalsArrivingBeforeOnePollStepAreAllShown) {
  net::NetworkingManager* link = net::NetworkingManager::Instance();
  ASSERT_NE(link, nullptr);
  NetworkingManagerTestAccess::SetLibrary(*link, library_);
  for (const char* record : {"d#Ann#one#1", "d#Bob#two#2", "d#Cy#three#3"}) {
    NetworkingManagerTestAccess::Deliver(*link, Tags::SEND_CHAT, One(record).bytes());
  }
  h_.engine().RunFixedStep();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"chat3", "chat2", "chat1"}));
  for (const char* id : {"1", "3"})
    NetworkingManagerTestAccess::Deliver(*link, Tags::REPORT_CHAT, One(id).bytes());
  h_.engine().RunFixedStep();
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat2"});
}

TEST_F(ChatTest, AFeedAndASingleMessageInOneStepLeaveTheSingleMessageOnTop) {
  library_->chat_messages = {"d#Ann#two#2", "d#Bob#one#1"};
  library_->chat_message = "d#Cy#three#3";
  library_->chat_messages_arrived = true;
  library_->chat_message_arrived = true;
  h_.engine().RunFixedStep();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"chat3", "chat2", "chat1"}));
  // The whole feed brings the chat to the front.
  EXPECT_TRUE(CanvasEnabled("Canvas_Chat"));
  // A message already shown moves to the top instead of showing twice.
  library_->chat_message = "d#Bob#one#1";
  library_->chat_message_arrived = true;
  h_.engine().RunFixedStep();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"chat1", "chat3", "chat2"}));
}

// A feed and the game server's single messages travel apart: the server may read
// the feed just before it stores a message that it hands out at once, and a
// command's feed comes over the web while the link goes on. Whatever order they
// arrive in, a message that came after the feed was asked for stays, and a
// removed message does not come back.
TEST_F(ChatTest, AFeedThatCrossesAMessageOrARemovalNeitherDropsNorRevivesIt) {
  enum class Kind { kAsk, kMessage, kRemoval, kFeed, kCommand, kWebFeed };
  struct Step {
    Kind kind;
    std::vector<std::string> texts;  // the records, the id, or the web body
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a message before the feed that lacks it",
       {{Kind::kAsk, {}}, {Kind::kMessage, {"d#Ann#new#5"}}, {Kind::kFeed, {"d#Bob#old#4"}}},
       {"chat5", "chat4"}},
      {"a message the feed holds shows once",
       {{Kind::kAsk, {}},
        {Kind::kMessage, {"d#Ann#new#5"}},
        {Kind::kFeed, {"d#Ann#new#5", "d#Bob#old#4"}}},
       {"chat5", "chat4"}},
      {"a message from before the asking that the feed leaves out stays out (a block)",
       {{Kind::kMessage, {"d#Ann#hi#5"}}, {Kind::kAsk, {}}, {Kind::kFeed, {"d#Bob#old#4"}}},
       {"chat4"}},
      {"a removal before the feed that still holds the message",
       {{Kind::kAsk, {}}, {Kind::kRemoval, {"4"}}, {Kind::kFeed, {"d#Bob#old#4", "d#Ann#older#3"}}},
       {"chat3"}},
      {"a message removed after it came, then the feed",
       {{Kind::kAsk, {}},
        {Kind::kMessage, {"d#Ann#new#5"}},
        {Kind::kRemoval, {"5"}},
        {Kind::kFeed, {"d#Bob#old#4"}}},
       {"chat4"}},
      {"a removal before its message",
       {{Kind::kRemoval, {"6"}}, {Kind::kMessage, {"d#Cy#late#6"}}},
       {}},
      {"a message over the link before a command's web reply that lacks it",
       {{Kind::kCommand, {}},
        {Kind::kMessage, {"d#Bob#new#13"}},
        {Kind::kWebFeed, {"da:d|n:Ann|m:rude|id:12;"}}},
       {"chat13", "chat12"}},
  };
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMain();  // a fresh scene, so a fresh feed
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Kind::kAsk:
          menu_->showChat();
          break;
        case Kind::kMessage:
          Receive(Tags::SEND_CHAT, One(step.texts.at(0)));
          break;
        case Kind::kRemoval:
          Receive(Tags::REPORT_CHAT, One(step.texts.at(0)));
          break;
        case Kind::kFeed: {
          PayloadWriter w;
          w.WriteStringArray(step.texts);
          Receive(Tags::FETCH_CHAT, w);
          break;
        }
        case Kind::kCommand:
          library_->current_chat_message = "12";
          menu_->chat_feed().SendCommand(kDeleteCommand);
          UntilChatPosts(++posts);
          break;
        case Kind::kWebFeed:
          Reply(step.texts.at(0));
          break;
      }
    }
    EXPECT_EQ(Messages(), c.shown);
  }
}

TEST_F(ChatTest, AFeedStopsAtARecordItCannotRead) {
  PayloadWriter w;
  w.WriteStringArray(std::vector<std::string>{"d#Ann#fine#4", "d#broken", "d#Bob#never#2"});
  Receive(Tags::FETCH_CHAT, w);
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat4"});
  // An empty feed empties the chat and says so.
  PayloadWriter none;
  none.WriteStringArray(std::vector<std::string>{});
  Receive(Tags::FETCH_CHAT, none);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(h_.TextOf("Chat_Empty"), "No messages yet");
  EXPECT_TRUE(CanvasEnabled("Canvas_Chat"));
}

TEST_F(ChatTest, OpeningTheChatAsksForTheFeedWithoutPostingAMessage) {
  menu_->showChat();
  EXPECT_EQ(link_->fetch_chat_calls, 1);
  // Over the web the chat post would send its empty text as the player's
  // message: the read-only feed is asked for instead, and no chat post made.
  OverTheWeb();
  menu_->showChat();
  ASSERT_TRUE(h_.RunUntil(
      [&] { return !h_.web().PostedTo(std::string(chat::kChatFeedPath)).empty(); }, 10));
  const FakeWebTransport::Posted read = h_.web().PostedTo(std::string(chat::kChatFeedPath))[0];
  EXPECT_EQ(read.Field("player_id"), "42");
  EXPECT_EQ(read.Field("message"), std::nullopt);
  h_.web().QueueFor(std::string(chat::kChatFeedPath), FakeReply::Body("da:d|n:Bob|m:hi|id:5;"));
  h_.RunFrames(2);
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat5"});
  EXPECT_TRUE(ChatPosts().empty());
  EXPECT_EQ(link_->fetch_chat_calls, 1);
}

// A service without the read-only feed (a 404): nothing is posted for it, the
// feed comes with the next message, and the chat says so.
TEST_F(ChatTest, WithoutAReadOnlyFeedTheChatWaitsForTheNextMessage) {
  OverTheWeb();
  menu_->showChat();
  h_.web().QueueFor(std::string(chat::kChatFeedPath), FakeReply::Body("", 404));
  h_.RunFrames(4);
  EXPECT_EQ(h_.web().PostedTo(std::string(chat::kChatFeedPath)).size(), 1u);
  EXPECT_TRUE(ChatPosts().empty());
  EXPECT_EQ(h_.TextOf("Chat_Empty"), chat::kFeedWithNextMessageText);
  h_.RunFrames(10);
  // Not asked again (the start-up's puzzle fetch, which goes with the player's
  // data, is the web's other post).
  EXPECT_EQ(h_.web().PostedTo(std::string(chat::kChatFeedPath)).size(), 1u);
}

// The feed asked for by opening the tab is built when it comes, but a player who
// has gone on to another tab meanwhile stays there; a feed nobody asked for
// still brings the chat to the front.
TEST_F(ChatTest, TheAskedForFeedDoesNotPullThePlayerBackFromAnotherTab) {
  PayloadWriter w;
  w.WriteStringArray(std::vector<std::string>{"d#Ann#hello#4"});
  menu_->showChat();
  menu_->showOptions();
  Receive(Tags::FETCH_CHAT, w);
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat4"});
  EXPECT_TRUE(CanvasEnabled("Canvas_Options"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Chat"));
  Receive(Tags::FETCH_CHAT, w);  // unasked: to the front, as a feed's arrival does
  EXPECT_TRUE(CanvasEnabled("Canvas_Chat"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Options"));
  // Over the web the same: the feed the tab asked for leaves Options up.
  OverTheWeb();
  menu_->showChat();
  menu_->showOptions();
  ASSERT_TRUE(h_.RunUntil(
      [&] { return !h_.web().PostedTo(std::string(chat::kChatFeedPath)).empty(); }, 10));
  h_.web().QueueFor(std::string(chat::kChatFeedPath), FakeReply::Body("da:d|n:Bob|m:hi|id:5;"));
  h_.RunFrames(2);
  EXPECT_EQ(Messages(), std::vector<std::string>{"chat5"});
  EXPECT_TRUE(CanvasEnabled("Canvas_Options"));
}

TEST_F(ChatTest, TheReportBoxShowsTheModeratorPartToModeratorsOnly) {
  struct Case {
    int admin;
    bool moderator_part;
  };
  for (Case c : {Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE(c.admin);
    player().admin = c.admin;
    Receive(Tags::SEND_CHAT, One("d#Ann#rude#12"));
    menu_->showChat();
    ASSERT_TRUE(h_.Click("Button_ChatReport"));  // the top message's button
    EXPECT_EQ(library_->current_chat_message, "12");
    EXPECT_TRUE(CanvasEnabled("Canvas_Chat_Report"));
    EXPECT_EQ(CanvasEnabled("Canvas_Chat_Admin"), c.moderator_part);
    menu_->closeReportBox();
    EXPECT_FALSE(CanvasEnabled("Canvas_Chat_Report"));
  }
}

TEST_F(ChatTest, EachModerationCommandClosesTheBoxAndPostsOverTheWeb) {
  struct Case {
    const char* button;
    const char* then;  // the confirmation's button, when it asks first
    const char* posted;
    const char* toast;  // once the service answered
  };
  const Case cases[] = {
      {"Button_ReportChat", nullptr, "rodorEZreported12", "Reported"},
      {"Button_BlockUser", nullptr, "rodorEZblocked12", "Blocked"},
      {"Button_DeleteChat", nullptr, "rodorEZdelete12", "Deleted"},
      {"Button_BanUser", "Button_ConfirmBan", "rodorEZban12", "Banned"},
  };
  player().admin = 1;
  Receive(Tags::SEND_CHAT, One("d#Ann#rude#12"));
  menu_->showChat();
  size_t posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(h_.Click("Button_ChatReport"));
    ASSERT_TRUE(h_.Click(c.button));
    if (c.then) {
      ASSERT_TRUE(h_.Click(c.then));
    }
    EXPECT_FALSE(CanvasEnabled("Canvas_Chat_Report"));
    // Also while the game server is connected, commands go over the web.
    UntilChatPosts(++posts);
    EXPECT_EQ(ChatPosts().back().Field("message"), c.posted);
    EXPECT_FALSE(CanvasEnabled("Canvas_Toast"));
    Reply("da:d|n:Ann|m:rude|id:12;");
    // The tap is answered: a toast says it was done, and goes by itself.
    EXPECT_TRUE(CanvasEnabled("Canvas_Toast"));
    EXPECT_EQ(h_.TextOf("Toast_text"), c.toast);
    h_.RunFor(3.0);
    EXPECT_FALSE(CanvasEnabled("Canvas_Toast"));
  }
  EXPECT_TRUE(link_->sent_chats.empty());
}

TEST_F(ChatTest, ABanIsAskedOnceMoreAndCancellingSendsNothing) {
  player().admin = 1;
  Receive(Tags::SEND_CHAT, One("d#Ann#rude#12"));
  menu_->showChat();
  ASSERT_TRUE(h_.Click("Button_ChatReport"));
  ASSERT_TRUE(h_.Click("Button_BanUser"));
  EXPECT_TRUE(CanvasEnabled("Canvas_ConfirmBan"));
  h_.RunFrames(3);
  EXPECT_TRUE(ChatPosts().empty());
  ASSERT_TRUE(h_.Click("Button_CancelBan"));
  EXPECT_FALSE(CanvasEnabled("Canvas_ConfirmBan"));
  EXPECT_TRUE(CanvasEnabled("Canvas_Chat_Report"));  // back to the box as it was
  h_.RunFrames(3);
  EXPECT_TRUE(ChatPosts().empty());
}

TEST_F(ChatTest, BlockAuthorIsOfferedOnAnotherPlayersMessageOnly) {
  struct Case {
    const char* record;
    bool offered;
  } const cases[] = {{"d#Ann#hello#12", true}, {"d#Zoe#mine#13", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Receive(Tags::SEND_CHAT, One(c.record));
    menu_->showChat();
    ASSERT_TRUE(h_.Click("Button_ChatReport"));  // the top message's, the newest
    EXPECT_EQ(ActiveSelf("Button_BlockUser"), c.offered);
    menu_->closeReportBox();
  }
}

// A block the service answered puts the author on the Options' list; its
// "Unblock" lifts the block and takes them off the list.
TEST_F(ChatTest, TheBlockedPlayersListHasAnUnblockPerPlayer) {
  Receive(Tags::SEND_CHAT, One("d#Ann#rude#12"));
  menu_->showChat();
  ASSERT_TRUE(h_.Click("Button_ChatReport"));
  ASSERT_TRUE(h_.Click("Button_BlockUser"));
  UntilChatPosts(1);
  Reply(" ");  // the feed without Ann's messages
  menu_->showOptions();
  ASSERT_TRUE(h_.Click("Button_BlockedPlayers"));
  ASSERT_TRUE(CanvasEnabled("Canvas_Blocked"));
  platform::Element& rows = h_.Get("Content_Blocked");
  ASSERT_EQ(platform::ListRowCount(rows), 1u);
  EXPECT_EQ(h_.TextOf("BlockedPlayer_name"), "Ann");
  EXPECT_EQ(h_.TextOf("Blocked_Empty"), "");
  ASSERT_TRUE(h_.Click("Button_Unblock"));
  UntilChatPosts(2);
  EXPECT_EQ(ChatPosts().back().Field("message"), "rodorEZunblocked12");
  Reply("da:d|n:Ann|m:rude|id:12;");
  EXPECT_EQ(h_.TextOf("Toast_text"), "Unblocked");
  EXPECT_EQ(platform::ListRowCount(rows), 0u);
  EXPECT_EQ(h_.TextOf("Blocked_Empty"), chat::kNobodyBlockedText);
  // The list stays in front: the feed is brought up to date behind it.
  EXPECT_TRUE(CanvasEnabled("Canvas_Blocked"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Chat"));
}

}  // namespace
}  // namespace pd::testing
