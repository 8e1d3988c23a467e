// AudioAdHandler's playing of an advert and the two SDKs' events about it: the
// reward checks, the award, the music paused and resumed, the offers after an
// advert. The offers, their poll and the SDKs' set-up are in audio_ad_handler.cpp.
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
using session::Player;

namespace {

std::string_view RequestText(platform::AudioAdRequest result) {
  switch (result) {
    case platform::AudioAdRequest::kNoAdAvailable:
      return "No Ad Available";
    case platform::AudioAdRequest::kVolumeTooLow:
      return "Volume Too Low";
    case platform::AudioAdRequest::kFailed:
      return "Ad Request Failed";
    case platform::AudioAdRequest::kFrequencyCapReached:
      return "Frequency Cap Reached";
    case platform::AudioAdRequest::kFinished:
      return "Finished";
  }
  return "";
}

platform::AudioSourceFacet* MusicSource(platform::Engine& engine) {
  platform::Element* sounds = engine.Find("Sounds");
  if (!sounds) return nullptr;
  auto sources = sounds->AudioSourcesInChildren();
  return sources.empty() ? nullptr : sources[0];
}

}  // namespace

// ---- Playing ----------------------------------------------------------------------------

void AudioAdHandler::showAudioAdOptions() {
  ad_available = false;
  RequestAndPlayAudioMobAd();
}

void AudioAdHandler::RequestAndPlayAudioMobAd() {
  platform::Engine& e = engine();
  platform::SetInteractable(e, kVideoButton, false);
  hide_ads();
  audiomob_available = false;
  prizegiven = false;
  ad_available = false;
  // A network that signs its rewards signs them for the user the SDK was told:
  // the player known now, not the one of Start (whose data may not have come).
  if (platform::AudioAdSdkA* a = e.adverts().audio_a.get(); a && a->SignsRewards())
    SetCustomUser("Custom", std::to_string(Data::Instance().player.Id));
  auto requested =
      platform::GuardedSdkCall("audio SDK A: request and play", e.adverts().audio_a.get(),
                               [](platform::AudioAdSdkA& sdk) { return sdk.RequestAndPlay(); });
  if (!requested.ok()) return;  // the rest of the step is skipped, as after any failure
  advert_timer = Now() + advert_increment_timer;
  advert_increment_timer += kIntervalGrowth;
}

void AudioAdHandler::StopAd() {
  (void)platform::GuardedSdkCall("audio SDK A: stop", engine().adverts().audio_a.get(),
                                 [](platform::AudioAdSdkA& sdk) { return sdk.Stop(); });
}

void AudioAdHandler::playOdeeoAd() {
  platform::Engine& e = engine();
  bool prepared = platform::SetInteractable(e, kVideoButton, false);
  hide_ads();
  if (!prepared) platform::ShowCanvas(e, "Canvas_Error", true);
  Player& player = Data::Instance().player;
  player.focus_lost_during_advert = false;
  const std::string placement = e.settings().audio_sdk_b_placement;
  auto shown =
      platform::GuardedSdkCall("audio SDK B: show", e.adverts().audio_b.get(),
                               [&](platform::AudioAdSdkB& sdk) { return sdk.ShowAd(placement); });
  if (!shown.ok()) return;  // the state stays as far as it got
  player.audio_active = true;
  advert_timer = Now() + advert_increment_timer;
  pause_music();
}

void AudioAdHandler::hideAudioAds() {
  platform::Engine& e = engine();
  platform::SetInteractable(e, kOfferAButton, false);
  platform::ShowCanvas(e, kOfferA, false);
  platform::ShowCanvas(e, "Canvas_AudioAdNotAvailable", false);
  platform::ShowCanvas(e, "Canvas_AudioMob", false);
  closeAudioAdOptions();
}

void AudioAdHandler::closeAudioAdOptions() {
  platform::SetInteractable(engine(), "Button_Audio_Mob_Play", false);
  platform::ShowCanvas(engine(), "Canvas_AudioMob", false);
}

void AudioAdHandler::close_no_advert_text() {
  platform::ShowCanvas(engine(), "Canvas_AudioAdNotAvailableText", false);
  platform::ShowCanvas(engine(), "Canvas_AudioAdNotAvailableTextBattle", false);
}

void AudioAdHandler::SetCustomUser(const std::string& type, const std::string& id) {
  (void)platform::GuardedSdkCall(
      "audio SDK A: set custom user", engine().adverts().audio_a.get(),
      [&](platform::AudioAdSdkA& sdk) { return sdk.SetCustomUser(type, id); });
}

void AudioAdHandler::OnApplicationPause(bool paused) {
  (void)platform::GuardedSdkCall(
      "audio SDK B: pause notification", engine().adverts().audio_b.get(),
      [&](platform::AudioAdSdkB& sdk) { return sdk.OnApplicationPause(paused); });
}

