// The rewarded video over a scripted SDK: the button follows the SDK, one
// showing pays once, the gem carries no number.
#include <gtest/gtest.h>

#include "ads/ads_fixture.h"
#include "session/data.h"

namespace pd::testing {
namespace {

// Raises the scripted SDK's events and presses the handler's entry points, then checks the button,
// the player's counters, the award link and the calls the SDK recorded. The script's video_ready
// flag decides what the SDK answers about availability, and a test sets it before the call or
// event that makes the handler ask. Button state carries over from step to step, so several tests
// first force it to the opposite of what they expect.
class VideoAdTest : public AdsTest {
 protected:
  void SetUp() override {
    LoadMainAndData();
    // The calls made while loading are copied before the record is cleared, so the first test can
    // inspect them and later counts start at zero.
    calls_at_load_ = ads_.video->calls();
    ads_.video->ClearCalls();
  }
  void ShowVideo() {
    // The flag must be up before the call, since without a ready video ShowRewardedAd() only turns
    // the button off.
    ads_.video->video_ready = true;
    video().ShowRewardedAd();
    ads_.video->video_ready = false;  // the SDK is showing it now
  }
  void SetInteractableForTest(bool on) {
    h_.Get("Button_VideoAdAvailable").button->interactable = on;
  }
  std::vector<std::string> calls_at_load_;
};

TEST_F(VideoAdTest, TheLoadInitialisesTheSdkForThePlayer) {
  // Guards the two indexed reads below, which also fix the order: the user id is set before Init.
  ASSERT_GE(calls_at_load_.size(), 2u);
  EXPECT_EQ(calls_at_load_[0], "SetUserId(42)");
  EXPECT_EQ(calls_at_load_[1], "Init(" + h_.engine().settings().video_sdk_app_key + ",rewarded)");
}

TEST_F(VideoAdTest, TheButtonIsInteractableExactlyWhenAVideoIsReady) {
  // The second true shows that the button comes back after having been off.
  for (bool ready : {true, false, true}) {
    SCOPED_TRACE(ready ? "ready" : "not ready");
    ads_.video->video_ready = ready;
    video().ShowRewardedAdButton();
    EXPECT_EQ(Interactable("Button_VideoAdAvailable"), ready);
  }
  // video_ready is still true from the last round, so only the failing call can turn the button
  // off.
  ads_.video->FailCalls("IsRewardedVideoAvailable");
  video().ShowRewardedAdButton();
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"))
      << "a question the SDK cannot answer: no video";
}

TEST_F(VideoAdTest, AvailabilityEventsRefreshTheButtonOnlyBeforeTheFirstVideo) {
  struct Case {
    const char* name;
    int video;
    bool unavailable_event;
    bool interstitial;
    bool refreshed;
  } cases[] = {
      {"available, no video yet", 0, false, false, true},
      {"available, a video rewarded", 1, false, false, false},
      {"unavailable, interstitial ready", 0, true, true, true},
      {"unavailable, no interstitial", 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player().video = c.video;
    // With a video ready in each case, a refresh would turn the button on; one that stays off
    // shows that the event was ignored.
    ads_.video->video_ready = true;
    ads_.video->interstitial_ready = c.interstitial;
    // Clears what the previous case left, so an interactable button can only come from this case's
    // event.
    SetInteractableForTest(false);
    if (c.unavailable_event) {
      ads_.video->unavailable.Raise();
    } else {
      ads_.video->available.Raise(platform::VideoAdInfo{});
    }
    EXPECT_EQ(Interactable("Button_VideoAdAvailable"), c.refreshed);
  }
}

TEST_F(VideoAdTest, ARewardReportedTwicePaysOnceWithAGemWithoutANumber) {
  player().tickets = 4;
  ShowVideo();
  EXPECT_EQ(ads_.video->Count("ShowRewardedVideo"), 1u);
  EXPECT_TRUE(library_->advert_playing);
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"));
  ads_.video->rewarded.Raise("DefaultRewardedVideo", platform::VideoAdInfo{});
  AwardsKept();
  // The same report again, with no new showing between: tickets go from 4 to 5 and not to 6, and a
  // single award is sent.
  ads_.video->rewarded.Raise("DefaultRewardedVideo", platform::VideoAdInfo{});
  AwardsKept();
  EXPECT_EQ(player().tickets, 5);
  EXPECT_EQ(player().video, 1);
  ASSERT_EQ(award_link_->sent.size(), 1u);
  EXPECT_EQ(award_link_->sent[0].source, "video");
  EXPECT_EQ(award_link_->sent[0].kind, ads::AwardKind::kVideo);
  EXPECT_EQ(Gems(), 1);
  EXPECT_EQ(GemLabel(), "");
  // No closed event is raised in this test, so the flag has to drop on the reward path.
  EXPECT_FALSE(library_->advert_playing);
  EXPECT_EQ(h_.TextOf("VideoCount"), "2/3");
}

// The handler starts only while no video was rewarded this period: a button
// that stays grey for the run says why.
TEST_F(VideoAdTest, TheButtonSaysWhyItStaysGreyAfterTheVideoOfThePeriod) {
  EXPECT_EQ(h_.TextOf("Button_VideoAdAvailable_label"), ads::kWatchVideoText);
  // The counter is set directly, with no reward event, so the label changes only once the display
  // is updated.
  player().video = 1;
  menu_->update_advert_display();
  EXPECT_EQ(h_.TextOf("Button_VideoAdAvailable_label"), "Video watched today");
}

TEST_F(VideoAdTest, PressedWithoutAReadyVideoTheButtonJustTurnsOff) {
  // Starts from on, so that the button being off afterwards is the work of the press.
  SetInteractableForTest(true);
  ads_.video->video_ready = false;
  video().ShowRewardedAd();
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"));
  EXPECT_EQ(ads_.video->Count("ShowRewardedVideo"), 0u);
  EXPECT_FALSE(library_->advert_playing);
}

TEST_F(VideoAdTest, AfterARewardTheNextAudioPollBringsTheButtonBack) {
  ShowVideo();
  ads_.video->rewarded.Raise("DefaultRewardedVideo", platform::VideoAdInfo{});
  AwardsKept();
  ads_.video->video_ready = true;
  ads_.video->available.Raise(platform::VideoAdInfo{});
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable")) << "Player.video is 1: the event leaves it";
  // The poll refreshes the button even with Player.video at 1, where the availability event above
  // did not.
  audio().GetAdAvailability();
  EXPECT_TRUE(Interactable("Button_VideoAdAvailable"));
  // Playing an audio advert turns it off until the next refresh.
  audio().RequestAndPlayAudioMobAd();
  // video_ready is still true here, so it is the audio advert that turns the button off, not a
  // lack of video.
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"));
}

TEST_F(VideoAdTest, AHandlerThatGoesLeavesNothingAttached) {
  // Shows that a handler was attached to begin with; otherwise the zero below would prove nothing.
  EXPECT_EQ(ads_.video->rewarded.size(), 1u);
  h_.engine().Destroy(h_.engine().Find("Button_VideoAdAvailable"));
  h_.RunFrame();
  // Sizes are unsigned and cannot cancel out, so a sum of zero means that all three events have no
  // listener.
  EXPECT_EQ(ads_.video->rewarded.size() + ads_.video->available.size() + ads_.video->closed.size(),
            0u);
  ads_.video->rewarded.Raise("DefaultRewardedVideo", platform::VideoAdInfo{});  // reaches no one
  EXPECT_EQ(player().video, 0);
}

}  // namespace
}  // namespace pd::testing
