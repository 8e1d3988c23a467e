// NetworkingManager against the loopback game peer over real sockets: Connect,
// the set-up faults, the logout signal, the two reconnects and the payloads the
// send operations put on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "link_fixture.h"
#include "net/scripted_peer.h"
#include "support/loopback.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::net {

using session::Data;
using session::Library;
using session::Player;

namespace {

using testing::PeerMessage;
using testing::ScriptedPeer;
using testing::SetupBehaviour;
using Bytes = std::vector<uint8_t>;

Bytes StringsPayload(std::initializer_list<std::string> items) {
  wire::PayloadWriter w;
  for (const auto& s : items) w.WriteString(s);
  return w.Take();
}

// Puts the e-mail and session straight into the library, with no server involved. The re-login and
// initial-data messages are built from these two values, so tests that compare those payloads call
// this before the operation.
void SignIn(Library& l) {
  l.strings["email"] = "ann@example.com";
  l.session = "sess-42";
}

TEST(LinkConnect, ConnectsOnceAndSecondCallMakesNoNewConnection) {
  ScriptedPeer peer;
  LinkFixture f(peer.address(), peer.port());
  EXPECT_EQ(NetworkingManagerTestAccess::library(f.link()), nullptr);
  ASSERT_TRUE(f.link().Connect());
  EXPECT_TRUE(f.link().IsConnected());
  EXPECT_EQ(f.link().ConnectionState(), platform::ConnectionState::Connected);
  EXPECT_EQ(NetworkingManagerTestAccess::library(f.link()), &f.library());
  EXPECT_TRUE(f.link().Connect());
  EXPECT_EQ(peer.peer().accepted_count(), 1u);
  // The peer counts the connection as set up once its thread has sent the
  // identifier, which can be after the client has read it.
  ASSERT_NE(peer.WaitConnection(), 0u);
  EXPECT_EQ(peer.peer().connections().size(), 1u);
}

TEST(LinkConnect, ServerDownFailsFastAndLeavesNoLibrary) {
  LinkFixture f;  // pointed at a port where nothing listens
  const double bound = f.engine().settings().connect_timeout_s;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.link().Connect());
  // A refusal ends the attempt at once, not at the connect bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(bound / 2));
  EXPECT_FALSE(f.link().IsConnected());
  EXPECT_EQ(NetworkingManagerTestAccess::library(f.link()), nullptr);
}

TEST(LinkConnect, UnparsableAddressFails) {
  LinkFixture f("game.example", 7781);
  EXPECT_FALSE(f.link().Connect());
  EXPECT_EQ(f.link().ConnectionState(), platform::ConnectionState::Disconnected);
}

TEST(LinkConnect, NoIdentifierReturnsTrueButIsNotConnected) {
  ScriptedPeer peer(SetupBehaviour::kNeverAssignId);
  LinkFixture f(peer.address(), peer.port());
  f.engine().mutable_settings().id_assign_timeout_s = 2;  // waited out
  EXPECT_TRUE(f.link().Connect());
  EXPECT_FALSE(f.link().IsConnected());
}

TEST(LinkConnect, WrongSetUpByteFails) {
  ScriptedPeer peer(SetupBehaviour::kWrongSetupByte);
  LinkFixture f(peer.address(), peer.port());
  EXPECT_FALSE(f.link().Connect());
  EXPECT_FALSE(f.link().IsConnected());
  EXPECT_EQ(NetworkingManagerTestAccess::library(f.link()), nullptr);
}

