/*
 * Offers a rewarded video behind a button and turns the SDK's reward report into an award.
 * OnEnable attaches to the SDK's events and OnDisable detaches from them; in between, availability
 * events can refresh the button. ShowRewardedAd begins a showing by resetting prizegiven and
 * raising advert_playing, and the rewarded event answers it by granting the award once and
 * clearing advert_playing.
 */
#include "ads/video_ad_handler.h"

#include <spdlog/spdlog.h>

#include "ads/award_outbox.h"
#include "ads/award_reporting.h"
#include "ads/gem_effect.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/sdk_guard.h"
#include "session/data.h"
#include "session/library.h"

namespace pd::ads {

using session::Data;
using session::FindLibrary;
using session::Library;

PD_REGISTER_COMPONENT(VideoAdHandler, "VideoAdHandler");

namespace {
constexpr std::string_view kVideoButton = "Button_VideoAdAvailable";
}  // namespace

VideoAdHandler::VideoAdHandler() {
  Bind("Initialise_video_ads", [this] { Initialise_video_ads(); });
  Bind("ShowRewardedAdButton", [this] { ShowRewardedAdButton(); });
  Bind("ShowRewardedAd", [this] { ShowRewardedAd(); });
}

void VideoAdHandler::Start() {
  library = FindLibrary(engine());
}

void VideoAdHandler::OnEnable() {
  platform::RewardedVideoSdk* sdk = engine().adverts().video.get();
  // Without the second check, enabling twice would attach every callback again and overwrite the
  // ids needed to detach the first set.
  if (!sdk || attached_to_) return;
  attached_to_ = sdk;
  // Each Attach returns an id that Detach needs later, so all of them are kept in handlers_. The
  // callbacks capture this and are valid only while the handler exists.
  handlers_.initialization_completed =
      sdk->initialization_completed.Attach([this] { SdkInitializationCompletedEvent(); });
  handlers_.opened = sdk->opened.Attach(
      [this](const platform::VideoAdInfo& i) { RewardedVideoOnAdOpenedEvent(i); });
  handlers_.closed = sdk->closed.Attach(
      [this](const platform::VideoAdInfo& i) { RewardedVideoOnAdClosedEvent(i); });
  handlers_.available = sdk->available.Attach(
      [this](const platform::VideoAdInfo& i) { RewardedVideoOnAdAvailable(i); });
  handlers_.unavailable = sdk->unavailable.Attach([this] { RewardedVideoOnAdUnavailable(); });
  handlers_.show_failed =
      sdk->show_failed.Attach([this](const std::string& error, const platform::VideoAdInfo& i) {
        RewardedVideoOnAdShowFailedEvent(error, i);
      });
  handlers_.rewarded =
      sdk->rewarded.Attach([this](const std::string& placement, const platform::VideoAdInfo& i) {
        RewardedVideoOnAdRewardedEvent(placement, i);
      });
  handlers_.clicked =
      sdk->clicked.Attach([this](const std::string& placement, const platform::VideoAdInfo& i) {
        RewardedVideoOnAdClickedEvent(placement, i);
      });
}

// Detached when disabled: a component that is gone (its scene unloaded) must not
// be called by the SDK afterwards.
void VideoAdHandler::OnDisable() {
  Detach();
}

// Does nothing when no SDK is attached, so it can be called repeatedly. It goes through the
// remembered pointer because the ids in handlers_ belong to that SDK object, which must still
// exist here.
void VideoAdHandler::Detach() {
  platform::RewardedVideoSdk* sdk = attached_to_;
  if (!sdk) return;
  sdk->initialization_completed.Detach(handlers_.initialization_completed);
  sdk->opened.Detach(handlers_.opened);
  sdk->closed.Detach(handlers_.closed);
  sdk->available.Detach(handlers_.available);
  sdk->unavailable.Detach(handlers_.unavailable);
  sdk->show_failed.Detach(handlers_.show_failed);
  sdk->rewarded.Detach(handlers_.rewarded);
  sdk->clicked.Detach(handlers_.clicked);
  handlers_ = {};
  // OnEnable attaches only while this is null, so clearing it lets the handler be enabled again.
  attached_to_ = nullptr;
}

void VideoAdHandler::Initialise_video_ads() {
  // The outbox reports the awards a server has not confirmed yet.
  AwardOutbox::Find(engine());
  const std::string user = std::to_string(Data::Instance().player.Id);
  const std::string key = engine().settings().video_sdk_app_key;
  (void)platform::GuardedSdkCall("video SDK: initialise", engine().adverts().video.get(),
                                 [&](platform::RewardedVideoSdk& sdk) -> Result<void> {
                                   // The id goes in before Init, and a failure here leaves the
                                   // lambda, so the SDK is not initialised without a player.
                                   PD_TRY(sdk.SetUserId(user));
                                   return sdk.Init(key, {platform::AdUnitKind::kRewardedVideo});
                                 });
}

void VideoAdHandler::ShowRewardedAdButton() {
  auto ready = platform::GuardedSdkCall(
      "video SDK: availability", engine().adverts().video.get(),
      [](platform::RewardedVideoSdk& sdk) { return sdk.IsRewardedVideoAvailable(); });
  // A question the SDK could not answer counts as no video ready.
  platform::SetInteractable(engine(), kVideoButton, ready.ok() && *ready);
}

void VideoAdHandler::ShowRewardedAd() {
  platform::RewardedVideoSdk* sdk = engine().adverts().video.get();
  auto ready = platform::GuardedSdkCall(
      "video SDK: availability", sdk,
      [](platform::RewardedVideoSdk& s) { return s.IsRewardedVideoAvailable(); });
  // The button may have been enabled a while ago, so readiness is asked again here. Without a
  // ready video the button goes off and neither flag is touched.
  if (!ready.ok() || !*ready) {
    platform::SetInteractable(engine(), kVideoButton, false);
    return;
  }
  // Reset before the show call, so that a reward reported during that call stays recorded. With
  // the reset after it, a second report would find false and grant a second ticket.
  prizegiven = false;
  platform::SetInteractable(engine(), kVideoButton, false);
  if (Library* lib = FindLibrary(engine())) lib->advert_playing = true;
  (void)platform::GuardedSdkCall(
      "video SDK: show", sdk, [](platform::RewardedVideoSdk& s) { return s.ShowRewardedVideo(); });
}

void VideoAdHandler::RewardedVideoOnAdAvailable(const platform::VideoAdInfo& /*info*/) {
  if (Data::Instance().player.video == 0) ShowRewardedAdButton();
}

void VideoAdHandler::RewardedVideoOnAdUnavailable() {
  auto interstitial = platform::GuardedSdkCall(
      "video SDK: interstitial", engine().adverts().video.get(),
      [](platform::RewardedVideoSdk& sdk) { return sdk.IsInterstitialReady(); });
  if (interstitial.ok() && *interstitial && Data::Instance().player.video == 0)
    ShowRewardedAdButton();
}

void VideoAdHandler::RewardedVideoOnAdRewardedEvent(const std::string& /*placement*/,
                                                    const platform::VideoAdInfo& /*info*/) {
  if (!prizegiven) {
    // Set before the grant, so a report arriving while the award is being made is already turned
    // away. With two reports in one showing, the first finds false and grants, the second finds
    // true and only clears advert_playing.
    prizegiven = true;
    advert_give_loot();
  }
  if (library) library->advert_playing = false;
}

void VideoAdHandler::advert_give_loot() {
  // The gem once the award is kept; it needs only the engine, which outlives
  // this handler.
  platform::Engine* on = &engine();
  GrantAdvertAward(engine(), AwardKind::kVideo, "video",
                   TakeRewardReceipt("video SDK: reward receipt", engine().adverts().video.get()),
                   [on] { VisualiseGem(*on, ""); });
}

// The video's gem carries no number.
void VideoAdHandler::visualise_gem() {
  VisualiseGem(engine(), "");
}

// Passes on both pausing and resuming; the result is dropped because nothing here depends on it.
void VideoAdHandler::OnApplicationPause(bool paused) {
  (void)platform::GuardedSdkCall(
      "video SDK: pause notification", engine().adverts().video.get(),
      [&](platform::RewardedVideoSdk& sdk) { return sdk.OnApplicationPause(paused); });
}

}  // namespace pd::ads
