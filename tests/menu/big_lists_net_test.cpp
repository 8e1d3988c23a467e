// What a server's lists can cost the client: the chat feed, the results and the
// ticket leaderboard at their bounds (wire/list_bounds.h) are the yardstick, and
// a hostile server's longest lists (a frame at the size bound packed with the
// shortest records, a 13 MB frame, a web reply at its size bound) cost no more
// than that yardstick and the frame's own bytes a few times over. Memory is the
// process's peak resident set over each phase, measured in this test. Over real
// loopback sockets against a scripted peer (on a port the system picks, the
// client pointed at it), and over the fake web transport.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "chat/chat_feed.h"
#include "menu/menu_fixture.h"
#include "net/networking_manager.h"
#include "net/scripted_peer.h"
#include "platform/scene_edit.h"
#include "support/log_capture.h"
#include "wire/list_bounds.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::testing {

namespace {

// ---- resident memory -------------------------------------------------------------

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// The peak resident set's growth over what `phase` does, in bytes: the peak is
// reset to the present resident set first (Linux's clear_refs).
template <class Phase>
long PeakGrowth(Phase phase) {
  // Memory freed before is given back first, so that the phase's own growth
  // shows rather than a reuse of what earlier phases left to the allocator.
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  phase();
  return (StatusKb("VmHWM") - before) * 1024;
}

// ---- lists -----------------------------------------------------------------------

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The longest records a server following the formats sends.
std::string LongestChatRecord(size_t id) {
  return "22/12/2026 10:00:00#" + Repeat("%41", 24) + "#" + Repeat("%42", 500) + "#" +
         std::to_string(id);
}
std::string LongestResultRecord(size_t n) {
  return "22/12/2026#%C2%A3100#" + std::to_string(n) + "#" + Repeat("%41", 24) + "#0#" +
         std::string(64, 'a') + "#" + std::string(64, 'b') + "#" + std::to_string(20000 + n);
}
std::string LongestLeaderRecord(size_t n) {
  return std::to_string(2000000000 - n) + "#" + Repeat("%41", 24);
}

// The most records that fit in `bytes` of payload, each made by `record`.
template <class Record>
std::vector<std::string> PackedRecords(size_t bytes, Record record) {
  std::vector<std::string> out;
  size_t used = 4;
  for (size_t i = 0;; ++i) {
    std::string r = record(i);
    const size_t cost = 4 + 2 * r.size();
    if (used + cost > bytes) return out;
    used += cost;
    out.push_back(std::move(r));
  }
}

std::vector<uint8_t> ArrayPayload(const std::vector<std::string>& records) {
  wire::PayloadWriter w;
  w.WriteStringArray(records);
  return w.Take();
}

template <class Record>
std::vector<std::string> Records(size_t n, Record record) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(record(i));
  return out;
}

std::vector<uint8_t> PlayerData() {
  wire::PayloadWriter w;
  w.WriteInt32(1250).WriteString("Ann");
  for (int v : {1234, 5, 10, 3, 0, 17, 42, 1, 1, 0, 1, 0}) w.WriteInt32(v);
  return w.Take();
}

// The frame's own bytes a few times over: the receive buffer that assembles it,
// its decoded text and the records' ends, and the copy the lists keep.
constexpr long kFrameAllowance = 8 * static_cast<long>(wire::kLargestFrameBytes);

// The log is captured from before the menu's threads start until after they
// have ended (a base made before MenuTest): the default logger is swapped while
// nothing else logs.
struct CapturedLog {
  LogCapture log;
};

class BigListsTest : protected CapturedLog, public MenuTest {
 protected:
  BigListsTest() : MenuTest(StandInTitleOptions()) {}

  size_t Rows(const char* list) {
    platform::Element* content = h_.engine().FindIncludingInactive(list);
    EXPECT_NE(content, nullptr) << list;
    return content ? platform::ListRowCount(*content) : 0;
  }
  // Steps the loop (virtual time) while real time passes, until `pred` holds.
  template <class Pred>
  bool StepUntil(Pred pred) {
    return WaitUntil(
        [&] {
          if (pred()) return true;
          h_.RunFrame(1.0 / 50.0);
          return false;
        },
        kPatience, std::chrono::milliseconds(1));
  }
};