// The background attempt: its outcome comes at the start of a later iteration;
// nothing waits when nothing has to; a second attempt meanwhile is refused; a
// component that goes during the attempt ends it at once and is not called back.
TEST(LinkConnect, InTheBackground) {
  ScriptedPeer peer;
  {
    LinkFixture f(peer.address(), peer.port());
    std::optional<bool> outcome;
    f.link().ConnectInBackground([&](Result<void> r) { outcome = r.ok(); });
    EXPECT_FALSE(outcome);  // not inside the call
    ASSERT_TRUE(f.PumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(f.link().IsConnected());
    EXPECT_EQ(NetworkingManagerTestAccess::library(f.link()), &f.library());
    std::optional<bool> again;
    f.link().ConnectInBackground([&](Result<void> r) { again = r.ok(); });
    EXPECT_EQ(again, true);  // connected already: at once
  }
  ScriptedPeer silent(SetupBehaviour::kSilent);
  auto f = std::make_unique<LinkFixture>(silent.address(), silent.port());
  const double bound = f->engine().settings().handshake_timeout_s;
  int calls = 0;
  f->link().ConnectInBackground([&](Result<void>) { ++calls; });
  EXPECT_TRUE(f->link().BackgroundConnectPending());
  std::optional<bool> second;
  f->link().ConnectInBackground([&](Result<void> r) { second = r.ok(); });
  EXPECT_EQ(second, false);           // an attempt is in progress
  EXPECT_FALSE(f->link().Connect());  // the blocking one too
  const auto t0 = std::chrono::steady_clock::now();
  f.reset();  // the component goes while the set-up waits for the hello
  // It ends the attempt at once: no waiting out the set-up bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(bound / 2));
  EXPECT_EQ(calls, 0);
}

TEST(LinkReceive, InactivityDisconnectRaisesTheFlagAndKeepsTheConnection) {
  ScriptedPeer peer;
  LinkFixture f(peer.address(), peer.port());
  ASSERT_TRUE(f.link().Connect());
  ASSERT_TRUE(peer.peer().send(peer.WaitConnection(), wire::Tags::INACTIVITY_DISCONNECT, Bytes{}));
  ASSERT_TRUE(f.PumpUntil([&] { return f.library().INACTIVITY_DISCONNECT.get(); }));
  EXPECT_EQ(f.library().debug_text, "Message receivedINACTIVITY_DISCONNECT");
  EXPECT_TRUE(f.link().IsConnected());
}

TEST(LinkReceive, PlayerDataAnswerToGetInitialDataFillsThePlayer) {
  ScriptedPeer peer;
  peer.on_message_rule = [&](const PeerMessage& m) {
    if (m.tag != wire::Tags::SET_NAME) return;
    wire::PayloadWriter w;
    w.WriteInt32(250).WriteString("Ann");
    for (int v : {11, 2, 30, 4, 1, 77, 9001, 1, 0, 1, 0, 1}) w.WriteInt32(v);
    peer.peer().send(m.connection, wire::Tags::PLAYER_DATA, w.bytes());
  };
  LinkFixture f(peer.address(), peer.port());
  SignIn(f.library());
  ASSERT_TRUE(f.link().Connect());
  f.link().GetInitialData("ann@example.com");
  ASSERT_TRUE(f.PumpUntil([&] { return f.library().initial_data.get(); }));
  const Player& p = Data::Instance().player;
  EXPECT_EQ(Data::Instance().prize_money, 250);
  EXPECT_EQ(p.DisplayName, "Ann");
  EXPECT_EQ(p.tickets, 77);
  EXPECT_EQ(p.Id, 9001);
  EXPECT_EQ(p.admin, 1);
}

// SET_NAME carries e-mail, app version, device id and the link token.
TEST(LinkSend, GetInitialDataSendsFourStrings) {
  struct Case {
    const char* name;
    std::string unique_id;
    std::optional<std::string> android_id;
    std::string expected_device;
  };
  const std::vector<Case> cases = {
      {"engine identifier", "dev-123", std::nullopt, "dev-123"},
      {"hashed secure id", "n/a", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"bridge failure text", "n/a", std::nullopt, "bridge unavailable in this test"},
  };
  ScriptedPeer peer;
  size_t expected_messages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f(peer.address(), peer.port());
    f.device().unique_id = c.unique_id;
    f.device().android_id = c.android_id;
    SignIn(f.library());
    ASSERT_TRUE(f.link().Connect());
    f.link().GetInitialData("ann@example.com");
    EXPECT_TRUE(f.library().loading);
    EXPECT_EQ(f.library().debug_text, "GetInitialData");
    auto got = peer.WaitMessages(++expected_messages);
    ASSERT_EQ(got.size(), expected_messages);
    EXPECT_EQ(got.back().tag, wire::Tags::SET_NAME);
    EXPECT_EQ(got.back().payload, StringsPayload({"ann@example.com", "1.0.0", c.expected_device,
                                                  wire::LinkToken("sess-42")}));
  }
}

