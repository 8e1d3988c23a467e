// Main menu start-up over real loopback sockets: the game-server link against a
// scripted peer (127.0.0.90, .166, .178 and .179; the two-process back-end test
// holds .91 and .92), and the web fallback when nothing listens, with the fake
// web transport.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "menu/menu_fixture.h"
#include "net/networking_manager.h"
#include "net/scripted_peer.h"
#include "platform/md5.h"
#include "session/number_format.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::testing {

using session::Data;

namespace {

std::vector<uint8_t> PlayerData() {
  wire::PayloadWriter w;
  w.WriteInt32(1250)       // prize money
      .WriteString("Ann")  // display name
      .WriteInt32(1234)    // referral code
      .WriteInt32(5)       // referrals
      .WriteInt32(10)      // referral tickets
      .WriteInt32(3)       // audio
      .WriteInt32(0)       // video
      .WriteInt32(17)      // tickets
      .WriteInt32(42)      // id
      .WriteInt32(1)       // first login
      .WriteInt32(1)       // easy
      .WriteInt32(0)       // medium
      .WriteInt32(1)       // hard
      .WriteInt32(0);      // admin
  return w.Take();
}

std::vector<std::string> Strings(const PeerMessage& m) {
  wire::PayloadReader r(m.payload);
  std::vector<std::string> out;
  while (auto s = r.ReadString()) out.push_back(*s);
  return out;
}

class MenuLinkTest : public MenuTest {
 protected:
  MenuLinkTest() : MenuTest(StandInTitleOptions()) {}
  void UseAddress(const std::string& address) {
    platform::Settings& s = h_.engine().mutable_settings();
    s.game_server_address = address;
    s.connect_timeout_s = 1;
    s.handshake_timeout_s = 2;
    s.id_assign_timeout_s = 2;
  }
  // Loads "Main" with the production link and runs its start-up, with the link
  // opened off the main thread, in frames that move no game time (so no fixed
  // step runs and the status line still shows the start-up's text) until the
  // connection's outcome is in.
  void StartMain() {
    net::SetGameLinkForTest(std::nullopt);
    LoadMainWithCurrentLink(false);
    h_.RunFrame(1.0 / 200.0);
    net::NetworkingManager* link = net::NetworkingManager::Instance();
    ASSERT_NE(link, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (link->BackgroundConnectPending() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      h_.RunFrame(0);
    }
    EXPECT_FALSE(link->BackgroundConnectPending());
  }
  // Steps the loop (virtual time) while real time passes, until `pred` holds.
  template <class Pred>
  bool StepUntil(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h_.RunFrame(1.0 / 50.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::string ExpectedDeviceId() {
    auto android_id = h_.engine().device().SecureSetting("android_id");
    return android_id ? platform::Md5Hex(*android_id).value_or("") : android_id.error().message;
  }
  void AnswerSetNameWithPlayerData(ScriptedPeer& peer) {
    peer.on_message_rule = [&peer](const PeerMessage& m) {
      if (m.tag == wire::Tags::SET_NAME)
        peer.peer().send(m.connection, wire::Tags::PLAYER_DATA, PlayerData());
    };
  }
};

TEST_F(MenuLinkTest, ConnectSendsSetNameAndPlayerDataEndsTheLoading) {
  ScriptedPeer peer("127.0.0.90");
  AnswerSetNameWithPlayerData(peer);
  UseAddress("127.0.0.90");
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
  StartMain();
  EXPECT_EQ(h_.TextOf("error_text"), "connected");
  EXPECT_FALSE(library_->failed_to_connect_to_server);

  auto messages = peer.WaitMessages(1);
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0].tag, wire::Tags::SET_NAME);
  EXPECT_EQ(Strings(messages[0]),
            (std::vector<std::string>{"ann@example.com", h_.engine().settings().app_version,
                                      ExpectedDeviceId(), wire::LinkToken("s3ss10n")}));

  ASSERT_TRUE(StepUntil([&] { return menu_->intitial_data_loaded; }));
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
  EXPECT_TRUE(library_->countdown_prize_timer);
  EXPECT_EQ(h_.TextOf("season_ends1").substr(0, 5), "0:01:");
  EXPECT_EQ(h_.TextOf("prize_money1"),
            "\u00A31" + session::CurrentNumberLocale().thousands_sep + "250");
  EXPECT_EQ(player().tickets, 17);
  // The only web post is the puzzle fetch, which went with the data request.
  EXPECT_EQ(h_.web().posted().size(), h_.web().PostedTo("/rodorEZ_fetch_sudoku.php").size());
  EXPECT_LE(h_.web().posted().size(), 1u);
}

TEST_F(MenuLinkTest, AlreadyConnectedAsksAgainAndTheLoadingEnds) {
  ScriptedPeer peer("127.0.0.178");
  AnswerSetNameWithPlayerData(peer);
  UseAddress("127.0.0.178");
  StartMain();
  ASSERT_TRUE(StepUntil([&] { return menu_->intitial_data_loaded; }));

  // Back at the title scene after an inactivity logout and signed in again: the
  // link stayed open, so the new main scene finds it connected.
  StartMain();
  EXPECT_EQ(h_.TextOf("error_text"), "already connected");
  EXPECT_FALSE(menu_->intitial_data_loaded);
  EXPECT_TRUE(CanvasEnabled("Canvas_loading"));
  auto messages = peer.WaitMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].tag, wire::Tags::SET_NAME);
  EXPECT_EQ(peer.connect_count(), 1u);  // the same connection
  ASSERT_TRUE(StepUntil([&] { return menu_->intitial_data_loaded; }));
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
}

