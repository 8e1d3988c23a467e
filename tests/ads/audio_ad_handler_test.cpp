// The audio advert offers over scripted SDKs: precedence of SDK A, the poll and
// its interval, the guard window, the interruption rule, single payment, the
// delayed SDK B gem and the handler's lifecycle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ads/ads_fixture.h"
#include "platform/scene_edit.h"
#include "session/data.h"

namespace pd::testing {

using ads::AudioAdHandler;

using session::Data;

namespace {

// Starts each case with the main scene loaded, no offer showing and empty call logs on the three
// scripted SDKs. The cases then play the SDKs' part by raising their events by hand, and look at
// the canvases, the player's counters and what the award link sent.
class AudioAdTest : public AdsTest {
 protected:
  void SetUp() override {
    LoadMainAndData();
    // The first poll ran with the data; start each case from a quiet screen.
    ads_.a->AnswerAvailability(false);
    audio().hide_ads();
    // The load itself already called the SDKs; with the logs emptied, the counts in the cases
    // cover just what the case did.
    ads_.a->ClearCalls();
    ads_.b->ClearCalls();
    ads_.video->ClearCalls();
  }
  // An SDK A advert from the offer's click to its start.
  void StartAdvertA() {
    // Three steps in the order the SDK would report them: the options open, the request finishes,
    // the playback starts. The events are raised directly, so no time passes in between.
    audio().showAudioAdOptions();
    ads_.a->request_completed.Raise(platform::AudioAdRequest::kFinished, nullptr);
    ads_.a->playback_started.Raise(platform::AudioAd{"ad-1", 20});
  }
  // Sounds with its two sources, as the title scene leaves it: music, effects.
  platform::AudioSourceFacet& AddSounds() {
    platform::Element* sounds = h_.engine().CreateElement("Sounds");
    // Music is created before the effects because the first source found among the children is
    // taken as the music below.
    h_.engine().CreateElement("Music", sounds)->audio = platform::AudioSourceFacet{};
    h_.engine().CreateElement("Effects", sounds)->audio = platform::AudioSourceFacet{};
    platform::AudioSourceFacet& music = *sounds->AudioSourcesInChildren()[0];
    music.Play();
    return music;
  }
};

// Follows one SDK A advert from offer to payment and checks the order of the effects as well as
// their final values.
TEST_F(AudioAdTest, AFinishedAdvertPaysInTheProductsOrder) {
  platform::AudioSourceFacet& music = AddSounds();
  player().tickets = 5;
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(true);
  ASSERT_TRUE(CanvasEnabled("Canvas_AudioAdAvailable"));
  EXPECT_TRUE(Interactable("Button_AudioAdAvailable"));

  StartAdvertA();
  EXPECT_TRUE(player().audio_active);
  EXPECT_TRUE(music.paused) << "the music pauses while the advert plays";
  EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailable"));
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"));

  // The report goes out after the counters and the display changed, before the gem.
  std::string count_at_send;
  // Starts at -1 so that a report that was not sent cannot pass for one sent with no gem showing.
  int gems_at_send = -1;
  // Runs inside the link's send and so catches the screen at that very moment; checking after the
  // payment would show the end state and say nothing about the order.
  award_link_->on_send = [&] {
    count_at_send = h_.TextOf("AudioCount");
    gems_at_send = Gems();
  };
  // Drops the availability query made for the first offer, so that the single query expected at
  // the end must come from the completion.
  ads_.a->ClearCalls();
  ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
  // The counters, display, report and gem wait until the award has been written, so none of them
  // may be checked before this.
  AwardsKept();
  EXPECT_EQ(player().tickets, 6);
  EXPECT_EQ(player().audio, 1);
  ASSERT_EQ(award_link_->sent.size(), 1u);
  EXPECT_EQ(award_link_->sent[0].source, "audiomob");
  EXPECT_EQ(award_link_->sent[0].award.size(), 32u) << "each award carries its id";
  EXPECT_EQ(count_at_send, "24/25");
  EXPECT_EQ(gems_at_send, 0);
  EXPECT_EQ(Gems(), 1);
  EXPECT_EQ(GemLabel(), "1");
  EXPECT_FALSE(player().audio_active);
  EXPECT_FALSE(music.paused);
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 1u) << "the next advert is looked for at once";
}

TEST_F(AudioAdTest, MaxAudioZeroNeverOffersButStillRefreshesTheVideoButton) {
  // The player has heard no advert yet, so a maximum of zero is reached from the start.
  Data::Instance().max_audio = 0;
  // The video advert is ready, so its button should come on; SDK B has an advert too, so that a
  // missing audio offer can be due to the maximum and not to an empty SDK.
  ads_.video->video_ready = true;
  ads_.b->available = true;
  SetCanvas("Canvas_AudioAdAvailableOdeeo", true);
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    audio().GetAdAvailability();
    EXPECT_TRUE(Interactable("Button_VideoAdAvailable"));
    EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo")) << "any offer is withdrawn";
    EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailable"));
  }
  // With the maximum reached the polls ask neither SDK, rather than asking and dropping the
  // answer.
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 0u);
  EXPECT_EQ(ads_.b->Count("IsAdAvailable"), 0u);
}