TEST(LinkSend, PayloadsOnTheWire) {
  ScriptedPeer peer;
  LinkFixture f(peer.address(), peer.port());
  ASSERT_TRUE(f.link().Connect());
  f.link().advert_completed("audiomob");
  f.link().buyBoost(-1);
  f.link().send_chat("");
  f.link().fetch_results();
  f.link().DeleteAccount();
  auto got = peer.WaitMessages(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].tag, wire::Tags::ADVERT_COMPLETED);
  EXPECT_EQ(got[0].payload, StringsPayload({"audiomob"}));
  EXPECT_EQ(got[1].tag, wire::Tags::BUY_BOOST);
  EXPECT_EQ(got[1].payload, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(got[2].tag, wire::Tags::SEND_CHAT);
  EXPECT_EQ(got[2].payload, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(got[3].tag, wire::Tags::PREVIOUS_WINNERS);
  EXPECT_TRUE(got[3].payload.empty());
  EXPECT_EQ(got[4].tag, wire::Tags::DELETE_ACCOUNT);
  EXPECT_TRUE(f.library().loading);  // raised by advert_completed and buyBoost
}

// Every send operation: its tag, its payload, whether it raises `loading`, and
// what it does when the link is down.
enum class Down { kNothing, kReLogin, kInitialData };
// One operation and its expected effects. `tag`, `payload` and `raises_loading` describe a call on
// a live link. `when_down` tells which recovery runs when the connection is lost: none, a re-login
// with RECONNECT_ME, or GetInitialData.
struct SendRow {
  const char* name;
  std::function<void(NetworkingManager&)> op;
  uint16_t tag;
  Bytes payload;
  bool raises_loading;
  Down when_down;
};

std::vector<SendRow> SendTable() {
  using M = NetworkingManager&;
  const Bytes none;
  const Bytes minus_one = {0xFF, 0xFF, 0xFF, 0xFF};
  return {
      {"click", [](M m) { m.click(); }, wire::Tags::CLICK, none, true, Down::kNothing},
      {"buy", [](M m) { m.buy("gold"); }, wire::Tags::BUY, StringsPayload({"gold"}), true,
       Down::kReLogin},
      {"advert_start", [](M m) { m.advert_start(); }, wire::Tags::ADVERT_START, none, true,
       Down::kReLogin},
      {"advert_stop", [](M m) { m.advert_stop(); }, wire::Tags::ADVERT_STOP, none, true,
       Down::kReLogin},
      {"video_watched", [](M m) { m.video_watched(); }, wire::Tags::VIDEO, none, true,
       Down::kReLogin},
      {"DeleteAccount", [](M m) { m.DeleteAccount(); }, wire::Tags::DELETE_ACCOUNT, none, false,
       Down::kReLogin},
      {"advert_completed", [](M m) { m.advert_completed("odeeo"); }, wire::Tags::ADVERT_COMPLETED,
       StringsPayload({"odeeo"}), true, Down::kReLogin},
      {"advert_completed with its award", [](M m) { m.advert_completed("audiomob", "a1b2"); },
       wire::Tags::ADVERT_COMPLETED, StringsPayload({"audiomob", "a1b2"}), true, Down::kReLogin},
      {"pause", [](M m) { m.pause(); }, wire::Tags::PAUSE, none, true, Down::kReLogin},
      {"unpause", [](M m) { m.unpause(); }, wire::Tags::UNPAUSE, none, true, Down::kReLogin},
      {"maintenance", [](M m) { m.maintenance(); }, wire::Tags::MAINTENANCE, none, true,
       Down::kReLogin},
      {"track_click", [](M m) { m.track_click(); }, wire::Tags::TRACK_CLICK, none, true,
       Down::kReLogin},
      {"ratic", [](M m) { m.ratic(); }, wire::Tags::RATIC, none, true, Down::kReLogin},
      {"fetch_update", [](M m) { m.fetch_update(); }, wire::Tags::FETCH_UPDATE, none, true,
       Down::kReLogin},
      {"boost_on", [](M m) { m.boost_on(); }, wire::Tags::BOOST_ON, none, true, Down::kReLogin},
      {"boost_off", [](M m) { m.boost_off(); }, wire::Tags::BOOST_OFF, none, true, Down::kReLogin},
      {"advert_completed_video", [](M m) { m.advert_completed_video(); },
       wire::Tags::ADVERT_COMPLETED_VIDEO, none, true, Down::kReLogin},
      {"advert_completed_video with its award", [](M m) { m.advert_completed_video("a1b2"); },
       wire::Tags::ADVERT_COMPLETED_VIDEO, StringsPayload({"a1b2"}), true, Down::kReLogin},
      {"videos_on", [](M m) { m.videos_on(); }, wire::Tags::VIDEO_ON, none, true, Down::kReLogin},
      {"videos_off", [](M m) { m.videos_off(); }, wire::Tags::VIDEO_OFF, none, true,
       Down::kReLogin},
      {"fetch_results", [](M m) { m.fetch_results(); }, wire::Tags::PREVIOUS_WINNERS, none, false,
       Down::kReLogin},
      {"buyBoost", [](M m) { m.buyBoost(-1); }, wire::Tags::BUY_BOOST, minus_one, true,
       Down::kReLogin},
      {"fetch_chat", [](M m) { m.fetch_chat(); }, wire::Tags::FETCH_CHAT, none, false,
       Down::kInitialData},
      {"send_chat", [](M m) { m.send_chat("hi"); }, wire::Tags::SEND_CHAT, StringsPayload({"hi"}),
       false, Down::kInitialData},
      {"report_chat", [](M m) { m.report_chat("5"); }, wire::Tags::REPORT_CHAT,
       StringsPayload({"5"}), false, Down::kInitialData},
      {"fetchSudoku", [](M m) { m.fetchSudoku(); }, wire::Tags::FETCH_SUDOKU, none, false,
       Down::kInitialData},
      {"block_chat", [](M m) { m.block_chat("7"); }, wire::Tags::BLOCK_CHAT, StringsPayload({"7"}),
       false, Down::kInitialData},
      {"fetchLeaderboard", [](M m) { m.fetchLeaderboard(); }, wire::Tags::LEADERBOARD, none, false,
       Down::kInitialData},
  };
}

TEST(LinkSend, LoadingColumn) {
  ScriptedPeer peer;
  const auto rows = SendTable();
  LinkFixture f(peer.address(), peer.port());
  ASSERT_TRUE(f.link().Connect());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    f.library().loading = false;
    rows[i].op(f.link());
    EXPECT_EQ(f.library().loading.get(), rows[i].raises_loading);
    auto got = peer.WaitMessages(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got[i].tag, rows[i].tag);
    EXPECT_EQ(got[i].payload, rows[i].payload);
  }
}

