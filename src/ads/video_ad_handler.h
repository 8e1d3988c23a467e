// The rewarded video: the video button ("Button_VideoAdAvailable", which carries
// this component) can be pressed exactly when the rewarded-video SDK has a video
// ready; one showing earns at most one ticket, however often the SDK reports the
// reward.
#pragma once

#include <string_view>

#include "platform/advert_sdks.h"
#include "platform/component.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::ads {

class VideoAdHandler : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "VideoAdHandler";
  std::string_view type_name() const override { return kTypeName; }
  VideoAdHandler();

  void Start() override;
  // Attaches the SDK's events; detached again when disabled.
  void OnEnable() override;
  void OnDisable() override;
  void OnApplicationPause(bool paused) override;

  // Names the player to the SDK and initialises it for rewarded videos.
  void Initialise_video_ads();
  // The video button is interactable exactly when the SDK has a video ready.
  void ShowRewardedAdButton();
  // Shows the rewarded video (the button's action).
  void ShowRewardedAd();

  session::Library* library = nullptr;
  // The reward of the current showing has been granted.
  static inline bool prizegiven = false;

 private:
  void advert_give_loot();
  void visualise_gem();
  void Detach();

  void SdkInitializationCompletedEvent() {}
  void RewardedVideoOnAdOpenedEvent(const platform::VideoAdInfo&) {}
  void RewardedVideoOnAdClosedEvent(const platform::VideoAdInfo&) {}
  void RewardedVideoOnAdAvailable(const platform::VideoAdInfo& info);
  void RewardedVideoOnAdUnavailable();
  void RewardedVideoOnAdShowFailedEvent(const std::string&, const platform::VideoAdInfo&) {}
  void RewardedVideoOnAdRewardedEvent(const std::string& placement,
                                      const platform::VideoAdInfo& info);
  void RewardedVideoOnAdClickedEvent(const std::string&, const platform::VideoAdInfo&) {}

  platform::RewardedVideoSdk* attached_to_ = nullptr;
  struct Handlers {
    int initialization_completed = 0, opened = 0, closed = 0, available = 0, unavailable = 0,
        show_failed = 0, rewarded = 0, clicked = 0;
  };
  Handlers handlers_;
};

}  // namespace pd::ads