TEST_F(AudioAdTest, AStandingSdkAOfferIsNeitherQueriedAgainNorWithdrawn) {
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(true);
  // Forgets the query that brought the offer up, so that the zero below speaks for the second poll
  // alone.
  ads_.a->ClearCalls();
  ads_.video->ClearCalls();
  audio().GetAdAvailability();
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 0u);
  EXPECT_TRUE(CanvasEnabled("Canvas_AudioAdAvailable"));
  EXPECT_EQ(ads_.video->Count("IsRewardedVideoAvailable"), 1u)
      << "only the video button is refreshed";
}

TEST_F(AudioAdTest, AnSdkBOfferIsWithdrawnOnceTheMaximumIsReached) {
  ads_.b->available = true;
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(false);
  ASSERT_TRUE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo"))
      << "SDK B stands in when A has nothing";
  EXPECT_TRUE(Interactable("Button_AudioAdAvailableOdeeo"));
  // Exactly the maximum already counts as reached.
  player().audio = Data::Instance().max_audio;
  audio().GetAdAvailability();
  EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo"));
  EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailable"));
  // The one earlier question was answered, so none waiting means the second poll put no new
  // question to SDK A.
  EXPECT_EQ(ads_.a->questions_waiting(), 0u);
}

TEST_F(AudioAdTest, ARefusedRequestFallsThroughToSdkBAtOnce) {
  struct Case {
    const char* name;
    platform::AudioAdRequest result;
  } cases[] = {{"frequency cap", platform::AudioAdRequest::kFrequencyCapReached},
               {"no advert", platform::AudioAdRequest::kNoAdAvailable},
               {"volume too low", platform::AudioAdRequest::kVolumeTooLow}};
  ads_.b->available = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes down the SDK B offer of the case before, which would otherwise satisfy the check below
    // by itself.
    audio().hide_ads();
    audio().RequestAndPlayAudioMobAd();
    // No poll and no frame runs between this result and the checks, so the offer must come from
    // the handling of the refusal itself.
    ads_.a->request_completed.Raise(c.result, nullptr);
    EXPECT_TRUE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo")) << "no wait for the next poll";
    EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailable"));
  }
}

TEST_F(AudioAdTest, AFailedAvailabilityQuestionFallsThroughToSdkB) {
  // The question itself fails, so no answer arrives and the test gives none; the fallback has to
  // come from the failure.
  ads_.a->FailCalls("QueryAvailability");
  ads_.b->available = true;
  audio().GetAdAvailability();
  EXPECT_TRUE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo"));
}