// The server drops the connection; the next operation reconnects as its row says.
class LinkReconnect : public ::testing::Test {
 protected:
  void Open() {
    peer_ = std::make_unique<ScriptedPeer>();
    f_ = std::make_unique<LinkFixture>(peer_->address(), peer_->port());
    SignIn(f_->library());
    ASSERT_TRUE(f_->link().Connect());
    const auto first = peer_->WaitConnection();
    peer_->peer().close(first);
    ASSERT_TRUE(f_->WaitLinkDown());
    ASSERT_TRUE(peer_->WaitDisconnects(1));
  }
  // The reconnect runs in the background: the loop's iterations hand its
  // outcome over, and the messages that waited go out then.
  std::vector<PeerMessage> OnSecondConnection(size_t n) {
    EXPECT_TRUE(f_->PumpUntil([&] { return peer_->Messages().size() >= n; }));
    auto got = peer_->WaitMessages(n);
    EXPECT_EQ(peer_->connect_count(), 2u);
    for (const auto& m : got) EXPECT_EQ(m.connection, peer_->WaitConnection());
    return got;
  }
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<LinkFixture> f_;
};

TEST_F(LinkReconnect, ReLoginSendsReconnectMeBeforeTheMessage) {
  Open();
  f_->link().advert_completed("odeeo");
  auto got = OnSecondConnection(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, wire::Tags::RECONNECT_ME);
  EXPECT_EQ(got[0].payload, StringsPayload({"ann@example.com", wire::LinkToken("sess-42")}));
  EXPECT_EQ(got[1].tag, wire::Tags::ADVERT_COMPLETED);
  EXPECT_EQ(got[1].payload, StringsPayload({"odeeo"}));
  EXPECT_FALSE(f_->library().INACTIVITY_DISCONNECT);
}