// The three lists arrive over the game server, at their bounds with the longest
// records (the yardstick), then at the frame bound with the shortest records,
// then as one 13 MB chat feed of 480,000 records.
TEST_F(BigListsTest, OverTheGameServerTheLongestListsCostNoMoreThanTheLegitimateOnes) {
  ScriptedPeer peer(GamePeerOptions{});
  peer.on_message_rule = [&peer](const PeerMessage& m) {
    if (m.tag == wire::Tags::SET_NAME)
      peer.peer().send(m.connection, wire::Tags::PLAYER_DATA, PlayerData());
  };
  platform::Settings& s = h_.engine().mutable_settings();
  s.game_server_address = peer.address();
  s.game_server_port = peer.port();
  s.connect_timeout_s = 20;
  s.handshake_timeout_s = 20;
  s.id_assign_timeout_s = 20;
  net::SetGameLinkForTest(std::nullopt);
  LoadMainWithCurrentLink();
  ASSERT_TRUE(StepUntil([&] { return menu_->intitial_data_loaded; }));
  const ConnectionId c = peer.WaitConnection();
  ASSERT_NE(c, 0u);

  // The three lists as the peer sends them, encoded before a phase begins, so
  // that what is measured is the client's.
  struct Lists {
    std::vector<std::string> chat, results, leaders;
    std::vector<uint8_t> frames;
  };
  auto make = [](std::vector<std::string> chat, std::vector<std::string> results,
                 std::vector<std::string> leaders) {
    Lists l{std::move(chat), std::move(results), std::move(leaders), {}};
    for (auto [tag, records] : {std::pair{wire::Tags::FETCH_CHAT, &l.chat},
                                {wire::Tags::PREVIOUS_WINNERS, &l.results},
                                {wire::Tags::LEADERBOARD, &l.leaders}}) {
      std::vector<uint8_t> frame = wire::EncodeMessage(tag, ArrayPayload(*records));
      l.frames.insert(l.frames.end(), frame.begin(), frame.end());
    }
    return l;
  };
  auto deliver = [&](const Lists& lists) {
    ASSERT_TRUE(peer.peer().send_raw(c, lists.frames));
    const size_t chat_rows = std::min(lists.chat.size(), wire::kChatFeedRecords);
    const size_t result_rows = std::min(lists.results.size(), wire::kResultsRecords);
    const std::string first_chat = "chat" + chat::ParseChatRecord(lists.chat[0])->id;
    ASSERT_TRUE(StepUntil([&] {
      return h_.engine().Find(first_chat) && Rows("Chat_Content") == chat_rows &&
             !library_->leaderBoard.empty() &&
             std::string_view(library_->leaderBoard[0]) == lists.results[0] &&
             Rows("Content_PrizeHistory") == result_rows && !library_->leaderBoardArrived &&
             !library_->ticketBoard.empty() &&
             std::string_view(library_->ticketBoard[0]) == lists.leaders[0] &&
             !library_->ticketBoardArrived;
    })) << Rows("Chat_Content")
        << " chat rows, " << Rows("Content_PrizeHistory") << " result rows";
  };

  // Warm-up: the templates and the panels' first rows.
  auto later = [](auto record) { return [record](size_t i) { return record(900 + i); }; };
  deliver(make(Records(5, later(LongestChatRecord)), Records(5, later(LongestResultRecord)),
               Records(5, later(LongestLeaderRecord))));

  const Lists at_bounds = make(Records(wire::kChatFeedRecords, LongestChatRecord),
                               Records(wire::kResultsRecords, LongestResultRecord),
                               Records(wire::kLeaderboardRecords, LongestLeaderRecord));
  const long yardstick = PeakGrowth([&] { deliver(at_bounds); });

  // Each list a frame at the size bound, of the shortest records that show.
  const size_t payload = wire::kLargestFrameBytes - 3;
  const Lists packed =
      make(PackedRecords(payload, [](size_t i) { return "d#n#m#" + std::to_string(500000 + i); }),
           PackedRecords(payload, [](size_t i) { return "d#p#" + std::to_string(i) + "#n#0"; }),
           PackedRecords(payload, [](size_t i) { return i == 0 ? std::string("9#z") : "1#a"; }));
  ASSERT_GT(packed.chat.size(), 50 * wire::kChatFeedRecords);
  const long packed_growth = PeakGrowth([&] { deliver(packed); });
  EXPECT_NE(h_.engine().Find("chat500000"), nullptr) << "the newest messages are the ones kept";
  EXPECT_EQ(h_.engine().Find("chat" + std::to_string(500000 + wire::kChatFeedRecords)), nullptr);
  EXPECT_EQ(library_->ticketBoard.size(), wire::kLeaderboardRecords);

  // 13 MB of chat: refused at its length, before anything is allocated for it.
  std::vector<std::string> flood =
      Records(480000, [](size_t i) { return "d#n#m#" + std::to_string(1000000 + i); });
  const std::vector<uint8_t> flood_frame =
      wire::EncodeMessage(wire::Tags::FETCH_CHAT, ArrayPayload(flood));
  ASSERT_GT(flood_frame.size(), 13'000'000u);
  const size_t refused_before = log.Count("exceeds the limit");
  net::NetworkingManager* link = net::NetworkingManager::Instance();
  const long flood_growth = PeakGrowth([&] {
    (void)peer.peer().send_raw(c, flood_frame);  // cut off by the client
    EXPECT_TRUE(StepUntil([&] { return !link->IsConnected(); })) << "the connection is closed";
    h_.RunFrames(5, 1.0 / 50.0);
  });
  EXPECT_GT(log.Count("exceeds the limit"), refused_before);
  EXPECT_EQ(Rows("Chat_Content"), wire::kChatFeedRecords) << "the feed shown stays";

  std::printf(
      "peak growth: lists at their bounds %ld KB, packed frames %ld KB, 13 MB feed %ld KB\n",
      yardstick / 1024, packed_growth / 1024, flood_growth / 1024);
  EXPECT_LE(packed_growth, yardstick + kFrameAllowance);
  EXPECT_LE(flood_growth, yardstick + kFrameAllowance);
}