// Losing focus while an advert plays forfeits its reward, even when focus is back before the SDK
// reports the advert as finished.
TEST_F(AudioAdTest, FocusLostDuringEitherAdvertEarnsNothing) {
  struct Case {
    const char* name;
    bool sdk_b;
  } cases[] = {{"SDK A", false}, {"SDK B", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player().tickets = 3;
    player().audio = 2;
    // A marker the game would not write itself: any refresh of the display replaces it, even one
    // that shows an unchanged count.
    platform::SetText(h_.engine(), "AudioCount", "untouched");
    if (c.sdk_b) {
      // For SDK B this call alone puts the player into the playing state, whereas SDK A needs its
      // playback event.
      audio().playOdeeoAd();
    } else {
      StartAdvertA();
    }
    ASSERT_TRUE(player().audio_active);
    h_.engine().SetFocus(false);
    EXPECT_TRUE(player().focus_lost_during_advert);
    EXPECT_TRUE(CanvasEnabled("Canvas_audio_disturbed"));
    // Focus returns before the reward is reported, so the loss has to be remembered; looking at
    // the current focus would pay.
    h_.engine().SetFocus(true);
    if (c.sdk_b) {
      ads_.b->Reward(placement());
      AwardsKept();
    } else {
      ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
    }
    // Lets any pending write land first. Without this the empty lists below could merely mean that
    // an award was still on its way.
    AwardsKept();
    h_.RunFor(21);  // past the delayed gem an SDK B reward would show
    EXPECT_EQ(player().tickets, 3);
    EXPECT_EQ(player().audio, 2);
    EXPECT_TRUE(award_link_->sent.empty());
    // Nothing is stored either, so no award is left over to be reported later.
    EXPECT_TRUE(outbox().store().awards().empty());
    EXPECT_EQ(Gems(), 0);
    EXPECT_EQ(h_.TextOf("AudioCount"), "untouched") << "the display is not refreshed";
    EXPECT_FALSE(player().audio_active);
    menu_->closeAdInterrupted();
  }
}

TEST_F(AudioAdTest, AFinishedPlaybackReportedTwicePaysOnce) {
  StartAdvertA();
  ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
  ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
  AwardsKept();
  EXPECT_EQ(player().audio, 1);
  EXPECT_EQ(award_link_->sent.size(), 1u);
  EXPECT_EQ(Gems(), 1);
  // 42 is the player id set by the fixture. An id in this list holds back a further payment, and
  // it is entered once although the event came twice.
  EXPECT_EQ(audio().playas_audio_ad_awarded, std::vector<int>{42});
}

// The guard window is emptied when the seconds component of the time since it
// began reaches 10: after a gap of 65 s that component is 5.
TEST_F(AudioAdTest, TheGuardWindowUsesTheSecondsComponent) {
  // The gaps lie on both sides of 10 within the minute: 65 s is 1 min 5 s, so the component is 5
  // and the list stays, while 70 s is 1 min 10 s and empties it. A rule on the total time would
  // fail the 65 s case.
  struct Case {
    int gap_s;
    bool emptied;
  } cases[] = {{9, false}, {10, true}, {65, false}, {70, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("gap of " + std::to_string(c.gap_s) + " s");
    audio().ten_seconds = h_.engine().clock().utc_now();
    // Set by hand as if this player had just been paid, with the window beginning at the current
    // time.
    audio().playas_audio_ad_awarded = {42};
    h_.time().Advance(c.gap_s);  // no fixed step meanwhile, as while suspended
    // The window is looked at in the fixed step; one step after the jump sees the whole gap at
    // once.
    h_.engine().RunFixedStep();
    EXPECT_EQ(audio().playas_audio_ad_awarded.empty(), c.emptied);
    // An advert finished now pays only when the window was emptied.
    int before = player().audio;
    StartAdvertA();
    ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
    AwardsKept();
    // Compared as a difference because payments add up over the cases: the 10 s and 70 s gaps each
    // add one.
    EXPECT_EQ(player().audio - before, c.emptied ? 1 : 0);
  }
}

// Twenty requests, for instance, take the interval from 35 to 35 + 20 * 0.05 = 36 seconds.
TEST_F(AudioAdTest, ThePollIntervalGrowsByFiveHundredthsAPerRequest) {
  for (int n : {0, 1, 3, 20}) {
    SCOPED_TRACE(std::to_string(n) + " requests");
    // The interval is static and outlives a case, so it is put back before the requests are
    // counted.
    AudioAdHandler::advert_increment_timer = 35;
    for (int i = 0; i < n; ++i) audio().RequestAndPlayAudioMobAd();
    EXPECT_NEAR(AudioAdHandler::advert_increment_timer, 35 + 0.05 * n, 1e-4);
    // A poll after the requests waits the grown interval; nothing shrinks it.
    audio().nextAdvert();
    const float now = static_cast<float>(h_.engine().clock().time());
    // The timer holds the moment of the next poll, not a duration, hence the subtraction. The
    // tolerances allow for the rounding of floating-point sums.
    EXPECT_NEAR(AudioAdHandler::advert_timer - now, 35 + 0.05 * n, 1e-3);
    EXPECT_NEAR(AudioAdHandler::advert_increment_timer, 35 + 0.05 * n, 1e-4);
  }
}

TEST_F(AudioAdTest, TheTimerPollsOnceTheIntervalHasPassed) {
  // Sets the due time by hand, 35 s ahead. The two runs then end at 34.9 s and 35.1 s, one just
  // before it and one just after.
  AudioAdHandler::advert_timer = static_cast<float>(h_.engine().clock().time()) + 35;
  h_.RunFor(34.9);
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 0u);
  h_.RunFor(0.2);
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 1u);
}

