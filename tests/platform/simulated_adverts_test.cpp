// The desktop build's simulated advert SDKs: they answer on the loop, show
// themselves in the scene, and obey the script commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/engine.h"
#include "platform/simulated_adverts.h"
#include "support/fake_web.h"
#include "wire/reward_receipt.h"

namespace pd::testing {
namespace {

// Runs the simulated advert SDKs inside a real Engine on a virtual clock, so time passes when a
// test advances it and not otherwise. The SDKs answer through callbacks and events raised later,
// so tests attach handlers, make a call, run frames and compare the collected strings with the
// expected order. ControlSimulatedAdverts ends adverts or switches the SDK by text command.
// Carrier is a bare component that ties a banner to its element. The receipts test builds an
// engine of its own, with a fake network whose replies it queues.
class Carrier final : public platform::Component {
 public:
  std::string_view type_name() const override { return "Carrier"; }
};

class SimulatedAdvertsTest : public ::testing::Test {
 protected:
  SimulatedAdvertsTest() {
    platform::EngineServices s;
    auto time = std::make_unique<platform::VirtualTimeSource>();
    // The raw pointer is taken before the clock's ownership moves to the services and then to the
    // engine. It stays valid as long as engine_ does.
    time_ = time.get();
    s.time = std::move(time);
    platform::SimulatedAdvertOptions options;
    // Lengths are in virtual seconds. At the default step of 0.1, the audio takes 30 frames, the
    // video 40 and its loading 10.
    options.audio_seconds = 3;
    options.video_seconds = 4;
    options.video_load_seconds = 1;
    s.adverts = platform::MakeSimulatedAdverts(options);
    engine_ = std::make_unique<platform::Engine>(std::move(s));
    // The effects channel the tone plays on: the second source under "Sounds".
    platform::Element* sounds = engine_->CreateElement("Sounds");
    engine_->CreateElement("Music", sounds)->audio = platform::AudioSourceFacet{};
    engine_->CreateElement("Effects", sounds)->audio = platform::AudioSourceFacet{};
    // Index 1 is Effects because it was created after Music; swapping the two lines above would
    // make the tests watch the wrong source.
    effects_ = sounds->AudioSourcesInChildren()[1];
  }
  // Moves the clock before each iteration, so that the iteration sees the new time. Frames(15) is
  // 15 steps of 0.1, or 1.5 seconds.
  void Frames(int n, double dt = 0.1) {
    for (int i = 0; i < n; ++i) {
      time_->Advance(dt);
      engine_->RunIteration();
    }
  }
  platform::AdvertSdks& sdks() { return engine_->adverts(); }
  platform::Element* Find(const char* name) { return engine_->Find(name); }