void AudioAdHandler::pause_music() {
  if (platform::AudioSourceFacet* music = MusicSource(engine())) music->Pause();
}

void AudioAdHandler::continue_music() {
  platform::AudioSourceFacet* music = MusicSource(engine());
  if (!music) return;
  if (music->paused) {
    music->UnPause();
  } else if (!music->playing) {
    music->Play();
  }
}

void AudioAdHandler::popUpResponse(const std::string& title, const std::string& message) {
  platform::Element* panel = engine().Find("Canvas_Response");
  if (!panel) return;
  std::vector<platform::TextFacet*> texts;
  for (auto& child : panel->children()) {
    if (child->text) texts.push_back(&*child->text);
  }
  if (texts.size() >= 1) texts[0]->text = title;
  if (texts.size() >= 2) texts[1]->text = message;
  platform::ShowCanvas(panel, true);
}

void AudioAdHandler::visualise_gem(int amount) {
  VisualiseGem(engine(), std::to_string(amount));
}

platform::Task AudioAdHandler::delayVisualGemForOdeeo() {
  co_await platform::WaitSeconds{kOdeeoGemDelay};
  visualise_gem(1);
}

// ---- SDK A events -----------------------------------------------------------------------

void AudioAdHandler::OnAdRequestCompleted(platform::AudioAdRequest result,
                                          const platform::AudioAd* /*ad*/) {
  if (result == platform::AudioAdRequest::kFinished) return;  // playback follows
  platform::Engine& e = engine();
  platform::SetInteractable(e, kOfferAButton, false);
  platform::ShowCanvas(e, kOfferA, false);
  platform::SetInteractable(e, "Button_Audio_Mob_Play", false);
  platform::ShowCanvas(e, "Canvas_AudioMob", false);
  GameLog::LogMessage(RequestText(result));
  spdlog::info("audio SDK A: request ended: {}", RequestText(result));
  // An SDK B offer can take the failed request's place at once.
  tryOdeeo();
}

void AudioAdHandler::OnPlaybackStarted(const platform::AudioAd& /*ad*/) {
  Data::Instance().player.focus_lost_during_advert = false;
  pause_music();
}

void AudioAdHandler::OnAdPlaybackStarted(const platform::AudioAd& /*ad*/) {
  pause_music();
  Player& player = Data::Instance().player;
  player.focus_lost_during_advert = false;
  player.audio_active = true;
}

void AudioAdHandler::OnAdPaused(platform::AudioAdPauseReason /*reason*/) {
  platform::SetText(engine(), "advert_response", "Volume Low");
}

void AudioAdHandler::OnAdResumed() {
  platform::SetText(engine(), "advert_response", "Volume Ok");
}

void AudioAdHandler::OnSkipButtonAvailable() {}

void AudioAdHandler::OnAdPlaybackCompleted(platform::AudioAdPlayback result) {
  Player& player = Data::Instance().player;
  if (result == platform::AudioAdPlayback::kFinished) {
    bool listed = std::find(playas_audio_ad_awarded.begin(), playas_audio_ad_awarded.end(),
                            player.Id) != playas_audio_ad_awarded.end();
    if (player.audio_active && !listed && !player.focus_lost_during_advert) {
      playas_audio_ad_awarded.push_back(player.Id);
      // The gem once the award is kept; a handler gone by then shows none.
      GrantAdvertAward(
          engine(), AwardKind::kAudio, "audiomob",
          TakeRewardReceipt("audio SDK A: reward receipt", engine().adverts().audio_a.get()),
          [this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto live = alive.lock(); live && *live) visualise_gem(1);
          });
    }
  }
  // Cleared for every result, not only a finished one: an advert that was
  // skipped or stopped has ended too, and a flag left standing would keep every
  // later offer away for the rest of the run.
  player.audio_active = false;
  continue_music();
  nextAdvert();
}

// ---- SDK B events -----------------------------------------------------------------------

void AudioAdHandler::AdOnReward(float /*amount*/) {
  Player& player = Data::Instance().player;
  if (!player.audio_active) return;
  odeeo_available = false;
  odeeo_just_played = true;
  newLoadOdeeo();
  if (!player.focus_lost_during_advert) {
    GrantAdvertAward(
        engine(), AwardKind::kAudio, "odeeo",
        TakeRewardReceipt("audio SDK B: reward receipt", engine().adverts().audio_b.get()),
        [this, alive = std::weak_ptr<bool>(alive_)] {
          if (auto live = alive.lock(); live && *live) StartTask(delayVisualGemForOdeeo());
        });
  }
  player.audio_active = false;
}

void AudioAdHandler::OnAdClosed() {
  // The advert is over, rewarded or not: the music the advert paused comes back,
  // and an advert closed without a reward no longer counts as playing.
  Data::Instance().player.audio_active = false;
  continue_music();
}

}  // namespace pd::ads