TEST_F(AudioAdTest, TheSdkBGemShowsTwentySecondsAfterTheReward) {
  ads_.b->available = true;
  player().tickets = 1;
  audio().playOdeeoAd();
  ASSERT_TRUE(player().audio_active);
  ads_.b->Reward(placement());
  // Completes the payment without running any game time, which keeps the 20 seconds of the gem
  // apart from the wait for the write.
  AwardsKept();
  EXPECT_EQ(player().tickets, 2) << "counters and report come at once";
  ASSERT_EQ(award_link_->sent.size(), 1u);
  EXPECT_EQ(award_link_->sent[0].source, "odeeo");
  // The unit made during the load was cleared from the log in SetUp, so this one is its
  // replacement.
  EXPECT_EQ(ads_.b->Count("CreateRewardedIconAd"), 1u)
      << "the unit is set up again after its reward";
  // The runs end 19.9 s and 20.1 s after the reward, either side of the moment the gem is due.
  h_.RunFor(19.9);
  EXPECT_EQ(Gems(), 0);
  h_.RunFor(0.2);
  EXPECT_EQ(Gems(), 1);
  EXPECT_EQ(GemLabel(), "1");
  // The new unit carries the handler once: its next reward pays once.
  audio().playOdeeoAd();
  ads_.b->Reward(placement());
  AwardsKept();
  EXPECT_EQ(player().tickets, 3);
}

TEST_F(AudioAdTest, AnAdvertCutOffEndsThePlayingStateAndOffersComeBack) {
  struct Case {
    const char* name;
    bool sdk_b;
  } cases[] = {{"SDK A skipped", false}, {"SDK B closed without a reward", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sdk_b) {
      audio().playOdeeoAd();
      // Closes the advert without raising its reward, so the end of the playing state must not
      // depend on a payment.
      ads_.b->Close(placement());
    } else {
      StartAdvertA();
      ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kSkipped);
    }
    EXPECT_FALSE(player().audio_active);
    EXPECT_EQ(player().audio, 0);
    // Removes the offer left by the case before. A standing SDK A offer is not queried again, and
    // the answer below needs a question to answer.
    audio().hide_ads();
    audio().GetAdAvailability();
    ads_.a->AnswerAvailability(true);
    EXPECT_TRUE(CanvasEnabled("Canvas_AudioAdAvailable")) << "the next offer shows";
  }
}

// Initialising again must replace the handlers or leave them alone, not add to them: a second copy
// would handle each event twice.
TEST_F(AudioAdTest, EveryInitialisationAttachesEachHandlerOnce) {
  // These come on top of the initialisation that ran with the load, so handlers that piled up
  // would show as counts above those expected.
  for (int i = 0; i < 3; ++i) audio().initialiseAudioAds();
  EXPECT_EQ(ads_.a->playback_completed.size(), 1u);
  EXPECT_EQ(ads_.a->playback_started.size(), 2u);  // two handlers of their own
  EXPECT_EQ(ads_.a->request_completed.size(), 1u);
  EXPECT_EQ(ads_.a->paused.size(), 1u);
  EXPECT_EQ(ads_.b->initialization_finished.size(), 1u);
  // SDK B reports once, after several initialisations. The unit is made in response to this event,
  // so its reward event can be looked up only afterwards.
  ads_.b->initialization_finished.Raise();
  ASSERT_NE(ads_.b->RewardEvent(placement()), nullptr);
  EXPECT_EQ(ads_.b->RewardEvent(placement())->size(), 1u);
  EXPECT_EQ(ads_.b->initialization_finished.size(), 0u) << "detached once initialised";
  // The full log, in order: three pairs of start and user id, one per initialisation, then a
  // single unit set-up for the single event raised. The id has to follow its start call, and 42 is
  // the fixture's player.
  EXPECT_EQ(ads_.b->calls(), (std::vector<std::string>{
                                 "Initialize(" + h_.engine().settings().audio_sdk_b_app_key + ")",
                                 "SetPublisherUserId(42)",
                                 "Initialize(" + h_.engine().settings().audio_sdk_b_app_key + ")",
                                 "SetPublisherUserId(42)",
                                 "Initialize(" + h_.engine().settings().audio_sdk_b_app_key + ")",
                                 "SetPublisherUserId(42)",
                                 "CreateRewardedIconAd(" + placement() + ")",
                                 "SetIconPosition(" + placement() + ",0,0,0)",
                                 "SetIconSize(" + placement() + ",160)",
                                 "RegisterRewardedOffer(" + placement() + ")",
                             }));
}

