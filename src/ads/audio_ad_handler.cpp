#include "ads/audio_ad_handler.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "ads/award_outbox.h"
#include "ads/award_reporting.h"
#include "ads/gem_effect.h"
#include "ads/video_ad_handler.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/sdk_guard.h"
#include "session/data.h"
#include "session/game_log.h"
#include "session/library.h"

namespace pd::ads {

using session::Data;
using session::FindLibrary;
using session::GameLog;
using session::Library;
using session::Player;

PD_REGISTER_COMPONENT(AudioAdHandler, "AudioAdHandler");

const platform::UtcTime AudioAdHandler::kZeroDate =
    std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::sys_days{std::chrono::year{1} / 1 / 1});

namespace {

// The seconds component (0 to 59, negative for a negative span) of a span, as
// opposed to its total seconds.
int64_t SecondsComponent(std::chrono::microseconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count() % 60;
}

// Colours the image an offer blinks with: the element's image, or its button.
void Tint(platform::Engine& engine, std::string_view name, const platform::Color& color) {
  platform::Element* e = engine.Find(name);
  if (!e) return;  // a missing element during the blink is ignored
  if (e->image) {
    e->image->color = color;
  } else if (e->button) {
    e->button->color = color;
  }
}

}  // namespace

// The strings are the names the methods are bound under, so a renamed method must keep its string
// for callers that use the name.
AudioAdHandler::AudioAdHandler() {
  Bind("initialiseAudioAds", [this] { initialiseAudioAds(); });
  Bind("GetAdAvailability", [this] { GetAdAvailability(); });
  Bind("hide_ads", [this] { hide_ads(); });
  Bind("showAudioAdOptions", [this] { showAudioAdOptions(); });
  Bind("RequestAndPlayAudioMobAd", [this] { RequestAndPlayAudioMobAd(); });
  Bind("playOdeeoAd", [this] { playOdeeoAd(); });
  Bind("nextAdvert", [this] { nextAdvert(); });
  Bind("startAdSequence", [this] { startAdSequence(); });
  Bind("StopAd", [this] { StopAd(); });
  Bind("hideAudioAds", [this] { hideAudioAds(); });
  Bind("closeAudioAdOptions", [this] { closeAudioAdOptions(); });
  Bind("close_no_advert_text", [this] { close_no_advert_text(); });
}

void AudioAdHandler::ResetClassFieldsForTest() {
  prizegiven = false;
  ad_available = false;
  flashTime = 0;
  flashValue = 0;
  audioHandlerInstance = nullptr;
  audiomob_available = false;
  odeeo_available = false;
  odeeo_just_played = false;
  advert_timer_set = false;
  advert_timer = 0;
  // Back to a 35 s interval, which undoes the growth added by RequestAndPlayAudioMobAd.
  advert_increment_timer = 35;
}

float AudioAdHandler::Now() const {
  return static_cast<float>(engine().clock().time());
}

void AudioAdHandler::Awake() {
  engine().DontDestroyOnLoad(&element());
  // The first handler to wake takes the slot and survives scene changes. A later one destroys its
  // own element, so that two handlers do not poll and award side by side.
  if (!audioHandlerInstance) {
    audioHandlerInstance = this;
  } else if (audioHandlerInstance != this) {
    engine().Destroy(&element());
  }
  hide_ads();
  Data::Instance().player.audio_active = false;
}

void AudioAdHandler::Start() {
  library = FindLibrary(engine());
  SetCustomUser("Custom", std::to_string(Data::Instance().player.Id));
}

// The SDK objects can outlive this component, so their handlers go first. An availability question
// still open has no handler to detach; clearing alive_ makes its late answer do nothing.
void AudioAdHandler::OnDestroy() {
  DetachSdkA();
  DetachSdkB();
  *alive_ = false;
  // A destroyed duplicate is not the registered instance and must leave the slot to the one that
  // is.
  if (audioHandlerInstance == this) audioHandlerInstance = nullptr;
}

