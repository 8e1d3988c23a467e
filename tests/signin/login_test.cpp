// Sign-in: the button's checks, the form sent, every outcome of the sign-in reply
// and the session values stored from it.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "support/fake_adverts.h"
#include "title_fixture.h"

namespace pd::testing {

using session::Data;
using session::FindLibrary;
using session::Library;

namespace {

using SignInTest = TitleFixture;

TEST_F(SignInTest, StartUpAsksForFrameRateBackgroundAndShowsVersion) {
  EXPECT_EQ(engine().target_frame_rate(), 45);
  EXPECT_TRUE(engine().run_in_background());
  EXPECT_EQ(h().TextOf("versionNumber"), "v " + engine().settings().app_version);
  EXPECT_FALSE(LoadingShown());
  EXPECT_FALSE(Shown("Popup_Close"));
}

// The check looks at both fields before it picks a message, so two empty fields get the combined
// text and not the e-mail one.
TEST_F(SignInTest, AnEmptyFieldSendsNothingAndSaysWhatIsMissing) {
  struct Case {
    const char* email;
    const char* password;
    const char* message;
  } const cases[] = {
      {"", "pw", "Enter your e-mail address"},
      {"a@b.c", "", "Enter your password"},
      {"", "", "Enter your e-mail address and password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh start for each row keeps the previous row's popup from passing for this one's.
    Restart();
    FillSignIn(c.email, c.password);
    ASSERT_TRUE(h().Click("LoginButton"));
    // An accepted press posts after one frame, so three frames are enough for a wrongly started
    // exchange to show up in the posted list.
    h().RunFrames(3);
    EXPECT_TRUE(h().web().posted().empty());
    EXPECT_EQ(PopupText(), c.message);
    EXPECT_FALSE(LoadingShown());
    // The field check comes before the credentials are remembered, so this refusal leaves no trace
    // in the preferences. The terms check comes after that step and behaves differently.
    EXPECT_FALSE(engine().prefs().HasKey("userDataSaved"));
  }
}

// The press works in a fixed order: field check, remembering the credentials, terms check, storing
// the acceptance, then the exchange. This case stops at the third step, so the effects of the
// first two are visible and those of the last two are not.
TEST_F(SignInTest, TermsOffRefusesAndTurnsToggleYellow) {
  FillSignIn("a@b.c", "pw", /*terms=*/false, /*remember=*/true);
  ASSERT_TRUE(h().Click("LoginButton"));
  h().RunFrames(3);
  EXPECT_TRUE(h().web().posted().empty());
  EXPECT_EQ(PopupText(), "You must accept the Terms & Conditions");
  EXPECT_EQ(h().Get("eulaconfirm").toggle->normal_color, (platform::Color{255, 255, 0, 255}));
  EXPECT_FALSE(LoadingShown());
  // The credentials were still remembered, as the press does before the terms check.
  EXPECT_EQ(engine().prefs().GetInt("userDataSaved"), 1);
  EXPECT_EQ(engine().prefs().GetString("savedEmail"), "a@b.c");
  // The acceptance is stored only once a press gets past the terms check, so the refused press
  // must not leave the key behind.
  EXPECT_FALSE(engine().prefs().HasKey("eulaconfirm"));
}

// Blanks are cut at both ends only: " pass word " is sent as "pass word", with its inner space
// kept.
TEST_F(SignInTest, SendsTrimmedFormAfterOneFrameAndShowsLoading) {
  FillSignIn("  a@b.c  ", " pass word ");
  ASSERT_TRUE(h().Click("LoginButton"));
  // The indicator, the walking figure and the stored acceptance all belong to the click itself, so
  // they are checked before a frame has run.
  EXPECT_TRUE(LoadingShown());
  EXPECT_TRUE(h().Get("loading_pioneer").animator->GetBool("walking"));
  EXPECT_EQ(engine().prefs().GetInt("eulaconfirm"), 1);
  EXPECT_TRUE(h().web().posted().empty());  // waits one frame first
  h().RunFrame();
  ASSERT_EQ(h().web().posted().size(), 1u);
  const auto& post = h().web().posted()[0];
  EXPECT_EQ(post.url, engine().settings().web_base_url + "/rodorEZ_login_nowgg.php");
  // The whole form is compared, so an added field fails here too. With no adverts installed there
  // must be no "receipts" field.
  EXPECT_EQ(post.form, (wire::Form{{"email", "a@b.c"},
                                   {"password", "pass word"},
                                   {"version", engine().settings().app_version},
                                   {"platform", "Android"}}));
  // The reply is queued only after the post has been examined; until then the exchange waits. The
  // address stored on success is the trimmed one, not the text in the field.
  h().web().Queue(FakeReply::Body(SignInReply().Body()));
  h().RunFrames(2);
  EXPECT_EQ(library().strings["email"], "a@b.c");
}

// A client whose every rewarding SDK signs its rewards says so with one more
// field, which a back end of the product never reads.
TEST_F(SignInTest, SdksThatSignEveryRewardAddTheReceiptsField) {
  FakeAdverts ads = InstallFakeAdverts(engine());
  struct Case {
    const char* what;
    bool a, b, video;
    bool announced;
  };
  const Case cases[] = {{"all three sign", true, true, true, true},
                        {"one does not", true, false, true, false},
                        {"none signs", false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ads.a->signs_rewards = c.a;
    ads.b->signs_rewards = c.b;
    ads.video->signs_rewards = c.video;
    // The rows share one title screen without a restart, so the list is emptied to make entry 0
    // the post of this row's press.
    h().web().ClearPosted();
    FillSignIn("a@b.c", "pass word");
    ASSERT_TRUE(h().Click("LoginButton"));
    h().RunFrame();
    ASSERT_EQ(h().web().posted().size(), 1u);
    // When even one SDK does not sign, the field is left out altogether; sending it with another
    // value would fail the nullopt comparison.
    EXPECT_EQ(h().web().posted()[0].Field("receipts"),
              c.announced ? std::optional<std::string>("1") : std::nullopt);
  }
}

// Every outcome of the sign-in reply, with the session values stored each time.
TEST_F(SignInTest, OutcomeTable) {
  // The defaults describe a reply that leaves the player on the title screen with usable buttons
  // and no message. Each row names only what departs from that.
  struct Case {
    const char* name;
    std::string response, version, maintenance;
    std::string popup = "";     // "" : no message popup
    bool main = false;          // scene "Main" loaded
    bool update_panel = false;  // Popup_DownloadUpdate shown
    bool maintenance_panel = false;
    bool buttons_usable = true;
    std::string update_text = "";  // expected "update_text"
    bool version_wrong = false;
  };
  // R77 is the ref_id of the stock reply, so this text also shows that the stored referral code
  // reaches the message.
  const std::string coming_soon =
      "Game is not live yet.\n\nIn the meantime you can start referring friends\n\nYour referral "
      "code is: R77";
  const std::string maint = "maintenance\n servers will be back as soon as possible";
  const std::string upd = "update required\n please update to the latest version";
  // The rows fix the order in which the reply is judged. The response word comes first, so a
  // refusal hides maintenance. Then version "wrong" beats maintenance, maintenance beats any other
  // unknown version, and only "correct" with "0" loads Main. For example "beta" with "1" shows the
  // maintenance panel and leaves version_wrong false, while "beta" with "0" shows the update panel
  // and sets it.
  const Case cases[] = {
      {.name = "success",
       .response = "loginSuccessFul",
       .version = "correct",
       .maintenance = "0",
       .main = true},
      {.name = "version wrong",
       .response = "loginSuccessFul",
       .version = "wrong",
       .maintenance = "0",
       .update_panel = true,
       .version_wrong = true},
      {.name = "version wrong beats maintenance",
       .response = "loginSuccessFul",
       .version = "wrong",
       .maintenance = "1",
       .update_panel = true,
       .version_wrong = true},
      {.name = "maintenance",
       .response = "loginSuccessFul",
       .version = "correct",
       .maintenance = "1",
       .maintenance_panel = true,
       .buttons_usable = false,
       .update_text = maint},
      {.name = "other version, maintenance",
       .response = "loginSuccessFul",
       .version = "beta",
       .maintenance = "1",
       .maintenance_panel = true,
       .buttons_usable = false,
       .update_text = maint},
      {.name = "other version",
       .response = "loginSuccessFul",
       .version = "beta",
       .maintenance = "0",
       .update_panel = true,
       .buttons_usable = false,
       .update_text = upd,
       .version_wrong = true},
      {.name = "wrong geo",
       .response = "wrong geo",
       .version = "correct",
       .maintenance = "0",
       .popup = "This app is for Great Britain users only"},
      {.name = "wrong credentials",
       .response = "Username or Password Incorrect",
       .version = "correct",
       .maintenance = "0",
       .popup = "Email or Password Incorrect"},
      {.name = "coming soon",
       .response = "Coming Soon",
       .version = "correct",
       .maintenance = "0",
       .popup = coming_soon},
      {.name = "throttled",
       .response = "Too many attempts",
       .version = "correct",
       .maintenance = "0",
       .popup = "Too many attempts \u2014 try again in a minute"},
      {.name = "any other word",
       .response = "loginsuccessful",
       .version = "correct",
       .maintenance = "0",
       .popup = "Email Not Registered"},
      {.name = "refusal with maintenance",
       .response = "Username or Password Incorrect",
       .version = "correct",
       .maintenance = "1",
       .popup = "Email or Password Incorrect"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The restart also gives the row an empty session library. Without it, the address stored by
    // an earlier successful row would still be there when a refused row expects none.
    Restart();
    // The leading blank lets the stored address below prove that the trimmed form was kept.
    FillSignIn(" p@x.uk", "pw");
    // Only three fields vary from row to row; the values checked below come from the stock reply.
    SignIn(FakeReply::Body(SignInReply()
                               .Set("response:", c.response)
                               .Set("version:", c.version)
                               .Set("maintenance:", c.maintenance)
                               .Body()));
    // Stored whatever the outcome.
    const Data& d = Data::Instance();
    EXPECT_EQ(library().session, "sess-1");
    EXPECT_EQ(library().hash, "h-1");
    EXPECT_EQ(library().strings["id"], "42");
    EXPECT_EQ(d.geo, "GB");
    // Four different numbers make a mix-up between two of the fields visible, which equal values
    // would hide.
    EXPECT_EQ((std::array{d.vpn, d.proxy, d.tor, d.relay}), (std::array{1, 2, 3, 4}));
    EXPECT_EQ(d.max_audio, 20);
    EXPECT_EQ(d.max_video, 5);
    EXPECT_EQ(d.ref_id, "R77");
    EXPECT_EQ(d.audiomob, 7);
    // The address depends on the response word alone, so it is stored even when the version or
    // maintenance then holds the player back. count() has to be asked before the [] below, because
    // [] would insert a missing key.
    EXPECT_EQ(library().strings.count("email"), c.response == "loginSuccessFul" ? 1u : 0u);
    if (c.response == "loginSuccessFul") {
      EXPECT_EQ(library().strings["email"], "p@x.uk");
    }

    if (c.main) {
      EXPECT_EQ(engine().active_scene(), "Main");
      // The title screen has been left at this point, so the checks on its panels, buttons and
      // controller do not apply.
      continue;
    }
    EXPECT_EQ(engine().active_scene(), "Titlescreen");
    EXPECT_EQ(PopupText(), c.popup);
    EXPECT_EQ(Shown("Popup_DownloadUpdate"), c.update_panel);
    EXPECT_EQ(Shown("Popup_Maintenance"), c.maintenance_panel);
    EXPECT_EQ(Interactable("LoginButton"), c.buttons_usable);
    EXPECT_EQ(Interactable("RegisterButton"), c.buttons_usable);
    EXPECT_EQ(h().TextOf("update_text"), c.update_text);
    // Stops the test here if the controller is gone, since the next lines read through the
    // pointer.
    ASSERT_NE(title(), nullptr);
    EXPECT_EQ(title()->version_wrong, c.version_wrong);
    EXPECT_EQ(title()->version, c.version);
    EXPECT_EQ(title()->maintenance, c.maintenance);
    EXPECT_FALSE(LoadingShown());
  }
}

TEST_F(SignInTest, BoostGeoForSameAndOtherCountry) {
  struct Case {
    const char* name;
    std::string geo, boost;
    int want;
  };
  // Data.audiomob carries over between the steps: a later entry for another
  // country leaves the earlier value.
  const Case steps[] = {
      {"same country", "GB", "GB#9", 9},
      {"other country", "GB", "FR#4", 9},
      {"geo changed to match", "FR", "FR#4", 4},
  };
  // There is no restart between the steps, because the carried-over count is what is being tested.
  // "GB#9" for GB stores 9, "FR#4" for GB leaves 9, and "FR#4" for FR stores 4.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    FillSignIn("a@b.c", "pw");
    // A "Coming Soon" answer stores the session values but stays on the title screen, so the next
    // step can press the button again.
    SignIn(FakeReply::Body(SignInReply()
                               .Set("response:", "Coming Soon")
                               .Set("geo:", s.geo)
                               .Set("boost_geo:", s.boost)
                               .Body()));
    EXPECT_EQ(Data::Instance().audiomob, s.want);
    EXPECT_EQ(Data::Instance().geo, s.geo);
    // A result of 0 means the popup starts with this text; the rest of it holds the referral code
    // and is not compared.
    EXPECT_EQ(PopupText().rfind("Game is not live yet.", 0), 0u);
  }
}

// A reply that arrives but cannot be read ends with "Server Error" instead of a
// spinner that never stops, and the log names the key.
TEST_F(SignInTest, UnreadableReplyShowsServerErrorAndLogsKey) {
  // The sink keeps the latest 64 messages in memory. It is added to the process-wide default
  // logger, so it has to be taken off again at the end or it would go on collecting from later
  // tests.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  spdlog::default_logger()->sinks().push_back(sink);
  struct Case {
    const char* name;
    SignInReply reply;
    std::string key;
  };
  const Case cases[] = {
      {"missing key", SignInReply().Without("max_video:"), "max_video:"},
      {"missing response", SignInReply().Without("response:"), "response:"},
      {"number not numeric", SignInReply().Set("vpn:", "yes"), "vpn:"},
      {"number empty", SignInReply().Set("relay:", ""), "relay:"},
      {"boost entry without #", SignInReply().Set("boost_geo:", "GB7"), "boost_geo:"},
      {"boost count not numeric", SignInReply().Set("boost_geo:", "GB#x"), "boost_geo:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    FillSignIn("a@b.c", "pw");
    SignIn(FakeReply::Body(c.reply.Body()));
    EXPECT_EQ(PopupText(), "Server Error");
    EXPECT_FALSE(LoadingShown());
    EXPECT_EQ(engine().active_scene(), "Titlescreen");
    // The one load is the start of the title screen. A second would mean that the unreadable reply
    // had moved the player on or reloaded the screen.
    EXPECT_EQ(engine().scene_loads(), 1);
    // Only the newest four lines are searched, which keeps most older output out of the match. The
    // key is looked for with its quotes, so it has to be logged as a whole key.
    auto lines = sink->last_formatted(4);
    bool named = false;
    for (const auto& l : lines) named = named || l.find("'" + c.key + "'") != std::string::npos;
    EXPECT_TRUE(named) << "no log line names " << c.key;
  }
  auto& sinks = spdlog::default_logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

// The flags on the shared library are how another scene tells the title screen what to show. Each
// one is raised by hand here, and the next frame must act on it and clear it, or the notice would
// repeat on later frames. The login flag comes last because it leaves the title screen.
TEST_F(SignInTest, PollShowsMainSceneRefusalsAndTitleFlags) {
  library().versionMissmatchMain = true;
  h().RunFrame();
  EXPECT_FALSE(library().versionMissmatchMain);
  EXPECT_EQ(h().TextOf("update_text"), "an update is required before you can play");
  // The refusal is told through "update_text" alone; this canvas must stay hidden.
  EXPECT_FALSE(Shown("Canvas_Version"));

  library().Maintenance = true;
  h().RunFrame();
  EXPECT_FALSE(library().Maintenance);
  EXPECT_FALSE(Interactable("LoginButton"));
  EXPECT_FALSE(Interactable("RegisterButton"));
  EXPECT_EQ(h().TextOf("update_text"), "maintenance\n servers will be back as soon as possible");

  library().login_fail = true;
  h().RunFrame();
  EXPECT_FALSE(library().login_fail);
  EXPECT_EQ(PopupText(), "Email or Password Incorrect");

  library().login = true;
  h().RunFrame();
  EXPECT_FALSE(library().login);
  EXPECT_EQ(engine().active_scene(), "LoggingIn");
}

// Both flags are raised before the load, and the device notice wins the first time. It clears its
// own flag, so later loads fall through to the connection failure, whose flag stays set.
TEST_F(SignInTest, ReturnNoticesDeviceOnceAndConnectionFailureEveryTime) {
  library().device_error_main = true;
  library().failed_to_connect_to_server = true;
  ASSERT_TRUE(engine().LoadSceneNow("Titlescreen"));
  h().RunFrame();
  EXPECT_TRUE(Shown("Popup_Device"));
  EXPECT_FALSE(library().device_error_main);
  EXPECT_FALSE(Shown("Popup_Close"));  // the device notice comes instead

  // The connection flag is not raised again inside the loop, so the second pass proves that
  // showing the message does not clear it.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(engine().LoadSceneNow("Titlescreen"));
    h().RunFrame();
    EXPECT_FALSE(Shown("Popup_Device"));
    EXPECT_EQ(PopupText(), "Failed to Connect.\n\nPlease switch to WIFI or turn on your VPN");
  }
}

// Loading the title scene again creates another library object. It must give way to the first one,
// because pointers to that one and the session values in it have to outlive a scene change.
TEST_F(SignInTest, SecondLibraryOnReloadRemovesItselfAndKeepsState) {
  Library* first = Library::libraryInstance;
  // These two values mark the first object, so a replacement with fresh state would be noticed
  // even if it sat at the same address.
  first->FailSafe = 7;
  first->strings["id"] = "9";
  ASSERT_TRUE(engine().LoadSceneNow("Titlescreen"));
  h().RunFrame();
  EXPECT_EQ(Library::libraryInstance, first);
  EXPECT_EQ(FindLibrary(engine()), first);
  EXPECT_EQ(first->FailSafe, 7);
  EXPECT_EQ(first->strings["id"], "9");
  // The colour table must have been filled once; a second fill that appended would make the sizes
  // differ.
  EXPECT_EQ(first->colors.size(), Library::ColorTable().size());
}

}  // namespace
}  // namespace pd::testing
