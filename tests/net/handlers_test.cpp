// The dispatcher and the handlers of incoming messages, as a table: each case
// delivers one payload and checks what changed in Library, Data and Player.
#include <gtest/gtest.h>

#include <functional>

#include "link_fixture.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::net {

using session::Data;
using session::Library;
using session::Player;

namespace {

using Bytes = std::vector<uint8_t>;

// A PLAYER_DATA payload with the first `fields` of its 14 (plus extras beyond 14).
Bytes PlayerData(int fields) {
  // Field 2 is the name and is written as a string, so 102 never appears. PlayerData(3) gives 101,
  // "Zed", 103. The values all differ, so a handler that swaps two fields fails the check.
  wire::PayloadWriter w;
  for (int i = 1; i <= fields; ++i) {
    if (i == 2) {
      w.WriteString("Zed");
    } else {
      w.WriteInt32(100 + i);  // field i holds 100 + i
    }
  }
  return w.Take();
}

// With as_array the strings go out as one array, led by a four-byte element count. Without it they
// follow each other with no count, as a handler that reads single strings expects. Passing the
// wrong flag shifts all that the handler reads after it.
Bytes Strings(std::initializer_list<std::string> items, bool as_array) {
  wire::PayloadWriter w;
  std::vector<std::string> v(items);
  if (as_array) {
    w.WriteStringArray(v);
  } else {
    for (auto& s : v) w.WriteString(s);
  }
  return w.Take();
}

// One row of the table. The check runs after the delivery and gets the library and the Data
// singleton read-only, so a row can't disturb the state it judges.
struct Case {
  std::string name;
  uint16_t tag;
  Bytes payload;
  std::function<void(const Library&, const Data&)> check;
};

// Holds only if chat_reported was set to 7 before the delivery, as the Table test does. Each flag
// has its own line so that a failure names the flag that was raised. A new arrival flag in Library
// needs a line here, or the rows that expect no change won't notice it.
void ExpectLibraryFlagsDown(const Library& l) {
  EXPECT_FALSE(l.initial_data);
  EXPECT_FALSE(l.update_received);
  EXPECT_FALSE(l.versionMissmatch);
  EXPECT_FALSE(l.video_finished);
  EXPECT_FALSE(l.account_delete);
  EXPECT_FALSE(l.leaderBoardArrived);
  EXPECT_FALSE(l.device_error);
  EXPECT_FALSE(l.chat_messages_arrived);
  EXPECT_FALSE(l.chat_message_arrived);
  EXPECT_FALSE(l.ticketBoardArrived);
  EXPECT_FALSE(l.INACTIVITY_DISCONNECT);
  EXPECT_EQ(l.chat_reported.load(), 7);  // the fixture's start value
}

// Nothing but debug_text may differ from a fresh session.
void ExpectUntouched(const Library& l, const Data& d) {
  ExpectLibraryFlagsDown(l);
  const Player fresh;
  // 50 is the amount Data holds after the reset in the fixture's constructor; it has to follow if
  // that start value changes.
  EXPECT_EQ(d.prize_money, 50);
  EXPECT_EQ(d.player.tickets, fresh.tickets);
  EXPECT_EQ(d.player.DisplayName, fresh.DisplayName);
  EXPECT_TRUE(l.chat_messages.empty());
  EXPECT_TRUE(l.leaderBoard.empty());
  EXPECT_TRUE(l.ticketBoard.empty());
  EXPECT_EQ(l.chat_message, "");
}

// The order of the rows carries no meaning, because each one runs on its own fixture. The payloads
// are built here, before the first fixture exists, so they can't depend on link or library state.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"PLAYER_DATA complete", wire::Tags::PLAYER_DATA, PlayerData(14),
                   [](const Library& l, const Data& d) {
                     const Player& p = d.player;
                     // The first field goes to Data itself and the other thirteen to the player.
                     EXPECT_EQ(d.prize_money, 101);
                     EXPECT_EQ(p.DisplayName, "Zed");
                     EXPECT_EQ(p.Ref_Code, 103);
                     EXPECT_EQ(p.Referrals, 104);
                     EXPECT_EQ(p.Referral_Tickets, 105);
                     EXPECT_EQ(p.audio, 106);
                     EXPECT_EQ(p.video, 107);
                     EXPECT_EQ(p.tickets, 108);
                     EXPECT_EQ(p.Id, 109);
                     EXPECT_EQ(p.first_login, 110);
                     EXPECT_EQ(p.easy, 111);
                     EXPECT_EQ(p.medium, 112);
                     EXPECT_EQ(p.hard, 113);
                     EXPECT_EQ(p.admin, 114);
                     EXPECT_TRUE(l.initial_data);
                     EXPECT_FALSE(
                         l.String("id").has_value());  // the message leaves the id entry alone
                   }});
  // Fields are stored as they are read, so a payload that ends early leaves the first 13 in place
  // and admin at its default. initial_data goes up after the last field has been read, which keeps
  // half-filled data from being announced as complete.
  cases.push_back({"PLAYER_DATA with 13 fields", wire::Tags::PLAYER_DATA, PlayerData(13),
                   [](const Library& l, const Data& d) {
                     EXPECT_EQ(d.prize_money, 101);
                     EXPECT_EQ(d.player.DisplayName, "Zed");
                     EXPECT_EQ(d.player.tickets, 108);
                     EXPECT_EQ(d.player.hard, 113);
                     EXPECT_EQ(d.player.admin, 0);
                     EXPECT_FALSE(l.initial_data);
                   }});
  cases.push_back({"PLAYER_DATA cut inside the name", wire::Tags::PLAYER_DATA,
                   [] {
                     // Two fields take 4 bytes for the number, 4 for the string length and 3 for
                     // "Zed", 11 in all. Dropping one leaves a length of 3 with two bytes behind
                     // it, so the name is not stored, not even as "Ze", while the number before it
                     // stays.
                     Bytes b = PlayerData(2);
                     b.pop_back();
                     return b;
                   }(),
                   [](const Library& l, const Data& d) {
                     EXPECT_EQ(d.prize_money, 101);
                     EXPECT_EQ(d.player.DisplayName, "");
                     EXPECT_FALSE(l.initial_data);
                   }});
  // Extra bytes after the 14th field are ignored: the 115 at the end neither spoils admin nor
  // holds back initial_data.
  cases.push_back({"PLAYER_DATA with a 15th field", wire::Tags::PLAYER_DATA, PlayerData(15),
                   [](const Library& l, const Data& d) {
                     EXPECT_EQ(d.player.admin, 114);
                     EXPECT_TRUE(l.initial_data);
                   }});
  // Four 0xFF bytes are -1 in two's complement. The ticket count is read as signed and stored
  // without a range check.
  cases.push_back({"UPDATE -1",
                   wire::Tags::UPDATE,
                   {0xFF, 0xFF, 0xFF, 0xFF},
                   [](const Library& l, const Data& d) {
                     EXPECT_EQ(d.player.tickets, -1);
                     EXPECT_TRUE(l.update_received);
                   }});
  // Three bytes can't hold an int32, so neither the tickets nor update_received change.
  cases.push_back(
      {"UPDATE too short", wire::Tags::UPDATE, {0, 0, 1}, [](const Library& l, const Data& d) {
         ExpectUntouched(l, d);
       }});
  // The number travels as text. Zero is a real answer here, and the start value 7 is what tells it
  // apart from a message that was dropped.
  cases.push_back({"REPORT_CHAT \"0\"", wire::Tags::REPORT_CHAT, Strings({"0"}, false),
                   [](const Library& l, const Data&) { EXPECT_EQ(l.chat_reported.load(), 0); }});
  // Blanks on either side of the number are accepted, and so is a minus sign.
  cases.push_back({"REPORT_CHAT \" -12 \"", wire::Tags::REPORT_CHAT, Strings({" -12 "}, false),
                   [](const Library& l, const Data&) { EXPECT_EQ(l.chat_reported.load(), -12); }});
  // Text that doesn't parse keeps the old value; it is not turned into 0, which would look like
  // the valid answer above.
  cases.push_back({"REPORT_CHAT \"x1\"", wire::Tags::REPORT_CHAT, Strings({"x1"}, false),
                   [](const Library& l, const Data& d) { ExpectUntouched(l, d); }});
  // 2147483648 is one more than the largest int32, 2147483647. It is refused, neither wrapped to a
  // negative number nor clamped.
  cases.push_back({"REPORT_CHAT beyond int32", wire::Tags::REPORT_CHAT,
                   Strings({"2147483648"}, false),
                   [](const Library& l, const Data& d) { ExpectUntouched(l, d); }});
  // A count of zero is a valid answer: the list is empty, yet the arrival flag goes up, so a
  // waiting reader learns that there is nothing to show.
  cases.push_back({"FETCH_CHAT with 0 elements",
                   wire::Tags::FETCH_CHAT,
                   {0, 0, 0, 0},
                   [](const Library& l, const Data&) {
                     EXPECT_TRUE(l.chat_messages.empty());
                     EXPECT_TRUE(l.chat_messages_arrived);
                   }});
  // The empty second record is kept, so the list has as many elements as the sender counted.
  cases.push_back({"FETCH_CHAT with records", wire::Tags::FETCH_CHAT,
                   Strings({"d#n#m#1", ""}, true), [](const Library& l, const Data&) {
                     EXPECT_EQ(l.chat_messages, (std::vector<std::string>{"d#n#m#1", ""}));
                     EXPECT_TRUE(l.chat_messages_arrived);
                   }});
  // The count says 9, but the four bytes after it hold just one empty string. The array is taken
  // whole or not at all: unlike PLAYER_DATA, nothing read before the shortage is kept.
  cases.push_back({"FETCH_CHAT with a count beyond the payload",
                   wire::Tags::FETCH_CHAT,
                   {0, 0, 0, 9, 0, 0, 0, 0},
                   [](const Library& l, const Data& d) { ExpectUntouched(l, d); }});
  cases.push_back({"SEND_CHAT", wire::Tags::SEND_CHAT, Strings({"d#n#hello#5"}, false),
                   [](const Library& l, const Data&) {
                     EXPECT_EQ(l.chat_message, "d#n#hello#5");
                     EXPECT_TRUE(l.chat_message_arrived);
                   }});
  // The winners go to leaderBoard and not to previousleaderBoard, which stays empty. The
  // LEADERBOARD row below fills ticketBoard, so the tag names don't match the fields they feed.
  cases.push_back({"PREVIOUS_WINNERS fills leaderBoard", wire::Tags::PREVIOUS_WINNERS,
                   Strings({"w#1"}, true), [](const Library& l, const Data&) {
                     EXPECT_EQ(l.leaderBoard, std::vector<std::string>{"w#1"});
                     EXPECT_TRUE(l.leaderBoardArrived);
                     EXPECT_TRUE(l.previousleaderBoard.empty());
                   }});
  cases.push_back({"LEADERBOARD fills ticketBoard", wire::Tags::LEADERBOARD,
                   Strings({"a#9", "b#8"}, true), [](const Library& l, const Data&) {
                     EXPECT_EQ(l.ticketBoard, (std::vector<std::string>{"a#9", "b#8"}));
                     EXPECT_TRUE(l.ticketBoardArrived);
                   }});
  // The two bytes are too few for an int32 or a string length; the flag goes up on the tag alone.
  cases.push_back({"VERSION_MISSMATCH",
                   wire::Tags::VERSION_MISSMATCH,
                   {1, 2},
                   [](const Library& l, const Data&) { EXPECT_TRUE(l.versionMissmatch); }});
  cases.push_back({"VIDEO", wire::Tags::VIDEO, {}, [](const Library& l, const Data&) {
                     EXPECT_TRUE(l.video_finished);
                   }});
  cases.push_back(
      {"DELETE_ACCOUNT", wire::Tags::DELETE_ACCOUNT, {}, [](const Library& l, const Data&) {
         EXPECT_TRUE(l.account_delete);
       }});
  cases.push_back({"DEVICE_ID", wire::Tags::DEVICE_ID, {}, [](const Library& l, const Data&) {
                     EXPECT_TRUE(l.device_error);
                   }});
  cases.push_back({"INACTIVITY_DISCONNECT",
                   wire::Tags::INACTIVITY_DISCONNECT,
                   {},
                   [](const Library& l, const Data&) { EXPECT_TRUE(l.INACTIVITY_DISCONNECT); }});
  // The payload is well formed, a string and a number, so the lack of any change comes from the
  // tag and not from a failed read.
  cases.push_back({"BUY changes nothing", wire::Tags::BUY,
                   [] {
                     wire::PayloadWriter w;
                     w.WriteString("gold").WriteInt32(5);
                     return w.Take();
                   }(),
                   ExpectUntouched});
  cases.push_back({"tag 12 only changes debug_text", wire::Tags::ADVERT_COMPLETED,
                   Strings({"x"}, false), ExpectUntouched});
  cases.push_back({"tag 40 only changes debug_text", 40, {0, 0, 0, 5}, ExpectUntouched});
  return cases;
}