// ---- Initialisation -------------------------------------------------------------------

void AudioAdHandler::DetachSdkA() {
  if (!audioMobPlugin) return;
  platform::AudioAdSdkA& a = *audioMobPlugin;
  a.request_completed.Detach(sdk_a_.request_completed);
  a.playback_started.Detach(sdk_a_.ad_playback_started);
  a.playback_completed.Detach(sdk_a_.playback_completed);
  a.skip_button_available.Detach(sdk_a_.skip);
  // The playback, pause and resume handlers go too: a handler of a component
  // that is gone must not stay behind.
  a.playback_started.Detach(sdk_a_.playback_started);
  a.paused.Detach(sdk_a_.paused);
  a.resumed.Detach(sdk_a_.resumed);
  sdk_a_ = {};
}

void AudioAdHandler::DetachSdkB() {
  platform::AudioAdSdkB* b = engine().adverts().audio_b.get();
  if (!b) return;
  b->initialization_finished.Detach(init_finished_);
  b->initialization_failed.Detach(init_failed_);
  init_finished_ = init_failed_ = 0;
  if (reward_sdk_ == b) {
    const std::string& placement = engine().settings().audio_sdk_b_placement;
    if (auto* reward = b->RewardEvent(placement)) reward->Detach(reward_);
    if (auto* closed = b->ClosedEvent(placement)) closed->Detach(closed_);
  }
  reward_ = closed_ = 0;
  reward_sdk_ = nullptr;
}

void AudioAdHandler::initialiseAudioAds() {
  // The outbox reports the awards a server has not confirmed yet, now that the
  // player's data are in.
  AwardOutbox::Find(engine());

  platform::AudioAdSdkA* a = engine().adverts().audio_a.get();
  if (!a) {
    spdlog::warn("audio SDK A: the SDK is not there; no SDK A adverts in this run");
  } else {
    // Each call replaces the handlers it attached before: a handler attached
    // twice would run twice for every event.
    DetachSdkA();
    audioMobPlugin = a;
    sdk_a_.playback_started =
        a->playback_started.Attach([this](const platform::AudioAd& ad) { OnPlaybackStarted(ad); });
    sdk_a_.playback_completed = a->playback_completed.Attach(
        [this](platform::AudioAdPlayback result) { OnAdPlaybackCompleted(result); });
    sdk_a_.paused =
        a->paused.Attach([this](platform::AudioAdPauseReason reason) { OnAdPaused(reason); });
    sdk_a_.resumed = a->resumed.Attach([this] { OnAdResumed(); });
    sdk_a_.request_completed = a->request_completed.Attach(
        [this](platform::AudioAdRequest result, const platform::AudioAd* ad) {
          OnAdRequestCompleted(result, ad);
        });
    sdk_a_.ad_playback_started = a->playback_started.Attach(
        [this](const platform::AudioAd& ad) { OnAdPlaybackStarted(ad); });
    sdk_a_.skip = a->skip_button_available.Attach([this] { OnSkipButtonAvailable(); });
  }

  if (!ConnectionFlagged()) {
    platform::AudioAdSdkB* b = engine().adverts().audio_b.get();
    const std::string key = engine().settings().audio_sdk_b_app_key;
    const std::string user = std::to_string(Data::Instance().player.Id);
    if (b) {
      b->initialization_finished.Detach(init_finished_);
      b->initialization_failed.Detach(init_failed_);
      init_finished_ = b->initialization_finished.Attach([this] { OnInitializationFinished(); });
      init_failed_ = b->initialization_failed.Attach(
          [this](const std::string& param, const std::string& error) {
            OnInitializationFailed(param, error);
          });
    }
    (void)platform::GuardedSdkCall("audio SDK B: initialise", b,
                                   [&](platform::AudioAdSdkB& sdk) -> Result<void> {
                                     PD_TRY(sdk.Initialize(key));
                                     return sdk.SetPublisherUserId(user);
                                   });
  }
  advert_timer_set = true;
  // The first poll at the next fixed step, also when the handler (which
  // outlives the scene) was started before: after a sign-in or a reconnect the
  // offers and the video button must not wait out the rest of the last poll's
  // interval.
  advert_timer = 0;
}