// The award outbox reports again on a new connection once the server knows the
// player on it: the link says which connection is up and whether it is bound.
TEST_F(LinkReconnect, ANewConnectionIsCountedAndBoundByItsReLogin) {
  Open();
  uint64_t first = f_->link().link_generation();
  EXPECT_FALSE(f_->link().player_bound()) << "nothing named the player on the first connection";
  f_->link().advert_completed("odeeo", "a1b2");
  ASSERT_EQ(OnSecondConnection(2).size(), 2u);
  EXPECT_EQ(f_->link().link_generation(), first + 1);
  EXPECT_TRUE(f_->link().player_bound());
}

TEST_F(LinkReconnect, InitialDataSendsSetNameBeforeTheMessage) {
  Open();
  f_->link().send_chat("hi");
  auto got = OnSecondConnection(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, wire::Tags::SET_NAME);
  EXPECT_EQ(got[0].payload,
            StringsPayload({"ann@example.com", "1.0.0", "bridge unavailable in this test",
                            wire::LinkToken("sess-42")}));
  EXPECT_EQ(got[1].tag, wire::Tags::SEND_CHAT);
  EXPECT_EQ(got[1].payload, StringsPayload({"hi"}));
  EXPECT_EQ(f_->library().debug_text, "GetInitialData");
}

// The server is gone: no operation blocks, none logs the player out (the link
// dropped; the session is still good), and once the background attempt has
// failed the link says it is offline and what could not be sent is dropped.
TEST_F(LinkReconnect, UnreachableServer) {
  Open();
  peer_->peer().stop();
  // Nothing comes up on its port while the operations try it.
  pd::testing::RefusingPort held(peer_->address(), peer_->port());
  ASSERT_NE(held.port(), 0u);
  auto rows = SendTable();
  rows.push_back({"GetInitialData",
                  [](NetworkingManager& m) { m.GetInitialData("ann@example.com"); },
                  wire::Tags::SET_NAME,
                  {},
                  true,
                  Down::kNothing});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    f_->library().INACTIVITY_DISCONNECT = false;
    f_->library().link_offline = false;
    f_->library().loading = false;
    f_->library().debug_text.clear();
    row.op(f_->link());
    EXPECT_EQ(f_->library().loading.get(), row.raises_loading || row.tag == wire::Tags::SET_NAME);
    const bool reconnects = row.when_down != Down::kNothing;
    EXPECT_EQ(f_->link().BackgroundConnectPending(), reconnects);
    if (reconnects) {
      ASSERT_TRUE(f_->PumpUntil([&] { return f_->library().link_offline.get(); }));
    }
    EXPECT_FALSE(f_->library().INACTIVITY_DISCONNECT.get());
    EXPECT_FALSE(f_->link().IsConnected());
  }
  EXPECT_EQ(peer_->Messages().size(), 0u);
}