TEST_F(AudioAdTest, AFlaggedConnectionGetsNoSdkB) {
  // Points at one flag at a time and clears it at the end of the round, so that each must keep SDK
  // B out by itself.
  for (int* flag : {&Data::Instance().vpn, &Data::Instance().proxy, &Data::Instance().tor,
                    &Data::Instance().relay}) {
    *flag = 1;
    ads_.b->ClearCalls();
    // SDK B does have an advert, which leaves the flag as the reason for the missing offer.
    ads_.b->available = true;
    audio().initialiseAudioAds();
    EXPECT_EQ(ads_.b->Count("Initialize"), 0u);
    audio().hide_ads();
    audio().GetAdAvailability();
    // A refusal by SDK A is where SDK B would normally step in, so this is the answer that puts
    // the flag to the test.
    ads_.a->AnswerAvailability(false);
    EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailableOdeeo"));
    audio().GetAdAvailability();
    ads_.a->AnswerAvailability(true);
    EXPECT_TRUE(CanvasEnabled("Canvas_AudioAdAvailable")) << "SDK A is offered as usual";
    *flag = 0;
  }
}

TEST_F(AudioAdTest, TheOfferBlinksBetweenWhiteAndHalf) {
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(true);
  platform::Element& icon = h_.Get("Button_AudioAdAvailableBattle");
  const platform::Color white = library_->colors["white"];
  const platform::Color half = library_->colors["half"];
  // A known shade and phase to begin with; the flash state is static and may carry over from an
  // earlier case.
  icon.image->color = white;
  AudioAdHandler::flashValue = 0;
  // Shown at t0: dimmed from t0 + 0.5 s for 0.25 s, then white for 5 s, dimmed
  // again for 0.25 s. Each look falls well inside one phase.
  struct Step {
    double run_s;
    platform::Color expected;
  } steps[] = {{0.38, white}, {0.25, half}, {0.35, white}, {4.5, white}, {0.4, half}, {0.4, white}};
  // The runs add up to looks at 0.38, 0.63, 0.98, 5.48, 5.88 and 6.28 s after the offer. The
  // dimmed phases span 0.5 to 0.75 s and 5.75 to 6 s, so the second and fifth looks find half and
  // the others white.
  for (const Step& s : steps) {
    h_.RunFor(s.run_s);
    EXPECT_EQ(icon.image->color, s.expected) << "after " << h_.engine().clock().time()
                                             << " s, next toggle at " << AudioAdHandler::flashTime;
  }
}

// Frames of a quarter second land exactly on each toggle time: each frame at a
// toggle time shows the next shade.
TEST_F(AudioAdTest, AFrameExactlyAtTheToggleTimeToggles) {
  // Covers the boundary that the previous case keeps clear of: a toggle is due when the clock
  // equals its time, not only once it has passed. Quarters of a second are exact in binary, so the
  // clock can really equal it.
  platform::Element& icon = h_.Get("Button_AudioAdAvailableBattle");
  const platform::Color white = library_->colors["white"];
  const platform::Color half = library_->colors["half"];
  // The offer is shown on a quarter-second mark, so its toggle times are too.
  h_.RunFrame(std::ceil(h_.engine().clock().time()) - h_.engine().clock().time());
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(true);
  icon.image->color = white;
  AudioAdHandler::flashValue = 0;
  struct Step {
    double run_s;
    platform::Color expected;
  } steps[] = {{0.25, white}, {0.25, half}, {0.25, white}, {4.75, white}, {0.25, half}};
  for (const Step& s : steps) {
    // One frame per step, so nothing in between can do the toggling. The frames fall at 0.25, 0.5,
    // 0.75, 5.5 and 5.75 s after the offer; the second, third and fifth are toggle times, and the
    // other two must leave the shade alone.
    h_.RunFrame(s.run_s);
    EXPECT_EQ(icon.image->color, s.expected) << "at " << h_.engine().clock().time()
                                             << " s, next toggle at " << AudioAdHandler::flashTime;
  }
}

