// Title panels and outside links: the update panel's store link and quit, the
// terms and password-reset pages, the loading indicator and the message popup.
#include <gtest/gtest.h>

#include "platform/scene_edit.h"
#include "support/fake_notifications.h"
#include "title_fixture.h"

namespace pd::testing {

using signin::Titlescreen;

using session::Data;
using session::Library;

namespace {

// Runs the title scene in an engine of its own, with outside links recorded instead of opened.
// SetUp writes the assets, hands the services to the engine, loads the scene and only then looks
// up the controller. links_ and title_ point into objects the engine owns, so they must not be
// used once engine_ is reset.
class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session data is one object for the whole process, so values left by an earlier test
    // would otherwise reach this one.
    Data::ResetForTest();
    assets_ = MakeTitleAssets();
    platform::EngineServices s;
    s.settings.assets_dir = assets_;
    auto links = std::make_unique<RecordingLinks>();
    // The plain pointer has to be taken before the move, which leaves the local unique_ptr empty.
    links_ = links.get();
    s.links = std::move(links);
    engine_ = std::make_unique<platform::Engine>(std::move(s));
    ASSERT_TRUE(engine_->LoadSceneNow("Titlescreen"));
    engine_->RunIteration();
    title_ = engine_->Find("TitleController")->GetComponent<Titlescreen>();
  }
  void TearDown() override {
    // The engine goes first, so that nothing is still using the assets when their folder is
    // deleted. The error_code form keeps a failed deletion from throwing out of TearDown.
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(assets_, ec);
  }
  bool Click(const char* name) { return engine_->Click(engine_->Find(name)); }
  // An element that does not exist or has no canvas also counts as hidden, so a misspelt name
  // would satisfy an EXPECT_FALSE.
  bool Shown(const char* name) {
    platform::Element* e = engine_->FindIncludingInactive(name);
    return e && e->canvas && e->canvas->enabled;
  }

  std::filesystem::path assets_;
  RecordingLinks* links_ = nullptr;
  std::unique_ptr<platform::Engine> engine_;
  Titlescreen* title_ = nullptr;
};

TEST_F(PanelsTest, TermsAndPasswordResetLinks) {
  ASSERT_TRUE(Click("Button_terms"));
  ASSERT_TRUE(Click("Button_forgotPassword"));
  EXPECT_EQ(links_->opened, (std::vector<std::string>{engine_->settings().terms_url,
                                                      engine_->settings().password_reset_url}));
  // A link that opens is answered by the browser; one that cannot be opened
  // says so.
  platform::Element* popup = engine_->FindIncludingInactive("Popup_Close");
  EXPECT_FALSE(popup->canvas->enabled);
  links_->no_browser = true;
  ASSERT_TRUE(Click("Button_terms"));
  EXPECT_TRUE(popup->canvas->enabled);
  EXPECT_EQ(engine_->Find("Popup_message_text")->text->text, "No browser to open the link");
}

TEST_F(PanelsTest, ClosingUpdatePanelOpensStoreOnlyAfterVersionRefusalThenQuits) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "after a version refusal" : "any other case");
    links_->opened.clear();
    // Sets by hand what a refused version leaves behind after a sign-in. The panel closes and the
    // game quits either way; only this flag decides whether the store page opens first.
    title_->version_wrong = refused;
    platform::ShowCanvas(engine_->FindIncludingInactive("Popup_DownloadUpdate"), true);
    ASSERT_TRUE(Click("Button_closeVersion"));
    EXPECT_FALSE(Shown("Popup_DownloadUpdate"));
    EXPECT_EQ(links_->opened, refused ? std::vector<std::string>{engine_->settings().store_url}
                                      : std::vector<std::string>{});
    EXPECT_TRUE(engine_->quit_requested());
  }
}

TEST_F(PanelsTest, LoadingIndicatorAndPopups) {
  title_->showLoading();
  EXPECT_TRUE(Shown("Canvas_loading"));
  // The lookup includes inactive elements because the figure is switched off along with the
  // canvas. The same pointer then serves for both checks.
  platform::Element* pioneer = engine_->FindIncludingInactive("loading_pioneer");
  EXPECT_TRUE(pioneer->active_self());
  EXPECT_TRUE(pioneer->animator->GetBool("walking"));
  title_->hideLoading();
  EXPECT_FALSE(Shown("Canvas_loading"));
  EXPECT_FALSE(pioneer->active_self());

  title_->wrongVersion("2.0.1");
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(engine_->Find("failecConnectResponseText")->text->text,
            "Please use version 2.0.1 until the new season starts");
  ASSERT_TRUE(Click("Button_closeFailedToConnect"));
  EXPECT_FALSE(Shown("Canvas_failed_to_connect"));

  // The panel is opened directly so that its close button has something to close.
  platform::ShowCanvas(engine_->FindIncludingInactive("Canvas_news"), true);
  ASSERT_TRUE(Click("Button_closeNews"));
  EXPECT_FALSE(Shown("Canvas_news"));

  title_->serverError();
  EXPECT_TRUE(Shown("Popup_Close"));
  EXPECT_EQ(engine_->Find("Popup_message_text")->text->text, "Server Error");
  ASSERT_TRUE(Click("Button_closeMessage"));
  EXPECT_FALSE(Shown("Popup_Close"));
}

TEST_F(PanelsTest, GetDetailsAndGetSession) {
  title_->GetSession("s-9");
  EXPECT_EQ(Library::libraryInstance->session, "s-9");
  title_->GetDetails("ann@x.uk");
  EXPECT_EQ(Library::libraryInstance->strings["email"], "ann@x.uk");
  // GetDetails only asks for the scene; the change itself happens in the next iteration, so the
  // active scene is checked after that.
  EXPECT_EQ(engine_->pending_scene(), "LoggingIn");
  engine_->RunIteration();
  EXPECT_EQ(engine_->active_scene(), "LoggingIn");
}

}  // namespace
}  // namespace pd::testing