// After a failed connection the same lists come as web replies: at their bounds
// with the longest records (the yardstick), then each a reply at the web
// client's size bound packed with the shortest records.
TEST_F(BigListsTest, OverTheWebTheLongestRepliesCostNoMoreThanTheLegitimateOnes) {
  link_->connect_result = false;
  h_.web().QueueFor("/rodorEZ_data.php",
                    FakeReply::Body("id:42|displayname:Ann|ref_code:1|audio:0|video:0|tickets:0|"
                                    "first_login:1|easy:0|medium:0|hard:0|referrals:0|referral_t:0|"
                                    "prize_money:50|device_problem:0;"));
  LoadMain();
  ASSERT_TRUE(h_.RunUntil([&] { return menu_->intitial_data_loaded; }));
  ASSERT_TRUE(library_->failed_to_connect_to_server);

  auto deliver = [&](const std::string& chat, const std::string& results,
                     const std::string& leaders, size_t chat_rows, size_t result_rows) {
    // The tab asks the read-only feed (no empty message posted to get it).
    h_.web().QueueFor(std::string(chat::kChatFeedPath), FakeReply::Body(chat));
    h_.web().QueueFor("/rodorEZ_results.php", FakeReply::Body(results));
    h_.web().QueueFor("/rodorEZ_leaderboard.php", FakeReply::Body(leaders));
    menu_->showChat();
    ASSERT_TRUE(h_.RunUntil([&] { return Rows("Chat_Content") == chat_rows; }));
    library_->leaderBoard.clear();  // results are asked for again only while none are kept
    menu_->showResults();
    ASSERT_TRUE(h_.RunUntil([&] { return Rows("Content_PrizeHistory") == result_rows; }));
    menu_->showTicketLeaderboard();
    ASSERT_TRUE(h_.RunUntil([&] { return CanvasEnabled("Canvas_TicketLeaderboard"); }));
  };
  auto longest_chat = [](size_t i) {
    return "da:22/12/2026 10:00:00|n:" + Repeat("%41", 24) + "|m:" + Repeat("%42", 500) +
           "|id:" + std::to_string(i);
  };
  auto records = [](size_t n, auto record) {
    std::string body;
    for (size_t i = 0; i < n; ++i) body += record(i) + ";";
    return body;
  };
  auto later = [](auto record) { return [record](size_t i) { return record(900 + i); }; };
  deliver(records(5, later(longest_chat)), records(5, later(LongestResultRecord)),
          records(5, later(LongestLeaderRecord)), 5, 5);

  // The replies are made before each phase begins, so that what is measured is
  // the client's.
  const std::string chat_at_bound = records(wire::kChatFeedRecords, longest_chat);
  const std::string results_at_bound = records(wire::kResultsRecords, LongestResultRecord);
  const std::string leaders_at_bound = records(wire::kLeaderboardRecords, LongestLeaderRecord);
  const long yardstick = PeakGrowth([&] {
    deliver(chat_at_bound, results_at_bound, leaders_at_bound, wire::kChatFeedRecords,
            wire::kResultsRecords);
  });

  // Replies as large as the web client keeps, of the shortest records.
  const size_t bound = static_cast<size_t>(h_.engine().settings().web_max_reply_bytes);
  auto packed = [&](auto record) {
    std::string body;
    for (size_t i = 0;; ++i) {
      std::string r = record(i) + ";";
      if (body.size() + r.size() > bound) return body;
      body += r;
    }
  };
  const std::string chat = packed([](size_t i) { return "da:d|n:n|m:m|id:" + std::to_string(i); });
  ASSERT_GT(chat.size(), bound - 64);
  const std::string results = packed([](size_t i) { return "d#p#" + std::to_string(i) + "#n#0"; });
  const std::string leaders = packed([](size_t) { return std::string("1#a"); });
  const long packed_growth = PeakGrowth(
      [&] { deliver(chat, results, leaders, wire::kChatFeedRecords, wire::kResultsRecords); });
  std::printf("peak growth: replies at the lists' bounds %ld KB, packed replies %ld KB\n",
              yardstick / 1024, packed_growth / 1024);
  EXPECT_LE(packed_growth, yardstick + 8 * static_cast<long>(bound));
}

}  // namespace
}  // namespace pd::testing
