// The audio advert offers: polls both audio-advert SDKs for availability (SDK A
// always first; SDK B only when A has nothing), shows at most one offer, plays
// the advert the player picks, refuses the award when the advert was interrupted
// by a loss of focus, and hands the award to the reporting steps. The same poll
// refreshes the rewarded-video button.
//
// One instance, on the element "AudioMobPluginPrefab", which survives scene
// changes; a later copy destroys its own element. Its flags and timers are
// class-wide on purpose: they hold for the whole run of the app, across scene
// loads and copies of the handler.
//
// The offers, their poll and the SDKs' set-up are in audio_ad_handler.cpp; the
// playing of an advert and the SDKs' events about it in audio_ad_playback.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/advert_sdks.h"
#include "platform/clock.h"
#include "platform/component.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::ads {

class AudioAdHandler : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "AudioAdHandler";
  std::string_view type_name() const override { return kTypeName; }
  AudioAdHandler();

  // Single instance and surviving scene loads; offers withdrawn, no advert playing.
  void Awake() override;
  // Finds the Library and names the player to SDK A.
  void Start() override;
  // The guard window and the availability poll.
  void FixedUpdate() override;
  // The offer's blink.
  void Update() override;
  // Passed to SDK B.
  void OnApplicationPause(bool paused) override;
  // Detaches every handler from both SDKs.
  void OnDestroy() override;

  // Initialises both SDKs (SDK B only for a connection the sign-in did not flag)
  // and switches the poll on. Called after every load of the player's data; each
  // call attaches the SDK handlers afresh, replacing the earlier set.
  void initialiseAudioAds();
  // One availability poll.
  void GetAdAvailability();
  // Withdraws every offer.
  void hide_ads();
  void showAudioAdOptions();
  // Plays an SDK A advert.
  void RequestAndPlayAudioMobAd();
  // Plays the SDK B advert.
  void playOdeeoAd();
  void nextAdvert();
  void startAdSequence();
  void StopAd();
  void hideAudioAds();
  void closeAudioAdOptions();
  void close_no_advert_text();
  void SetCustomUser(const std::string& type, const std::string& id);

  // Tests: the class-wide fields back to their start values.
  static void ResetClassFieldsForTest();
  // Tests: the response popup, which nothing in the app opens.
  void PopUpResponseForTest(const std::string& title, const std::string& message) {
    popUpResponse(title, message);
  }

  // ---- Instance fields ---------------------------------------------------------
  // Player ids awarded for an SDK A advert in the current guard window.
  std::vector<int> playas_audio_ad_awarded;
  // Start of the current guard window (the zero date at first).
  platform::UtcTime ten_seconds = kZeroDate;
  session::Library* library = nullptr;
  platform::AudioAdSdkA* audioMobPlugin = nullptr;

  // ---- Class-wide fields -------------------------------------------------------
  static inline bool prizegiven = false;
  static inline bool ad_available = false;
  static inline float flashTime = 0;
  static inline int flashValue = 0;
  static inline AudioAdHandler* audioHandlerInstance = nullptr;
  static inline bool audiomob_available = false;
  static inline bool odeeo_available = false;
  static inline bool odeeo_just_played = false;
  static inline bool advert_timer_set = false;
  static inline float advert_timer = 0;
  static inline float advert_increment_timer = 35;

  // 0001-01-01 00:00:00 UTC.
  static const platform::UtcTime kZeroDate;
  // Seconds a poll interval grows by with every SDK A request.
  static constexpr float kIntervalGrowth = 0.05f;
  // How long after an SDK B reward its gem shows.
  static constexpr double kOdeeoGemDelay = 20;

 private:
  // The offers' elements in the main scene, and the video button they share it with.
  static constexpr std::string_view kOfferA = "Canvas_AudioAdAvailable";
  static constexpr std::string_view kOfferAButton = "Button_AudioAdAvailable";
  static constexpr std::string_view kOfferB = "Canvas_AudioAdAvailableOdeeo";
  static constexpr std::string_view kOfferBButton = "Button_AudioAdAvailableOdeeo";
  static constexpr std::string_view kVideoButton = "Button_VideoAdAvailable";

  float Now() const;
  void startAds();
  platform::Task StartAdsAfterDelay();
  // Offers SDK B when it has an advert, the maximum is not reached and the
  // connection was not flagged.
  void tryOdeeo();
  // Sets SDK B's advert unit up (again) and attaches the reward handler to it.
  void newLoadOdeeo();
  void pause_music();
  void continue_music();
  void popUpResponse(const std::string& title, const std::string& message);
  void visualise_gem(int amount);
  platform::Task delayVisualGemForOdeeo();
  bool ConnectionFlagged() const;
  void DetachSdkA();
  void DetachSdkB();

  // SDK A handlers.
  void OnPlaybackStarted(const platform::AudioAd& ad);
  void OnAdPlaybackStarted(const platform::AudioAd& ad);
  void OnAdPlaybackCompleted(platform::AudioAdPlayback result);
  void OnAdPaused(platform::AudioAdPauseReason reason);
  void OnAdResumed();
  void OnAdRequestCompleted(platform::AudioAdRequest result, const platform::AudioAd* ad);
  void OnSkipButtonAvailable();
  void OnAvailability(platform::AudioAdAvailability availability);
  // SDK B handlers.
  void OnInitializationFinished();
  void OnInitializationFailed(const std::string& param, const std::string& error);
  void AdOnReward(float amount);
  void OnAdClosed();

  struct SdkAHandlers {
    int playback_started = 0, playback_completed = 0, paused = 0, resumed = 0,
        request_completed = 0, ad_playback_started = 0, skip = 0;
  };
  SdkAHandlers sdk_a_;
  int init_finished_ = 0, init_failed_ = 0, reward_ = 0, closed_ = 0;
  platform::AudioAdSdkB* reward_sdk_ = nullptr;  // the SDK whose unit holds reward_ and closed_
  // Goes when the component does: SDK answers that come later check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pd::ads