TEST(Handlers, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each row also resets the Data singleton, which would otherwise carry one
    // row's player into the next.
    LinkFixture f;
    // Connect normally sets this pointer. The test sets it by hand because, without a library, the
    // dispatcher drops every message.
    NetworkingManagerTestAccess::SetLibrary(f.link(), &f.library());
    f.library().chat_reported = 7;
    // Calls the dispatcher directly, with no socket or loop iteration between, so the result can
    // be checked on the next line.
    NetworkingManagerTestAccess::Deliver(f.link(), c.tag, c.payload);
    c.check(f.library(), Data::Instance());
    // Holds for malformed payloads and unknown tags too: the text is set whether or not the
    // handler could use the message.
    EXPECT_EQ(f.library().debug_text, "Message received" + wire::TagText(c.tag));
  }
}

// Each UPDATE is kept for the award outbox, with the award a server names.
TEST(Handlers, UpdatesAreKeptInOrderWithTheAwardTheyName) {
  LinkFixture f;
  NetworkingManagerTestAccess::SetLibrary(f.link(), &f.library());
  wire::PayloadWriter named;
  // The award is an optional string after the ticket count. An UPDATE that ends after the number,
  // like the second one, counts as valid with an empty award.
  named.WriteInt32(12).WriteString("9f3a");
  wire::PayloadWriter bare;
  bare.WriteInt32(13);
  NetworkingManagerTestAccess::Deliver(f.link(), wire::Tags::UPDATE, named.bytes());
  NetworkingManagerTestAccess::Deliver(f.link(), wire::Tags::UPDATE, bare.bytes());
  const Bytes short_update = {0, 0, 1};
  NetworkingManagerTestAccess::Deliver(f.link(), wire::Tags::UPDATE,
                                       short_update);  // too short: dropped
  auto answers = f.link().TakeUpdateAnswers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].tickets, 12);
  EXPECT_EQ(answers[0].award, "9f3a");
  EXPECT_EQ(answers[1].tickets, 13);
  EXPECT_EQ(answers[1].award, "");
  // The player shows just the latest count, while the answers keep both 12 and 13. The short third
  // message altered neither.
  EXPECT_EQ(Data::Instance().player.tickets, 13);
  EXPECT_TRUE(f.link().TakeUpdateAnswers().empty()) << "taken once";
}

