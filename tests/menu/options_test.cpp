// The options panel: sliders and the notifications switch when it opens, the
// switch's two operations with the reminders they schedule or cancel, the eight
// links, and account deletion with its password check, retries and outcomes.
#include <gtest/gtest.h>

#include "audio/sounds.h"
#include "menu/menu_fixture.h"
#include "notify/reminders.h"
#include "support/log_capture.h"

namespace pd::testing {

using menu::kDeleteFailedText;

using audio::Sounds;

using notify::kNotificationsKey;

namespace {

// Drives the options panel as a player would, by opening it through the menu, tapping named
// buttons and reading the outcome from canvases, stored preferences, the scripted link and the
// surviving Library. The fixture loads Main with a working link and clears the start-up traffic,
// so each test starts with no posts recorded. A deletion runs in stages: the typed password is
// posted to the web service, "success" sends DELETE_ACCOUNT over the link, and the final panel
// waits for Library's account_delete flag, which the tests raise in the server's place. The
// derived fixture marks the server connection as failed, and the same taps then lead to a single
// web request that deletes directly.
constexpr const char* kPassword = "s3cret-Pa55";

class OptionsTest : public MenuTest {
 protected:
  // A stand-in title scene, for the replies that leave the main scene.
  OptionsTest() : MenuTest(StandInTitleOptions()) {}
  // The order matters: the scripted link answers connect() at once from connect_result, so the
  // value is set before LoadMain runs the first frame. The puzzle fetch is answered last because
  // that also clears the recorded posts, and several tests below expect the list to be empty or to
  // hold one entry.
  void SetUp() override {
    // The surviving "Sounds" of the title scene, with its two sources.
    platform::Element* sounds = h_.engine().CreateElement("Sounds");
    h_.engine().AddComponent<Sounds>(*sounds);
    // Both children need an audio facet, since Source() dereferences it without a check.
    for (const char* name : {"Sounds_music", "Sounds_effects"})
      h_.engine().CreateElement(name, sounds)->audio.emplace();
    link_->connect_result = true;
    LoadMain();
    AnswerStartUpPuzzleFetch();
  }
  // Source() and SliderValue() expect the element and its facet to exist; a wrong name crashes the
  // test program instead of failing one expectation.
  platform::AudioSourceFacet& Source(const char* name) { return *h_.engine().Find(name)->audio; }
  float SliderValue(const char* name) { return h_.engine().Find(name)->slider->value; }
  platform::Preferences& prefs() { return h_.engine().prefs(); }
  // The switch is two elements, one per state, and the hidden one has to be found too.
  // ActiveSelf() looks among inactive elements, so both can be asked whichever state is showing.
  bool SwitchOn() {
    bool on = ActiveSelf("Switch_Notifications_On");
    EXPECT_NE(on, ActiveSelf("Switch_Notifications_Off"))
        << "exactly one state of the switch is active";
    return on;
  }
  // Opens the confirmation, types the password and confirms, as the player does.
  void ConfirmDeletion(const std::string& password) {
    // A failed ASSERT in this helper returns from the helper only, and the calling test runs on.
    // Callers queue their web replies beforehand, so an answer is waiting whenever the request
    // goes out.
    menu_->showOptions();
    ASSERT_TRUE(h_.Click("Button_DeleteAccount"));
    ASSERT_TRUE(CanvasEnabled("Canvas_ConfirmDeleteAccount"));
    h_.Type("delete_input_field", password);
    ASSERT_TRUE(h_.Click("Button_ConfirmDeleteAccount"));
  }
  std::vector<FakeWebTransport::Posted> Posts(const char* path) { return h_.web().PostedTo(path); }
};

// The source's volume only decides between zero and the stored value. At 0.3 with 0.8 stored the
// slider shows 0.8, and at 0.0 it shows 0.0 although 0.8 is still stored.
TEST_F(OptionsTest, SlidersShowZeroForAMutedSourceAndTheStoredVolumeOtherwise) {
  struct Case {
    const char* name;
    float source_volume;  // both sources
    float music, sound;   // Library's stored volumes
    float music_slider, sfx_slider;
  } const cases[] = {
      {"both playing", 0.8f, 0.8f, 0.1f, 0.8f, 0.1f},
      {"muted sources", 0.0f, 0.8f, 0.1f, 0.0f, 0.0f},
      // A source left at another level (an advert paused the music) still shows
      // the stored volume.
      {"source at another level", 0.3f, 0.8f, 0.1f, 0.8f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source("Sounds_music").volume = c.source_volume;
    Source("Sounds_effects").volume = c.source_volume;
    library_->volume_music = c.music;
    library_->volume_sound = c.sound;
    // From the second case on the panel is already open, so showOptions() has to read the volumes
    // afresh on every call, not only when the canvas was hidden.
    menu_->showOptions();
    EXPECT_FLOAT_EQ(SliderValue("Slider_Handle_Music"), c.music_slider);
    EXPECT_FLOAT_EQ(SliderValue("Slider_Handle_SFX"), c.sfx_slider);
    EXPECT_TRUE(CanvasEnabled("Canvas_Options"));
  }
}

// Only "1" means on. A missing key is treated as on and stored as "1", while unknown and empty
// values show off and are left as they are.
TEST_F(OptionsTest, TheSwitchShowsTheStoredPreference) {
  struct Case {
    const char* name;
    // An absent key (nullopt) and a stored empty string are separate cases with opposite results.
    std::optional<std::string> stored;
    bool on;
    std::string after;
  } const cases[] = {
      {"first opening on this device stores 1", std::nullopt, true, "1"},
      {"on", "1", true, "1"},
      {"off", "0", false, "0"},
      {"an unknown value", "yes", false, "yes"},
      {"an empty value", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that the nullopt case really starts without the key.
    prefs().DeleteKey(kNotificationsKey);
    if (c.stored) prefs().SetString(kNotificationsKey, *c.stored);
    // Taken after the test's own writes, so the difference below counts only the saves made by
    // showOptions().
    size_t saves = prefs().save_count();
    menu_->showOptions();
    EXPECT_EQ(SwitchOn(), c.on);
    // The fallback text tells a missing key from one that holds an empty string.
    EXPECT_EQ(prefs().GetString(kNotificationsKey, "<absent>"), c.after);
    // Only the first opening writes the store, and its "1" reaches the file.
    EXPECT_EQ(prefs().save_count(), saves + (c.stored ? 0 : 1));
    if (!c.stored) {
      ASSERT_TRUE(prefs().Flush());  // saves are written by the store's writer thread
      // A second Preferences object on the same file reads what was written to disk, not what the
      // first one holds in memory.
      EXPECT_EQ(platform::Preferences(prefs().file()).GetString(kNotificationsKey), "1");
    }
  }
}

TEST_F(OptionsTest, TheSwitchStoresItsStateAndSchedulesOrCancelsTheReminders) {
  FakeNotificationScheduler& scheduler = h_.notifications();
  // The main scene's start scheduled them (no preference: on).
  ASSERT_EQ(scheduler.scheduled.size(), 2u);
  menu_->showOptions();

  // Each state's element is also the button that leaves it, so the element to tap is the one
  // showing the present state, not the wanted one.
  ASSERT_TRUE(h_.Click("Switch_Notifications_On"));  // tapping "On" turns it off
  EXPECT_EQ(prefs().GetString(kNotificationsKey), "0");
  ASSERT_TRUE(prefs().Flush());
  EXPECT_EQ(platform::Preferences(prefs().file()).GetString(kNotificationsKey), "0");
  EXPECT_FALSE(SwitchOn());
  EXPECT_TRUE(scheduler.scheduled.empty());

  // An hour passes so that new reminders can be told from the first ones: a daily reminder kept
  // from the start would fire about 23 hours from now, not 24.
  h_.time().Advance(3600);
  h_.RunFrame();
  ASSERT_TRUE(h_.Click("Switch_Notifications_Off"));
  ASSERT_TRUE(prefs().Flush());
  EXPECT_EQ(platform::Preferences(prefs().file()).GetString(kNotificationsKey), "1");
  EXPECT_TRUE(SwitchOn());
  // Scheduled again at once, from the present time.
  ASSERT_EQ(scheduler.On("daily_reminder").size(), 1u);
  ASSERT_EQ(scheduler.On("weekly_reminder").size(), 1u);
  // No frame runs between the tap and this reading, so the virtual clock still shows the moment of
  // scheduling and the times can be compared exactly.
  platform::UtcTime now = h_.engine().clock().local_now();
  EXPECT_EQ(scheduler.On("daily_reminder")[0].notification.fire_time, now + std::chrono::hours(24));
  EXPECT_EQ(scheduler.On("weekly_reminder")[0].notification.fire_time,
            now + std::chrono::hours(168));
}

TEST_F(OptionsTest, EachLinkButtonOpensItsSettingAndNothingElse) {
  const platform::Settings& s = h_.engine().settings();
  const std::pair<const char*, std::string> cases[] = {
      {"Button_facebook_group", s.facebook_group_url},
      {"Button_telegram", s.telegram_url},
      {"Button_discord", s.discord_url},
      {"Button_facebook", s.facebook_url},
      {"Button_twitter", s.twitter_url},
      {"Button_more_games", s.more_games_url},
      {"Button_privacy", s.privacy_url},
      {"Button_terms", s.terms_url},
  };
  menu_->showOptions();
  for (const auto& [button, url] : cases) {
    SCOPED_TRACE(button);
    // Emptied for each button, so comparing with a one-element list also catches a link opened
    // twice or a second link opened by the same tap.
    h_.links().opened.clear();
    ASSERT_TRUE(h_.Click(button));
    EXPECT_EQ(h_.links().opened, std::vector<std::string>{url});
    EXPECT_TRUE(CanvasEnabled("Canvas_Options"));
    EXPECT_FALSE(CanvasEnabled("Canvas_Toast"));  // the browser is the answer
  }
  EXPECT_TRUE(h_.web().posted().empty());
}

TEST_F(OptionsTest, ALinkWithoutABrowserSaysSo) {
  h_.links().no_browser = true;
  menu_->showOptions();
  ASSERT_TRUE(h_.Click("Button_privacy"));
  // The fake records the attempt even when it has no browser; the toast is what tells the player
  // that nothing opened.
  EXPECT_EQ(h_.links().opened.size(), 1u);
  EXPECT_TRUE(CanvasEnabled("Canvas_Toast"));
  EXPECT_EQ(h_.TextOf("Toast_text"), menu::kNoBrowserText);
}

TEST_F(OptionsTest, SignOutLeadsToTheTitleScreenAndForgetsTheSession) {
  menu_->showOptions();
  ASSERT_TRUE(h_.Click("Button_SignOut"));
  h_.RunFrames(2);
  EXPECT_EQ(h_.engine().active_scene(), "Titlescreen");
  EXPECT_EQ(library_->session, "");
  // String() gives nullopt here, so the email entry is gone from Library, not merely blank.
  EXPECT_EQ(library_->String("email"), std::nullopt);
  EXPECT_TRUE(h_.web().posted().empty());
}

TEST_F(OptionsTest, CancellingTheConfirmationSendsNothing) {
  menu_->showOptions();
  ASSERT_TRUE(h_.Click("Button_DeleteAccount"));
  EXPECT_TRUE(CanvasEnabled("Canvas_ConfirmDeleteAccount"));
  h_.Type("delete_input_field", kPassword);
  ASSERT_TRUE(h_.Click("Button_CancelDeleteAccount"));
  EXPECT_FALSE(CanvasEnabled("Canvas_ConfirmDeleteAccount"));
  // A few frames give a request started by mistake the time to show up before the checks that
  // nothing was sent.
  h_.RunFrames(5);
  EXPECT_TRUE(h_.web().posted().empty());
  EXPECT_EQ(link_->delete_account_calls, 0);
  EXPECT_FALSE(CanvasEnabled("Canvas_AccountDeleted"));
}

TEST_F(OptionsTest, TheDeletionFieldIsAPasswordFieldEmptiedOnConfirm) {
  platform::Element* field = h_.engine().Find("delete_input_field");
  ASSERT_TRUE(field && field->input);
  EXPECT_TRUE(field->input->password);
  ConfirmDeletion(kPassword);
  // No frame has run since the tap, so closing the dialog, emptying the field and raising the
  // loading flag all belong to the tap itself and do not wait for a reply.
  EXPECT_FALSE(CanvasEnabled("Canvas_ConfirmDeleteAccount"));
  EXPECT_EQ(field->input->text, "");
  EXPECT_TRUE(library_->loading);
}

// The reply must match exactly: "success" goes on to the link, but "Success" counts as a refusal.
// Only "sessionerror" leaves for the title scene. An empty body and a 500 status are answers too,
// so they show the failure text after a single post.
TEST_F(OptionsTest, ThePasswordCheckTakesEachReplyItsOwnWay) {
  struct Case {
    const char* name;
    FakeReply reply;
    int deletions;       // DELETE_ACCOUNT sent over the link
    bool failure_shown;  // the final panel with the failure text
    bool to_title;
  } const cases[] = {
      {"success", FakeReply::Body("success"), 1, false, false},
      {"session error", FakeReply::Body("sessionerror"), 0, false, true},
      {"empty reply: a reply, not retried", FakeReply::Body(""), 0, true, false},
      {"wrong password", FakeReply::Body("incorrect password"), 0, true, false},
      {"server error", FakeReply::Body("server error", 500), 0, true, false},
      {"a word in another case", FakeReply::Body("Success"), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMain();  // a fresh main scene each time
    // With the start-up fetch finished and forgotten, the single post expected below is the
    // password check alone.
    AnswerStartUpPuzzleFetch();
    // The script object is shared by all the cases, so its count would otherwise carry over from
    // the one before.
    link_->delete_account_calls = 0;
    h_.web().Queue(c.reply);
    ConfirmDeletion(kPassword);
    h_.RunFrames(5);
    auto posts = Posts("/passwordcheck.php");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].form, (wire::Form{{"email", "ann@example.com"},
                                         {"sessiontime", "s3ss10n"},
                                         {"password", kPassword}}));
    EXPECT_EQ(h_.web().posted().size(), 1u);
    EXPECT_EQ(link_->delete_account_calls, c.deletions);
    EXPECT_EQ(h_.engine().active_scene() == "Titlescreen", c.to_title);
    if (c.to_title) continue;
    EXPECT_EQ(CanvasEnabled("Canvas_AccountDeleted"), c.failure_shown);
    if (c.failure_shown) {
      EXPECT_EQ(h_.TextOf("account_deletion_text"), kDeleteFailedText);
    }
    // Holds for "success" as well: an accepted password only sends the request, and the flag waits
    // for the server's own confirmation.
    EXPECT_FALSE(library_->account_delete);
  }
}

// After its wait (0.25 s, then 0.5 s).
TEST_F(OptionsTest, AConnectionErrorPostsTheSamePasswordAgainAfterItsWait) {
  h_.web().Queue(FakeReply::ConnectionError());
  h_.web().Queue(FakeReply::ConnectionError());
  h_.web().Queue(FakeReply::Body("success"));
  // Capturing starts before the password is typed, so it covers the typing, the confirmation and
  // every retry.
  LogCapture log;
  ConfirmDeletion(kPassword);
  // These frames have to end within the first wait, as only one post is expected so far. A longer
  // frame step or a shorter first wait would break the next check.
  h_.RunFrames(8);
  EXPECT_EQ(Posts("/passwordcheck.php").size(), 1u);
  // Four first waits make 1 s, enough for both pauses together (0.25 + 0.5 = 0.75 s).
  h_.RunFor(4 * menu::WebWatch::kFirstWait);
  auto posts = Posts("/passwordcheck.php");
  ASSERT_EQ(posts.size(), 3u);
  // The input field was emptied on confirming, so a retry has to send a password kept elsewhere
  // and cannot read the field again.
  for (const auto& p : posts) EXPECT_EQ(p.Field("password"), kPassword);
  EXPECT_EQ(link_->delete_account_calls, 1);
  // The typed password is never written to the log.
  EXPECT_EQ(log.text().find(kPassword), std::string::npos) << log.text();
}

TEST_F(OptionsTest, TheServersConfirmationShowsTheFinalPanelForGood) {
  h_.web().Queue(FakeReply::Body("success"));
  ConfirmDeletion(kPassword);
  h_.RunFrames(3);
  ASSERT_EQ(link_->delete_account_calls, 1);
  // Read before the flag is raised, to show later that the panel opened without its text being
  // replaced.
  std::string scene_text = h_.TextOf("account_deletion_text");
  library_->account_delete = true;  // what the server's DELETE_ACCOUNT raises
  h_.RunFrames(3);
  EXPECT_TRUE(CanvasEnabled("Canvas_AccountDeleted"));
  // Hiding the canvas by hand shows that the menu keeps polling the flag: while it stays raised,
  // the panel comes back within a few frames.
  SetCanvas("Canvas_AccountDeleted", false);
  h_.RunFrames(3);
  EXPECT_TRUE(CanvasEnabled("Canvas_AccountDeleted"));
  // On this path the panel keeps the scene's text.
  EXPECT_EQ(h_.TextOf("account_deletion_text"), scene_text);
}

TEST_F(OptionsTest, TheFinalPanelLeadsBackToTheTitleScreenEitherWay) {
  struct Case {
    const char* name;
    const char* reply;
    bool confirmed;  // the server's DELETE_ACCOUNT came
  } const cases[] = {
      {"wrong password", "incorrect password", false},
      {"deleted", "success", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMain();
    h_.web().Queue(FakeReply::Body(c.reply));
    ConfirmDeletion(kPassword);
    h_.RunFrames(3);
    if (c.confirmed) library_->account_delete = true;
    h_.RunFrames(2);
    ASSERT_TRUE(CanvasEnabled("Canvas_AccountDeleted"));
    // Escape presses the same button (the keyboard's own tests hold the rule).
    EXPECT_EQ(h_.engine().Find("Canvas_AccountDeleted")->canvas->escape, "Button_AccountDeletedOk");
    ASSERT_TRUE(h_.Click("Button_AccountDeletedOk"));
    h_.RunFrames(2);
    EXPECT_EQ(h_.engine().active_scene(), "Titlescreen");
    // The flag lives on in the shared state: the next visit opens on the menu.
    EXPECT_FALSE(library_->account_delete);
  }
}

// After a failed game-server connection the web service deletes on its own.
class DirectDeletionTest : public OptionsTest {
 protected:
  // Raised once, after the base set-up has loaded Main. The cases below load Main again without
  // setting it, so the flag has to outlive the scene, as Library does.
  void SetUp() override {
    OptionsTest::SetUp();
    library_->failed_to_connect_to_server = true;
  }
};

TEST_F(DirectDeletionTest, TheWebServiceDeletesAndEachReplyTakesItsWay) {
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    bool deleted;
    bool failure_shown;
    bool to_title;
  } const cases[] = {
      {"success", {FakeReply::Body("success")}, true, false, false},
      {"connection error, then success",
       {FakeReply::ConnectionError(), FakeReply::Body("success")},
       true,
       false,
       false},
      {"session error", {FakeReply::Body("sessionerror")}, false, false, true},
      {"wrong password", {FakeReply::Body("incorrect password")}, false, true, false},
      {"empty reply", {FakeReply::Body("")}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMain();
    AnswerStartUpPuzzleFetch();
    // A case that ended in a deletion leaves the flag raised in the surviving Library, and the
    // next case would then read it as its own result.
    library_->account_delete = false;
    for (const FakeReply& r : c.replies) h_.web().Queue(r);
    ConfirmDeletion(kPassword);
    h_.RunFrames(8);
    h_.RunFor(2 * menu::WebWatch::kFirstWait);  // a restart's wait
    auto posts = Posts("/rodorEZ_delete.php");
    // One post per queued reply: a connection error is followed by a second post, while a refusal
    // or an empty body ends the matter after the first.
    ASSERT_EQ(posts.size(), c.replies.size());
    for (const auto& p : posts) {
      EXPECT_EQ(p.form, (wire::Form{{"email", "ann@example.com"},
                                    {"sessiontime", "s3ss10n"},
                                    {"password", kPassword}}));
    }
    // This route goes round both steps of the usual one, the separate password check and the
    // DELETE_ACCOUNT over the link.
    EXPECT_TRUE(Posts("/passwordcheck.php").empty());
    EXPECT_EQ(link_->delete_account_calls, 0);
    EXPECT_EQ(static_cast<bool>(library_->account_delete), c.deleted);
    // The poll shows the final panel for a deletion, the task for a refusal.
    EXPECT_EQ(h_.engine().active_scene() == "Titlescreen", c.to_title);
    if (c.to_title) continue;
    // A deletion and a refusal end on the same panel, so the open canvas alone does not tell them
    // apart; the failure text is checked for refusals only.
    EXPECT_EQ(CanvasEnabled("Canvas_AccountDeleted"), c.deleted || c.failure_shown);
    if (c.failure_shown) {
      EXPECT_EQ(h_.TextOf("account_deletion_text"), kDeleteFailedText);
    }
  }
}

}  // namespace
}  // namespace pd::testing