// A server that takes the connection and then says nothing: the operation
// returns at once, and the loop goes on running (the window keeps drawing)
// while the set-up waits out its bounds in the background.
TEST_F(LinkReconnect, ASilentServerDoesNotHoldTheLoop) {
  Open();
  peer_.reset();
  // The link pointed at a silent server of its own instead, whose set-up waits
  // out a short bound.
  ScriptedPeer silent(SetupBehaviour::kSilent);
  platform::Settings& settings = f_->engine().mutable_settings();
  settings.game_server_address = silent.address();
  settings.game_server_port = silent.port();
  settings.handshake_timeout_s = 2;
  struct Case {
    const char* what;
    std::function<void(NetworkingManager&)> op;
  } const cases[] = {
      {"chat", [](NetworkingManager& m) { m.send_chat("hi"); }},
      {"an advert report", [](NetworkingManager& m) { m.advert_completed("audiomob", "a1"); }},
      {"a list", [](NetworkingManager& m) { m.fetchLeaderboard(); }},
      {"a deletion", [](NetworkingManager& m) { m.DeleteAccount(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_->library().deletion_not_sent = false;
    c.op(f_->link());
    // Returned with the set-up still under way: nothing waited for it here.
    EXPECT_TRUE(f_->link().BackgroundConnectPending());
    // The set-up waits out its 2 s bound; the loop runs meanwhile (bounded by
    // the suite's patience).
    uint64_t iterations = 0;
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (f_->link().BackgroundConnectPending() && std::chrono::steady_clock::now() < deadline) {
      f_->engine().RunIteration();
      ++iterations;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(f_->link().BackgroundConnectPending());
    EXPECT_GT(iterations, 1u);  // the loop ran meanwhile
    EXPECT_FALSE(f_->library().INACTIVITY_DISCONNECT.get());
    EXPECT_TRUE(f_->library().link_offline.get());
  }
  EXPECT_TRUE(f_->library().deletion_not_sent.get());
}

TEST(LinkSend, NothingHappensBeforeTheFirstConnect) {
  LinkFixture f;  // pointed at a port where nothing listens
  SignIn(f.library());
  f.link().advert_completed("audiomob");
  f.link().DeleteAccount();
  EXPECT_FALSE(f.library().loading);
  EXPECT_FALSE(f.library().INACTIVITY_DISCONNECT);
}

// Resident memory of this process, in bytes (0 when /proc cannot be read).
size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix "VmRSS:" is six characters long. std::stoul skips the blanks after it and stops
    // at the unit, which is kB, so a line with 2048 gives 2048 * 1024 = 2097152 bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// A hostile server floods the link as fast as TCP allows while the loop runs:
// small frames, or chat arrays of thousands of empty records each. The client's
// queue stays within its bound, the link is closed once the queue has stayed
// full, and the process carries on.
TEST(LinkFlood, AFloodingServerIsCutOffWithMemoryBounded) {
  struct Case {
    const char* name;
    uint16_t tag;
    Bytes payload;
  };
  wire::PayloadWriter chat;
  chat.WriteStringArray(std::vector<std::string>(16000, ""));
  const Case cases[] = {
      {"small frames", wire::Tags::UPDATE, {0, 0, 0, 1}},
      {"chat arrays", wire::Tags::FETCH_CHAT, chat.bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GamePeerOptions o = ScriptedPeer::Options();
    o.send_timeout_s = 10;
    ScriptedPeer peer(o);
    LinkFixture f(peer.address(), peer.port());
    platform::Settings& s = f.engine().mutable_settings();
    s.link_queue_messages = 100;
    s.link_queue_bytes = 1 << 20;
    s.link_queue_stall_s = 0.5;
    ASSERT_TRUE(f.link().Connect());
    [[maybe_unused]] const size_t before = ResidentBytes();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::vector<uint8_t> frames;
    const auto one = wire::EncodeMessage(c.tag, c.payload);
    while (frames.size() < (256u << 10)) frames.insert(frames.end(), one.begin(), one.end());
    const auto conn = peer.WaitConnection();
    std::thread flood([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (!stop && std::chrono::steady_clock::now() < deadline &&
             peer.peer().send_raw(conn, frames)) {
        sent += frames.size();
      }
    });
    size_t highest = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (f.link().IsConnected() && std::chrono::steady_clock::now() < deadline) {
      f.engine().RunIteration();
      highest = std::max(highest, ResidentBytes());
      // Paced like the app at 45 frames a second: the flood fills the small queue
      // between two frames, so each frame finds it full.
      std::this_thread::sleep_for(std::chrono::milliseconds(22));
    }
    EXPECT_FALSE(f.link().IsConnected());
    EXPECT_EQ(f.link().ConnectionState(), platform::ConnectionState::Interrupted);
    platform::LinkClient& client = NetworkingManagerTestAccess::client(f.link());
    EXPECT_LE(client.peak_queued_bytes(), static_cast<size_t>(s.link_queue_bytes) + 80 * 1024);
    EXPECT_GT(sent.load(), 0u);
    f.engine().RunIteration();  // the loop goes on after the link is gone
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers keep freed memory aside, so resident memory says nothing there.
    if (before > 0) {
      EXPECT_LT(highest - std::min(highest, before), size_t{96} << 20);
    }
#endif
    client.Disconnect();
    stop = true;
    flood.join();
  }
}

}  // namespace
}  // namespace pd::net