// One nonzero flag among the four is enough.
bool AudioAdHandler::ConnectionFlagged() const {
  const Data& d = Data::Instance();
  return d.vpn != 0 || d.proxy != 0 || d.tor != 0 || d.relay != 0;
}

void AudioAdHandler::OnInitializationFinished() {
  if (platform::AudioAdSdkB* b = engine().adverts().audio_b.get()) {
    b->initialization_finished.Detach(init_finished_);
    b->initialization_failed.Detach(init_failed_);
    init_finished_ = init_failed_ = 0;
  }
  newLoadOdeeo();
}

void AudioAdHandler::OnInitializationFailed(const std::string& param, const std::string& error) {
  // Nothing to do: SDK B stays without an advert unit and is never offered.
  spdlog::info("audio SDK B: initialisation failed ({}: {})", param, error);
}

void AudioAdHandler::newLoadOdeeo() {
  platform::AudioAdSdkB* b = engine().adverts().audio_b.get();
  const std::string placement = engine().settings().audio_sdk_b_placement;
  auto set_up = platform::GuardedSdkCall(
      "audio SDK B: set up the advert unit", b, [&](platform::AudioAdSdkB& sdk) -> Result<void> {
        PD_TRY(sdk.CreateRewardedIconAd(placement));
        PD_TRY(sdk.SetIconPosition(placement, platform::IconCorner::kTopLeft, 0, 0));
        PD_TRY(sdk.SetIconSize(placement, 160));
        PD_TRY(sdk.RegisterRewardedOffer(placement));
        platform::SdkEvent<float>* reward = sdk.RewardEvent(placement);
        if (!reward) return Fail("the unit has no reward notification");
        // A new unit comes without handlers, so each is attached once.
        reward_ = reward->Attach([this](float amount) { AdOnReward(amount); });
        if (platform::SdkEvent<>* closed = sdk.ClosedEvent(placement))
          closed_ = closed->Attach([this] { OnAdClosed(); });
        reward_sdk_ = &sdk;
        return Ok();
      });
  (void)set_up;  // a failure is logged by the guard; SDK B then offers nothing
}

// ---- Timers and the poll --------------------------------------------------------------

void AudioAdHandler::FixedUpdate() {
  platform::UtcTime now = engine().clock().utc_now();
  if (SecondsComponent(now - ten_seconds) >= 10) {
    ten_seconds = now;
    playas_audio_ad_awarded.clear();
  }
  if (advert_timer_set && Now() >= advert_timer) {
    advert_timer = Now() + advert_increment_timer;
    GetAdAvailability();
  }
}

void AudioAdHandler::GetAdAvailability() {
  platform::Engine& e = engine();
  // The offers live in the main scene; elsewhere (the title screen) the poll
  // has nothing to show and waits for the main scene to come back.
  if (!e.Find(kOfferA)) {
    spdlog::debug("audio adverts: no offers in this scene; poll skipped");
    return;
  }
  // Offline (the game-server link down and being reopened): an award could not
  // be reported now, so nothing is offered until the link is back.
  if (Library* lib = FindLibrary(e); lib && lib->link_offline) {
    hide_ads();
    platform::SetInteractable(e, kVideoButton, false, platform::Quiet::kYes);
    return;
  }
  if (platform::Element* button = e.Find(kVideoButton)) {
    if (auto* video = button->GetComponent<VideoAdHandler>()) video->ShowRewardedAdButton();
  }
  Player& player = Data::Instance().player;
  if (player.audio_active || platform::CanvasShown(e, kOfferA)) return;
  hide_ads();
  if (player.audio >= Data::Instance().max_audio) return;

  std::weak_ptr<bool> alive = alive_;
  auto asked = platform::GuardedSdkCall(
      "audio SDK A: availability", e.adverts().audio_a.get(), [&](platform::AudioAdSdkA& sdk) {
        return sdk.QueryAvailability([this, alive](platform::AudioAdAvailability answer) {
          if (auto live = alive.lock(); live && *live) OnAvailability(answer);
        });
      });
  if (!asked.ok()) tryOdeeo();
}

