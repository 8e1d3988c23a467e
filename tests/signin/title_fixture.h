// A title screen on the headless harness, with a Main scene stub so that the move
// to "Main" can be observed, and helpers to fill the forms and script replies.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "signin/titlescreen.h"
#include "support/harness.h"

namespace pd::testing {

// Copies the project's scenes into a temporary assets folder and adds a minimal
// "Main" scene when the project has none yet.
inline std::filesystem::path MakeTitleAssets() {
  namespace fs = std::filesystem;
  fs::path dir = MakeTempDir("prizedraw-title-assets");
  fs::create_directories(dir / "scenes");
  fs::path src = fs::path(PRIZEDRAW_TEST_ASSETS_DIR) / "scenes";
  for (const char* name : {"Titlescreen.json", "LoggingIn.json"}) {
    fs::copy_file(src / name, dir / "scenes" / name);
  }
  std::ofstream(dir / "scenes" / "Main.json")
      << R"({"name": "Main", "elements": [{"name": "Main Camera"}]})";
  return dir;
}

// The sign-in record, every key present, in the service's order; `changes`
// replaces values (an empty key list entry removes nothing; use Without()).
struct SignInReply {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"response:", "loginSuccessFul"},
      {"session:", "sess-1"},
      {"hash:", "h-1"},
      {"id:", "42"},
      {"maintenance:", "0"},
      {"version:", "correct"},
      {"vnumber:", "1.2.3"},
      {"geo:", "GB"},
      {"vpn:", "1"},
      {"proxy:", "2"},
      {"tor:", "3"},
      {"relay:", "4"},
      {"max_audio:", "20"},
      {"max_video:", "5"},
      {"ref_id:", "R77"},
      {"boost_geo:", "GB#7"},
  };
  SignInReply& Set(const std::string& key, const std::string& value) {
    for (auto& [k, v] : fields) {
      if (k == key) v = value;
    }
    return *this;
  }
  SignInReply& Without(const std::string& key) {
    std::erase_if(fields, [&](const auto& f) { return f.first == key; });
    return *this;
  }
  std::string Body() const {
    std::string out;
    for (const auto& [k, v] : fields) {
      if (!out.empty()) out += "|";
      out += k + v;
    }
    return out + ";";
  }
};

class TitleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    session::Data::ResetForTest();
    assets_ = MakeTitleAssets();
    data_dir_ = MakeTempDir("prizedraw-title-data");
    Restart();
  }
  void TearDown() override {
    h_.reset();
    std::error_code ec;
    std::filesystem::remove_all(assets_, ec);
    std::filesystem::remove_all(data_dir_, ec);
  }

  // A new process state over the same data folder: new engine, fresh Data.
  void Restart() {
    h_.reset();
    session::Data::ResetForTest();
    HarnessOptions o;
    o.assets_dir = assets_;
    o.data_dir = data_dir_;
    h_ = std::make_unique<Harness>(o);
    ASSERT_TRUE(h_->engine().LoadSceneNow("Titlescreen"));
    h_->RunFrame();
  }

  Harness& h() { return *h_; }
  platform::Engine& engine() { return h_->engine(); }
  session::Library& library() { return *session::Library::libraryInstance; }
  signin::Titlescreen* title() {
    platform::Element* e = engine().Find("TitleController");
    return e ? e->GetComponent<signin::Titlescreen>() : nullptr;
  }

  void SetToggle(const std::string& name, bool on) { h_->Get(name).toggle->on = on; }
  void FillSignIn(const std::string& email, const std::string& password, bool terms = true,
                  bool remember = false) {
    h_->Type("LoginField_email", email);
    h_->Type("LoginField_password", password);
    SetToggle("eulaconfirm", terms);
    SetToggle("RememberToggle", remember);
  }
  // Presses the sign-in button and runs the frames of one exchange.
  void SignIn(FakeReply reply) {
    h_->web().Queue(std::move(reply));
    ASSERT_TRUE(h_->Click("LoginButton"));
    h_->RunFrames(4);
  }

  bool Shown(const std::string& panel) {
    platform::Element* e = engine().FindIncludingInactive(panel);
    return e && e->canvas && e->canvas->enabled;
  }
  std::string PopupText() { return Shown("Popup_Close") ? h_->TextOf("Popup_message_text") : ""; }
  bool LoadingShown() {
    platform::Element* pioneer = engine().FindIncludingInactive("loading_pioneer");
    return Shown("Canvas_loading") && pioneer && pioneer->active_self();
  }
  bool Interactable(const std::string& button) { return h_->Get(button).button->interactable; }

  std::filesystem::path assets_;
  std::filesystem::path data_dir_;
  std::unique_ptr<Harness> h_;
};

}  // namespace pd::testing