// The expected texts are spelled out here, since the table computes its own with TagText and would
// not notice a changed name. Tag 12 has a name; 40 has none and appears as its number.
TEST(Handlers, DebugTextNamesTheTagOrItsNumber) {
  LinkFixture f;
  NetworkingManagerTestAccess::SetLibrary(f.link(), &f.library());
  NetworkingManagerTestAccess::Deliver(f.link(), 12, {});
  EXPECT_EQ(f.library().debug_text, "Message receivedADVERT_COMPLETED");
  NetworkingManagerTestAccess::Deliver(f.link(), 40, {});
  EXPECT_EQ(f.library().debug_text, "Message received40");
}

// The fixture has not connected and SetLibrary is left out on purpose, so the link has no library
// yet. Even debug_text stays empty, unlike for an unknown tag after a connect.
TEST(Handlers, NothingIsDispatchedBeforeTheFirstConnect) {
  LinkFixture f;
  NetworkingManagerTestAccess::Deliver(f.link(), wire::Tags::DELETE_ACCOUNT, {});
  EXPECT_FALSE(f.library().account_delete);
  EXPECT_EQ(f.library().debug_text, "");
}

// The fixture already asked for the instance once while it was built. Asking again must find that
// same component on the element, not add a second one, and creating it must not open a connection.
TEST(Link, InstanceLivesOnTheLibraryElement) {
  LinkFixture f;
  NetworkingManager* first = NetworkingManager::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, &f.link());
  EXPECT_EQ(first->type_name(), "NetworkingManager");
  EXPECT_EQ(f.engine().Find("Library")->GetComponent<NetworkingManager>(), first);
  EXPECT_EQ(first->ConnectionState(), platform::ConnectionState::Disconnected);
  EXPECT_FALSE(first->IsConnected());
}