TEST_F(MenuLinkTest, ConnectFailureTakesTheWebPath) {
  // Nothing listens on 127.0.0.179: the connection is refused at once.
  UseAddress("127.0.0.179");
  struct Case {
    const char* what;
    const char* reply;
    bool loaded;
    bool title_scene;
    bool device_error;
    const char* display_name;  // what Player.DisplayName holds afterwards
    int keys_reset;            // puzzle progress keys back at 0
  } const cases[] = {
      {"full reply",
       "id:42|displayname:Ann|ref_code:1234|audio:3|video:1|tickets:17|first_login:1|easy:1|medium:"
       "0|"
       "hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:0;",
       true, false, false, "Ann", 0},
      {"first login",
       "id:42|displayname:Ann|ref_code:1234|audio:3|video:1|tickets:17|first_login:0|easy:1|medium:"
       "0|"
       "hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:0;",
       true, false, false, "Ann", 243},
      {"player id 0",
       "id:0|displayname:Bob|ref_code:1234|audio:3|video:1|tickets:17|first_login:1|easy:1|medium:"
       "0|"
       "hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:0;",
       false, true, false, "", 0},
      {"device refused",
       "id:42|displayname:Ann|ref_code:1234|audio:3|video:1|tickets:17|first_login:1|easy:1|medium:"
       "0|"
       "hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:1;",
       false, true, true, "Ann", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data::ResetForTest();
    library_->device_error_main = false;
    h_.web().ClearPosted();
    for (const char* prefix : {"sudoku_easy", "sudoku_medium", "sudoku_hard"}) {
      for (int i = 0; i <= 80; ++i) h_.engine().prefs().SetInt(prefix + std::to_string(i), 4);
    }
    StartMain();
    EXPECT_TRUE(library_->failed_to_connect_to_server);
    h_.web().Queue(FakeReply::Body(c.reply));
    h_.RunFrames(3, 1.0 / 200.0);
    ASSERT_EQ(h_.web().PostedTo("/rodorEZ_data.php").size(), 1u);

    EXPECT_EQ(
        menu_ != nullptr && h_.engine().active_scene() == "Main" && menu_->intitial_data_loaded,
        c.loaded);
    EXPECT_EQ(h_.engine().active_scene() == "Titlescreen", c.title_scene);
    EXPECT_EQ(library_->device_error_main.get(), c.device_error);
    EXPECT_EQ(player().DisplayName, c.display_name);
    int reset = 0;
    for (const char* prefix : {"sudoku_easy", "sudoku_medium", "sudoku_hard"}) {
      for (int i = 0; i <= 80; ++i)
        reset += h_.engine().prefs().GetInt(prefix + std::to_string(i)) == 0;
    }
    EXPECT_EQ(reset, c.keys_reset);
    if (c.title_scene && !c.device_error) {
      // Player id 0: nothing after "id:" is read.
      EXPECT_EQ(library_->strings["id"], "0");
      EXPECT_EQ(player().tickets, 0);
      EXPECT_EQ(Data::Instance().prize_money, 50);
    } else {
      // Every field stored, also when the device is refused afterwards.
      EXPECT_EQ(player().Id, 42);
      EXPECT_EQ(player().Ref_Code, 1234);
      EXPECT_EQ(player().audio, 3);
      EXPECT_EQ(player().video, 1);
      EXPECT_EQ(player().tickets, 17);
      EXPECT_EQ(player().easy, 1);
      EXPECT_EQ(player().medium, 0);
      EXPECT_EQ(player().hard, 1);
      EXPECT_EQ(player().Referrals, 5);
      EXPECT_EQ(player().Referral_Tickets, 10);
      EXPECT_EQ(Data::Instance().prize_money, 1250);
    }
  }
  // Set for good: still set after every later start.
  EXPECT_TRUE(library_->failed_to_connect_to_server);
}

// A game server that accepts the connection and then says nothing holds the
// set-up for its whole wait; the loop runs on meanwhile (the loading figure keeps
// walking), and the start-up then takes the web path as it would have.
TEST_F(MenuLinkTest, ASilentGameServerDoesNotFreezeTheLoop) {
  ScriptedPeer peer("127.0.0.166", testing::SetupBehaviour::kSilent);
  UseAddress("127.0.0.166");
  h_.engine().mutable_settings().handshake_timeout_s = 1;
  net::SetGameLinkForTest(std::nullopt);
  LoadMainWithCurrentLink(false);
  h_.RunFrame(1.0 / 200.0);
  net::NetworkingManager* link = net::NetworkingManager::Instance();
  ASSERT_NE(link, nullptr);
  int iterations = 0;
  bool walking = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link->BackgroundConnectPending() && std::chrono::steady_clock::now() < deadline) {
    h_.RunFrame(1.0 / 45.0);
    ++iterations;
    platform::Element* figure = h_.engine().Find("loading_pioneer");
    walking = walking && figure && figure->animator && figure->animator->GetBool("walking");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(link->BackgroundConnectPending());
  // About a second of set-up wait at one iteration every 5 ms or so.
  EXPECT_GT(iterations, 20);
  EXPECT_TRUE(walking);
  EXPECT_TRUE(CanvasEnabled("Canvas_loading"));
  EXPECT_TRUE(library_->failed_to_connect_to_server);
  h_.web().Queue(
      FakeReply::Body("id:42|displayname:Ann|ref_code:1234|audio:3|video:1|tickets:17|first_login:"
                      "1|easy:1|medium:0|"
                      "hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:0;"));
  ASSERT_TRUE(StepUntil([&] { return menu_->intitial_data_loaded; }));
  EXPECT_EQ(h_.web().PostedTo("/rodorEZ_data.php").size(), 1u);
}

}  // namespace
}  // namespace pd::testing