void AudioAdHandler::OnAvailability(platform::AudioAdAvailability availability) {
  platform::Engine& e = engine();
  if (availability.ads_available) {
    platform::ShowCanvas(e, kOfferA, true);
    platform::SetInteractable(e, kOfferAButton, true);
    ad_available = true;
    audiomob_available = true;
    flashTime = Now() + 0.5f;
    return;
  }
  platform::ShowCanvas(e, "Canvas_AudioMob", false);
  platform::ShowCanvas(e, kOfferA, false);
  platform::ShowCanvas(e, "Canvas_AudioAdNotAvailable", false);
  ad_available = false;
  audiomob_available = false;
  tryOdeeo();
}

void AudioAdHandler::tryOdeeo() {
  platform::Engine& e = engine();
  const std::string placement = e.settings().audio_sdk_b_placement;
  auto available = platform::GuardedSdkCall(
      "audio SDK B: availability", e.adverts().audio_b.get(),
      [&](platform::AudioAdSdkB& sdk) { return sdk.IsAdAvailable(placement); });
  // A failed question counts as no advert: nothing changes.
  if (!available.ok() || !*available) return;
  if (Data::Instance().player.audio >= Data::Instance().max_audio || ConnectionFlagged()) return;
  hide_ads();
  platform::SetInteractable(e, kOfferBButton, true);
  platform::ShowCanvas(e, kOfferB, true);
  flashTime = Now() + 0.5f;
  ad_available = true;
}

void AudioAdHandler::hide_ads() {
  platform::Engine& e = engine();
  // Outside the main scene there are no offers to withdraw.
  platform::Quiet quiet = e.Find(kOfferA) ? platform::Quiet::kNo : platform::Quiet::kYes;
  platform::ShowCanvas(e, kOfferA, false, quiet);
  platform::ShowCanvas(e, "Canvas_AudioAdNotAvailable", false, quiet);
  platform::SetInteractable(e, kOfferBButton, false, quiet);
  platform::ShowCanvas(e, kOfferB, false, quiet);
  platform::SetInteractable(e, "Button_AudioAdAvailableGadsme", false, quiet);
  platform::ShowCanvas(e, "Canvas_AudioAdAvailableGadsme", false, quiet);
  platform::SetInteractable(e, "Button_VideoAdAvailableUnity", false, quiet);
  platform::ShowCanvas(e, "Canvas_VideoAdAvailableUnity", false, quiet);
}

void AudioAdHandler::Update() {
  if (Now() < flashTime) return;
  platform::Engine& e = engine();
  const platform::Color* shade = nullptr;
  if (flashValue == 1) {
    flashValue = 0;
    flashTime = Now() + 5;
    shade = library ? &library->colors["white"] : nullptr;
  } else {
    flashValue = 1;
    flashTime = Now() + 0.25f;
    shade = library ? &library->colors["half"] : nullptr;
  }
  if (!shade) return;
  Tint(e, kOfferAButton, *shade);
  Tint(e, "Button_AudioAdAvailableBattle", *shade);
}

// Polls at once and moves the timed poll a full interval ahead, so the two do not follow closely
// on each other.
void AudioAdHandler::nextAdvert() {
  advert_timer = Now() + advert_increment_timer;
  GetAdAvailability();
}

void AudioAdHandler::startAdSequence() {
  nextAdvert();
}

platform::Task AudioAdHandler::StartAdsAfterDelay() {
  co_await platform::WaitSeconds{5};
  startAdSequence();
}

void AudioAdHandler::startAds() {
  StartTask(StartAdsAfterDelay());
}

}  // namespace pd::ads