  platform::VirtualTimeSource* time_ = nullptr;
  std::unique_ptr<platform::Engine> engine_;
  platform::AudioSourceFacet* effects_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(SimulatedAdvertsTest, AnSdkAAdvertPlaysOnACardWithATheToneAndEnds) {
  platform::AudioAdSdkA& a = *sdks().audio_a;
  a.request_completed.Attach([&](platform::AudioAdRequest r, const platform::AudioAd* ad) {
    // A finished request must also bring its advert: a null one is recorded as refused.
    events_.push_back(r == platform::AudioAdRequest::kFinished && ad ? "request finished"
                                                                     : "request refused");
  });
  a.playback_started.Attach([&](const platform::AudioAd&) { events_.push_back("started"); });
  a.playback_completed.Attach([&](platform::AudioAdPlayback p) {
    events_.push_back(p == platform::AudioAdPlayback::kFinished ? "finished" : "cut off");
  });
  // Empty means no answer yet, which a plain bool could not tell from an answer of false.
  std::optional<bool> available;
  ASSERT_TRUE(a.QueryAvailability([&](platform::AudioAdAvailability v) {
                 available = v.ads_available;
               }).ok());
  EXPECT_FALSE(available) << "answered on the loop, not inside the call";
  Frames(1);
  EXPECT_EQ(available, true);

  ASSERT_TRUE(a.RequestAndPlay().ok());
  // No frame has run since the first request, so the SDK must count as busy from the call itself
  // and not from the start of playback.
  EXPECT_FALSE(a.RequestAndPlay().ok()) << "one advert at a time";
  Frames(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"request finished", "started"}));
  ASSERT_NE(Find("SimulatedAudioAdvert"), nullptr);
  EXPECT_EQ(effects_->clip, "Sounds/AdvertTone");
  EXPECT_TRUE(effects_->playing);
  float half_way = 0;
  // Fifteen frames are 1.5 of the advert's 3 seconds, so the progress bar should be about half
  // grown.
  Frames(15);
  half_way = Find("SimulatedAudioAdvert_progress")->rect.w;
  EXPECT_GT(half_way, 100);
  // Brings the time since the start to 30 frames, or 3.0 seconds, the full length of the advert.
  Frames(15);
  EXPECT_EQ(events_.back(), "finished");
  EXPECT_EQ(Find("SimulatedAudioAdvert"), nullptr);
  EXPECT_FALSE(effects_->playing);
}

TEST_F(SimulatedAdvertsTest, ScriptCommandsEndAdvertsAndChooseTheSdk) {
  platform::AudioAdSdkA& a = *sdks().audio_a;
  platform::AudioAdSdkB& b = *sdks().audio_b;
  a.playback_completed.Attach([&](platform::AudioAdPlayback p) {
    events_.push_back(p == platform::AudioAdPlayback::kFinished ? "A finished" : "A cut off");
  });
  EXPECT_FALSE(platform::ControlSimulatedAdverts(*engine_, "advert finish").ok())
      << "nothing plays";
  ASSERT_TRUE(a.RequestAndPlay().ok());
  Frames(1);
  ASSERT_TRUE(platform::ControlSimulatedAdverts(*engine_, "advert interrupt").ok());
  // No frame runs between the command and this check, so the command itself has to raise the
  // completion.
  EXPECT_EQ(events_.back(), "A cut off");

  // SDK B takes over: A has nothing, B's unit has an advert.
  ASSERT_TRUE(platform::ControlSimulatedAdverts(*engine_, "advert source b").ok());
  std::optional<bool> a_has;
  // Asked after the switch to SDK B, so the answer that arrives with the next frame must be that A
  // has no advert.
  ASSERT_TRUE(
      a.QueryAvailability([&](platform::AudioAdAvailability v) { a_has = v.ads_available; }).ok());
  const std::string placement = "418275036";
  b.initialization_finished.Attach([&] { events_.push_back("B ready"); });
  ASSERT_TRUE(b.Initialize("3f6c2a1e-8b4d-4e7a-9c1f-5d2b7e9a0c46").ok());
  Frames(1);
  EXPECT_EQ(a_has, false);
  EXPECT_EQ(events_.back(), "B ready");
  ASSERT_TRUE(b.CreateRewardedIconAd(placement).ok());
  // Reward and close events belong to a placement, so its unit is created before their pointers
  // are asked for and followed.
  b.RewardEvent(placement)->Attach([&](float) { events_.push_back("B reward"); });
  b.ClosedEvent(placement)->Attach([&] { events_.push_back("B closed"); });
  // The fallback is the opposite of the expected value, so an error fails the check and cannot
  // pass for an answer. The other availability checks do the same.
  EXPECT_EQ(b.IsAdAvailable(placement).value_or(false), true);
  struct Case {
    const char* command;
    // The exact events expected after the command: finishing gives the reward and then the close,
    // interrupting gives the close alone.
    std::vector<std::string> tail;
  } cases[] = {{"advert finish", {"B reward", "B closed"}}, {"advert interrupt", {"B closed"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    events_.clear();
    ASSERT_TRUE(b.ShowAd(placement).ok());
    // The show needs a frame to take effect before a command can end the advert.
    Frames(1);
    ASSERT_TRUE(platform::ControlSimulatedAdverts(*engine_, c.command).ok());
    EXPECT_EQ(events_, c.tail);
  }
  ASSERT_TRUE(platform::ControlSimulatedAdverts(*engine_, "advert source none").ok());
  EXPECT_EQ(b.IsAdAvailable(placement).value_or(true), false);
  // An unknown source name must be refused, not taken as a choice of none.
  EXPECT_FALSE(platform::ControlSimulatedAdverts(*engine_, "advert source c").ok());
}

// With a network that signs rewards, each SDK asks it for the reward's receipt
// (naming the player it was told and the kind) before it raises the reward, and
// hands the receipt over inside the reward's event; when the network cannot be
// reached the reward still comes, a few tries later, without one.
TEST(SimulatedAdvertReceiptsTest, EachRewardWaitsForItsReceiptAndHandsItOverWithTheEvent) {
  platform::EngineServices s;
  auto time = std::make_unique<platform::VirtualTimeSource>();
  platform::VirtualTimeSource* clock = time.get();
  s.time = std::move(time);
  auto web = std::make_unique<FakeWebTransport>();
  FakeWebTransport* network = web.get();
  s.web = std::move(web);
  // Loading takes no time here, and one second of audio or video is four of this test's
  // quarter-second frames.
  s.adverts = platform::MakeSimulatedAdverts(
      {.audio_seconds = 1, .video_seconds = 1, .video_load_seconds = 0, .reward_receipts = true});
  s.settings.web_base_url = "https://prizedraw.test";
  platform::Engine engine(std::move(s));
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock->Advance(0.25);
      engine.RunIteration();
    }
  };
  platform::AdvertSdks& sdks = engine.adverts();
  EXPECT_TRUE(sdks.SignEveryReward());
  // The payload, a bar and 128 letters are compared as one string later, so the SDK must hand the
  // receipt on unchanged.
  const std::string receipt =
      wire::RewardReceiptPayload("a1", "42", "audio", 1797933600) + "|" + std::string(128, 'b');
  std::vector<std::string> got;  // the receipt each reward came with
  sdks.audio_a->playback_completed.Attach([&](platform::AudioAdPlayback p) {
    // Taken inside the handler, because the receipt has to be there already when the reward is
    // announced.
    if (p == platform::AudioAdPlayback::kFinished) got.push_back(sdks.audio_a->TakeRewardReceipt());
  });
  ASSERT_TRUE(sdks.audio_a->SetCustomUser("Custom", "42").ok());
  ASSERT_TRUE(sdks.audio_a->RequestAndPlay().ok());
  // Six frames are 1.5 seconds, enough for the one-second advert to end and its receipt request to
  // go out. No reply is queued yet, so the reward has to wait.
  frames(6);
  ASSERT_EQ(network->PostedTo(platform::kAdvertNetworkPath).size(), 1u);
  EXPECT_EQ(network->PostedTo(platform::kAdvertNetworkPath)[0].form,
            (wire::Form{{"player", "42"}, {"kind", "audio"}}));
  EXPECT_TRUE(got.empty()) << "no reward before the receipt";
  EXPECT_FALSE(sdks.audio_a->RequestAndPlay().ok()) << "still busy with the reward";
  network->Queue(FakeReply::Body(receipt));
  frames(1);
  EXPECT_EQ(got, (std::vector<std::string>{receipt}));
  // Taking the receipt empties it, so the same one cannot be attached to a later reward.
  EXPECT_EQ(sdks.audio_a->TakeRewardReceipt(), "") << "taken once";

  // The video: the network unreachable, the reward comes on the last try without one.
  std::vector<std::string> video_got;
  sdks.video->rewarded.Attach([&](const std::string&, const platform::VideoAdInfo&) {
    video_got.push_back(sdks.video->TakeRewardReceipt());
  });
  ASSERT_TRUE(sdks.video->SetUserId("42").ok());
  ASSERT_TRUE(sdks.video->Init("1a2b3c4d5", {platform::AdUnitKind::kRewardedVideo}).ok());
  frames(2);
  ASSERT_TRUE(sdks.video->ShowRewardedVideo().ok());
  // One connection error for each expected try. After the third, the reward must come with an
  // empty receipt and not be lost.
  for (int i = 0; i < 3; ++i) network->Queue(FakeReply::ConnectionError());
  // Ten frames are 2.5 seconds, which must cover the one-second video and all of its tries.
  frames(10);
  EXPECT_EQ(video_got, (std::vector<std::string>{""}));
  // The count includes the audio's earlier post. A fourth try for the video would make it 5.
  EXPECT_EQ(network->PostedTo(platform::kAdvertNetworkPath).size(), 4u) << "1 audio, 3 tries";
}

TEST_F(SimulatedAdvertsTest, SdkBRefusesAnAppKeyThatIsNotAGuid) {
  platform::AudioAdSdkB& b = *sdks().audio_b;
  b.initialization_finished.Attach([&] { events_.push_back("ready"); });
  // Records the name of the rejected parameter, so the check below also proves which argument was
  // at fault.
  b.initialization_failed.Attach(
      [&](const std::string& param, const std::string&) { events_.push_back(param); });
  ASSERT_TRUE(b.Initialize("not-a-guid").ok()) << "the answer comes as an event";
  Frames(1);
  EXPECT_EQ(events_, std::vector<std::string>{"appKey"});
  EXPECT_FALSE(b.CreateRewardedIconAd("418275036").ok()) << "no unit without an initialised SDK";
}

TEST_F(SimulatedAdvertsTest, AQuietEffectsChannelPausesAnSdkAAdvert) {
  platform::AudioAdSdkA& a = *sdks().audio_a;
  a.paused.Attach([&](platform::AudioAdPauseReason) { events_.push_back("paused"); });
  a.resumed.Attach([&] { events_.push_back("resumed"); });
  a.playback_completed.Attach([&](platform::AudioAdPlayback) { events_.push_back("completed"); });
  ASSERT_TRUE(a.RequestAndPlay().ok());
  Frames(1);
  effects_->volume = 0;
  // Fifty frames are 5 seconds against an advert of 3. A completion here would mean that the
  // advert's time ran on during the pause.
  Frames(50);  // far longer than the advert: paused, it does not end
  EXPECT_EQ(events_, std::vector<std::string>{"paused"});
  effects_->volume = 0.4f;
  // Four seconds are more than the whole advert, so whatever was left at the pause is played out.
  Frames(40);
  EXPECT_EQ(events_, (std::vector<std::string>{"paused", "resumed", "completed"}));
}

TEST_F(SimulatedAdvertsTest, ARewardedVideoCountsDownAndCanBeClosedEarly) {
  platform::RewardedVideoSdk& v = *sdks().video;
  for (const char* e : {"opened", "closed", "available"}) {
    // Captures e by value, since the loop variable is gone when the event comes. The text it
    // points to is a literal and stays valid.
    auto log = [this, e](const platform::VideoAdInfo&) { events_.push_back(e); };
    if (std::string(e) == "opened") v.opened.Attach(log);
    if (std::string(e) == "closed") v.closed.Attach(log);
    if (std::string(e) == "available") v.available.Attach(log);
  }
  v.rewarded.Attach(
      [&](const std::string&, const platform::VideoAdInfo&) { events_.push_back("rewarded"); });
  // A malformed key is refused by the call itself, unlike with SDK B, whose Initialize accepts the
  // call and reports the bad key as an event.
  EXPECT_FALSE(v.Init("XYZ", {platform::AdUnitKind::kRewardedVideo}).ok()) << "not an app key";
  ASSERT_TRUE(v.Init("1c7e9b3f5", {platform::AdUnitKind::kRewardedVideo}).ok());
  // Half of the one-second loading time; the ten frames further down bring it to 1.5 seconds, past
  // the end.
  Frames(5);
  EXPECT_EQ(v.IsRewardedVideoAvailable().value_or(true), false) << "still loading";
  Frames(10);
  EXPECT_EQ(events_, std::vector<std::string>{"available"});
  ASSERT_EQ(v.IsRewardedVideoAvailable().value_or(false), true);

  // Closed early from the overlay's own button: no reward.
  ASSERT_TRUE(v.ShowRewardedVideo().ok());
  Frames(1);
  ASSERT_NE(Find("SimulatedVideoAdvert"), nullptr);
  // After one frame of 0.1 seconds the countdown, shown in whole seconds, still stands at the full
  // length.
  EXPECT_EQ(Find("SimulatedVideoAdvert_countdown")->text->text, "Reward in 4 s");
  ASSERT_TRUE(engine_->Click(Find("SimulatedVideoAdvert_close")));
  Frames(1);
  EXPECT_EQ(Find("SimulatedVideoAdvert"), nullptr);
  // The missing "rewarded" is the point: an early close still reports the close but gives nothing.
  EXPECT_EQ(events_, (std::vector<std::string>{"available", "opened", "closed"}));

  // The next one, watched to the end.
  events_.clear();
  // The next video loads anew after the close, so another second has to pass; "available" is
  // therefore expected again below.
  Frames(11);
  ASSERT_TRUE(v.ShowRewardedVideo().ok());
  // Covers the 4-second video with half a second to spare. The reward has to come before the
  // close, and the overlay closes without a click.
  Frames(45);
  EXPECT_EQ(events_, (std::vector<std::string>{"available", "opened", "rewarded", "closed"}));
  EXPECT_FALSE(platform::ControlSimulatedAdverts(*engine_, "video close").ok())
      << "nothing shows now";
}

TEST_F(SimulatedAdvertsTest, TheBannerDrawsAHouseCreativeIntoItsElement) {
  platform::BannerSdk& banner = *sdks().banner;
  platform::Element* slot = engine_->CreateElement("PersonaBanner");
  auto* carrier = engine_->AddComponent<Carrier>(*slot);
  EXPECT_FALSE(banner.CreateBannerView(*carrier, "8a4e1f7c-2d9b-4c3a-b6e5-0f1d9c8b7a25").ok())
      << "not initialised";
  ASSERT_TRUE(banner.Initialise().ok());
  // The banner is initialised by now, so this refusal can come only from the form of the unit id.
  EXPECT_FALSE(banner.CreateBannerView(*carrier, "unit-1").ok()) << "not an ad unit id";
  auto view = banner.CreateBannerView(*carrier, "8a4e1f7c-2d9b-4c3a-b6e5-0f1d9c8b7a25");
  ASSERT_TRUE(view.ok());
  // The first star opens the Result and the second follows the view pointer inside it, hence the
  // check on the line above.
  ASSERT_TRUE(banner.LoadAdvert(**view).ok());
  EXPECT_EQ(slot->FindDescendant("HouseCreative"), nullptr) << "drawn on the loop";
  Frames(1);
  platform::Element* creative = slot->FindDescendant("HouseCreative");
  ASSERT_NE(creative, nullptr);
  EXPECT_TRUE(creative->button && creative->button->interactable);
  // The creative must take a real click through the engine, not just carry a button that says it
  // is interactable.
  EXPECT_TRUE(engine_->Click(creative));
}

}  // namespace
}  // namespace pd::testing