TEST(Link, DestroyedInstanceCountsAsAbsent) {
  LinkFixture f;
  NetworkingManager* first = NetworkingManager::Instance();
  ASSERT_EQ(first, &f.link());
  // Within the iteration in which its element is destroyed, the old one is gone
  // already; with no "Library" element left there is nothing to carry a new one.
  f.engine().Destroy(&first->element());
  // No RunIteration may come between the Destroy and this call, or the test would no longer cover
  // the iteration in which the element goes. The fixture's link() must not be used from here on.
  EXPECT_EQ(NetworkingManager::Instance(), nullptr);
}

TEST(Link, DeviceIdIsTheMd5OfTheSecureId) {
  LinkFixture f;
  struct Case {
    const char* android_id;
    const char* hex;
  };
  // RFC 1321 test vectors.
  for (const Case& c : {Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                        Case{"", "d41d8cd98f00b204e9800998ecf8427e"}}) {
    SCOPED_TRACE(c.android_id);
    // The identifier is read anew on each call, so changing the device between calls is enough and
    // no new fixture is needed.
    f.device().android_id = c.android_id;
    auto id = NetworkingManager::GetDeviceID();
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(*id, c.hex);
  }
  // A digest byte below 16 keeps its leading zero: MD5("a") starts with the byte 0x0c.
  f.device().android_id = "a";
  // The digest is 32 lowercase hex digits, two for each of its 16 bytes. Without padding, 0x0c
  // would come out as "c" and leave 31.
  EXPECT_EQ(NetworkingManager::GetDeviceID(), "0cc175b9c0f1b6a831c399e269772661");
  // With no value the device's SecureSetting fails, and its error text must come through
  // unchanged. GetInitialData sends that text in place of an identifier, so rewording it changes
  // what goes on the wire.
  f.device().android_id.reset();
  auto failed = NetworkingManager::GetDeviceID();
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "bridge unavailable in this test");
}

}  // namespace
}  // namespace pd::net
