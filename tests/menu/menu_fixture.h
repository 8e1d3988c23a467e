// The main scene under test: a surviving "Library" (as the title scene leaves it)
// and the scene "Main" loaded on a virtual clock, with a scripted game-server link
// unless a test wants the real one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ads/audio_ad_handler.h"
#include "ads/video_ad_handler.h"
#include "menu/main_menu.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/harness.h"

namespace pd::testing {

// What the scripted link was asked and what it answers.
struct LinkScript {
  bool connected = false;       // is_connected() answer
  bool connect_result = false;  // connect() answer
  int connect_calls = 0;
  std::vector<std::string> initial_data_emails;  // one per GetInitialData
  std::vector<std::string> sent_chats;           // one per SEND_CHAT
  int fetch_chat_calls = 0;
  int leaderboard_requests = 0;
  int results_requests = 0;
  int delete_account_calls = 0;  // DELETE_ACCOUNT sends
};

inline net::GameLink ScriptedLink(std::shared_ptr<LinkScript> script) {
  net::GameLink link;
  link.is_connected = [script] { return script->connected; };
  link.connect = [script](std::function<void(Result<void>)> done) {
    ++script->connect_calls;
    if (script->connect_result) script->connected = true;
    done(script->connect_result ? Ok() : Result<void>(Fail("the scripted link refuses")));
  };
  link.get_initial_data = [script](const std::string& email) {
    script->initial_data_emails.push_back(email);
  };
  link.send_chat = [script](const std::string& text) { script->sent_chats.push_back(text); };
  link.fetch_chat = [script] { ++script->fetch_chat_calls; };
  link.fetch_leaderboard = [script] { ++script->leaderboard_requests; };
  link.fetch_results = [script] { ++script->results_requests; };
  link.delete_account = [script] { ++script->delete_account_calls; };
  return link;
}

// A copy of the project's assets whose "Titlescreen" is a one-element stand-in,
// for tests that leave the main scene. Made once per test program.
inline std::filesystem::path AssetsWithStandInTitleScene() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = MakeTempDir("prizedraw-menu-assets");
    std::filesystem::copy(PRIZEDRAW_TEST_ASSETS_DIR, d, std::filesystem::copy_options::recursive);
    std::ofstream(d / "scenes" / "Titlescreen.json")
        << R"({"name": "Titlescreen", "elements": [{"name": "TitleStandIn"}]})";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return d;
  }();
  return dir;
}

// Harness options over AssetsWithStandInTitleScene().
inline HarnessOptions StandInTitleOptions() {
  HarnessOptions options;
  options.assets_dir = AssetsWithStandInTitleScene();
  return options;
}

class MenuTest : public ::testing::Test {
 protected:
  explicit MenuTest(HarnessOptions options = {}) : h_(std::move(options)) {
    session::Data::ResetForTest();
    // The advert handlers' class-wide flags hold for a run of the app; each test
    // is a run of its own.
    ads::AudioAdHandler::ResetClassFieldsForTest();
    ads::VideoAdHandler::prizegiven = false;
    platform::Element* library_element = h_.engine().CreateElement("Library");
    library_ = h_.engine().AddComponent<session::Library>(*library_element);
    library_->strings["email"] = "ann@example.com";
    library_->strings["id"] = "42";
    library_->session = "s3ss10n";
  }
  ~MenuTest() override { net::SetGameLinkForTest(std::nullopt); }

  // Loads "Main" with the scripted link and runs the first frame (start-up).
  menu::MainMenu& LoadMain(bool run_first_frame = true) {
    net::SetGameLinkForTest(ScriptedLink(link_));
    return LoadMainWithCurrentLink(run_first_frame);
  }
  menu::MainMenu& LoadMainWithCurrentLink(bool run_first_frame = true) {
    EXPECT_TRUE(h_.engine().LoadSceneNow("Main"));
    platform::Element* camera = h_.engine().Find("Main Camera");
    EXPECT_NE(camera, nullptr);
    menu_ = camera ? camera->GetComponent<menu::MainMenu>() : nullptr;
    EXPECT_NE(menu_, nullptr);
    if (run_first_frame) h_.RunFrame(1.0 / 50.0);
    return *menu_;
  }

  // The puzzle fetch that the start-up sends beside the data request over the
  // link, answered (three empty boards) and run to its end, then forgotten, so
  // that a test of another request starts with nothing posted.
  void AnswerStartUpPuzzleFetch() {
    constexpr const char* kPath = "/rodorEZ_fetch_sudoku.php";
    std::string boards;
    for (const char* word : {"Easy:", "|Medium:", "|Hard:"}) {
      boards += word;
      for (int k = 0; k < 81; ++k) boards += k ? "#0" : "0";
    }
    h_.web().QueueFor(kPath, FakeReply::Body(boards));
    EXPECT_TRUE(h_.RunUntil(
        [&] { return !h_.web().PostedTo(kPath).empty() && h_.web().in_flight() == 0; }, 10));
    h_.web().ClearPosted();
  }

  bool CanvasEnabled(const std::string& name) {
    platform::Element* e = h_.engine().Find(name);
    EXPECT_NE(e, nullptr) << name;
    return e && e->canvas && e->canvas->enabled;
  }
  void SetCanvas(const std::string& name, bool enabled) {
    platform::Element* e = h_.engine().Find(name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_TRUE(e->canvas) << name;
    e->canvas->enabled = enabled;
  }
  bool Interactable(const std::string& name) {
    platform::Element* e = h_.engine().FindIncludingInactive(name);
    return e && e->button && e->button->interactable;
  }
  bool ActiveSelf(const std::string& name) {
    platform::Element* e = h_.engine().FindIncludingInactive(name);
    EXPECT_NE(e, nullptr) << name;
    return e && e->active_self();
  }
  session::Player& player() { return session::Data::Instance().player; }

  Harness h_;
  session::Library* library_ = nullptr;
  menu::MainMenu* menu_ = nullptr;
  std::shared_ptr<LinkScript> link_ = std::make_shared<LinkScript>();
};

}  // namespace pd::testing