TEST_F(AudioAdTest, ClosingTheSdkAOptionsHidesThemAndTheirPlayButton) {
  struct Case {
    const char* name;
    std::function<void(AudioAdHandler&)> close;
  } cases[] = {
      {"closeAudioAdOptions", [](AudioAdHandler& a) { a.closeAudioAdOptions(); }},
      {"hideAudioAds", [](AudioAdHandler& a) { a.hideAudioAds(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each way of closing, since the first one leaves everything already hidden
    // and the second would pass without doing anything.
    SetCanvas("Canvas_AudioMob", true);
    h_.Get("Button_Audio_Mob_Play").button->interactable = true;
    c.close(audio());
    EXPECT_FALSE(CanvasEnabled("Canvas_AudioMob"));
    EXPECT_FALSE(Interactable("Button_Audio_Mob_Play"));
  }
}

TEST_F(AudioAdTest, TheResponsePopupFillsTheTextChildrenItHas) {
  struct Case {
    const char* name;
    bool second_text;
    std::string title, message;
  } cases[] = {
      {"title and message", true, "Advert", "Thanks for listening"},
      {"one text child: the title only", false, "Advert", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCanvas("Canvas_Response", false);
    h_.Get("ResponseTitle").text->text.clear();
    // The element is looked up once and kept, because it stays in the scene even when its text is
    // taken away below.
    platform::Element* message = h_.engine().Find("ResponseMessage");
    ASSERT_TRUE(message && message->text);
    message->text->text.clear();
    // Removes the text part but not the element. It is not put back, so this case has to come
    // last: the assertion above would fail for one that followed.
    if (!c.second_text) message->text.reset();
    audio().PopUpResponseForTest("Advert", "Thanks for listening");
    EXPECT_TRUE(CanvasEnabled("Canvas_Response"));
    EXPECT_EQ(h_.TextOf("ResponseTitle"), c.title);
    // Without a text part this compares two empty strings; what that case really shows is that the
    // popup still opens and fills its title.
    EXPECT_EQ(message->text ? message->text->text : "", c.message);
  }
}

TEST_F(AudioAdTest, PauseAndResumeOfSdkAShowTheVolumeState) {
  StartAdvertA();
  // The text changes as the event is raised; no frame has to run before it is read.
  ads_.a->paused.Raise(platform::AudioAdPauseReason::kVolumeTooLow);
  EXPECT_EQ(h_.TextOf("advert_response"), "Volume Low");
  ads_.a->resumed.Raise();
  EXPECT_EQ(h_.TextOf("advert_response"), "Volume Ok");
}

TEST_F(AudioAdTest, APauseOfTheAppReachesBothAdvertSdks) {
  h_.engine().SetPaused(true);
  // The logged call includes its argument, so a call reporting a resume would not be counted here.
  EXPECT_EQ(ads_.b->Count("OnApplicationPause(true)"), 1u);
  EXPECT_EQ(ads_.video->Count("OnApplicationPause(true)"), 1u);
}

TEST_F(AudioAdTest, OneHandlerForTheRunAndNothingLeftAttachedWhenItGoes) {
  AudioAdHandler* first = &audio();
  // Loading the scene again brings a second copy of the handler's element, while the first lives
  // on from the earlier load.
  ASSERT_TRUE(h_.engine().LoadSceneNow("Main"));
  int handlers = 0;
  // Goes through the root elements one by one because a lookup by name returns a single element
  // and could not reveal a duplicate. Destroyed ones still listed are passed over.
  for (auto& root : h_.engine().roots()) {
    if (root->name() == "AudioMobPluginPrefab" && !root->destroyed() &&
        root->GetComponent<AudioAdHandler>()) {
      ++handlers;
    }
  }
  EXPECT_EQ(handlers, 1) << "the copy in the new scene removed itself";
  // It is the first handler that must survive, since the SDK events are attached to it.
  EXPECT_EQ(&audio(), first);
  EXPECT_EQ(AudioAdHandler::audioHandlerInstance, first);

  h_.engine().Destroy(h_.engine().Find("AudioMobPluginPrefab"));
  // Gives the destruction a frame to be carried through before the handler lists are counted.
  h_.RunFrame();
  EXPECT_EQ(ads_.a->playback_completed.size(), 0u);
  EXPECT_EQ(ads_.a->playback_started.size(), 0u);
  // The counts are unsigned, so a sum of zero means that all four lists are empty.
  EXPECT_EQ(ads_.a->paused.size() + ads_.a->resumed.size() + ads_.a->request_completed.size() +
                ads_.a->skip_button_available.size(),
            0u);
  EXPECT_EQ(AudioAdHandler::audioHandlerInstance, nullptr);
}

}  // namespace
}  // namespace pd::testing
