// The advert SDKs the client reaches, each behind an interface of its own: two
// audio-advert SDKs (A: an advert is requested and played in one step; B: a
// rewarded audio "icon" advert unit addressed by a placement id), a
// rewarded-video mediation SDK and a banner-advert SDK. Only the operations and
// events the client uses are here.
//
// Threads: every operation is called, and every event and answer is raised, on
// the engine's main thread. An operation that fails returns the failure; the
// callers guard each call, swallow a failure and log it. The desktop build uses
// the simulated implementations of simulated_adverts.h; tests script fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/sdk_event.h"

namespace pd::platform {

class Component;
class Engine;

// What every SDK implementation may need of the engine it serves, and the
// server-side verification that advert networks offer: the network signs each
// reward it grants (a receipt, wire/reward_receipt.h, naming the reward's id,
// the user, the kind and the time) and the SDK hands the receipt over with the
// reward, for the app's back end to check.
class AdvertSdk {
 public:
  virtual ~AdvertSdk() = default;
  // Called once by the engine that owns the SDK, before any component runs. An
  // implementation that answers later or draws into the scene keeps `engine`.
  virtual void AttachEngine(Engine& engine) { (void)engine; }
  // Whether the SDK's network signs its rewards.
  virtual bool SignsRewards() const { return false; }
  // The receipt of the reward the SDK raised last, once: valid inside the
  // reward's event (empty when the network gave none).
  virtual std::string TakeRewardReceipt() { return {}; }
};

// ---- Audio-advert SDK A ----------------------------------------------------------

// How a playback ended.
enum class AudioAdPlayback { kFinished, kSkipped, kStopped, kCancelled, kFailed };
// How a request ended; anything but kFinished means no advert plays.
enum class AudioAdRequest {
  kFinished,
  kNoAdAvailable,
  kVolumeTooLow,
  kFailed,
  kFrequencyCapReached
};
enum class AudioAdPauseReason { kVolumeTooLow, kOther };

// The advert being played, as the SDK describes it.
struct AudioAd {
  std::string id;
  double duration_s = 0;
};

struct AudioAdAvailability {
  bool ads_available = false;
};

class AudioAdSdkA : public AdvertSdk {
 public:
  // The custom user the SDK reports adverts for (a type and an id).
  virtual Result<void> SetCustomUser(const std::string& type, const std::string& id) = 0;
  // Asks whether adverts are available; `answer` runs later, on the main thread.
  // A failure means the question was not asked and no answer will come.
  virtual Result<void> QueryAvailability(std::function<void(AudioAdAvailability)> answer) = 0;
  // Requests an advert and plays it at once: request_completed follows, then, when
  // it finished, playback_started and in the end playback_completed.
  virtual Result<void> RequestAndPlay() = 0;
  // Stops the advert that plays (playback_completed follows with kStopped).
  virtual Result<void> Stop() = 0;

  SdkEvent<const AudioAd&> playback_started;
  SdkEvent<AudioAdPlayback> playback_completed;
  SdkEvent<AudioAdPauseReason> paused;
  SdkEvent<> resumed;
  // The advert is null unless the request finished.
  SdkEvent<AudioAdRequest, const AudioAd*> request_completed;
  SdkEvent<> skip_button_available;
};

// ---- Audio-advert SDK B ----------------------------------------------------------

enum class IconCorner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

class AudioAdSdkB : public AdvertSdk {
 public:
  // Initialises with the app key; initialization_finished or
  // initialization_failed follows.
  virtual Result<void> Initialize(const std::string& app_key) = 0;
  virtual Result<void> SetPublisherUserId(const std::string& id) = 0;
  // Creates the rewarded audio icon advert unit of `placement`. Creating it again
  // replaces the old unit, and the handlers attached to the old one go with it.
  virtual Result<void> CreateRewardedIconAd(const std::string& placement) = 0;
  virtual Result<void> SetIconPosition(const std::string& placement, IconCorner corner, int x,
                                       int y) = 0;
  virtual Result<void> SetIconSize(const std::string& placement, int size) = 0;
  virtual Result<void> RegisterRewardedOffer(const std::string& placement) = 0;
  // The unit's reward notification (the amount) and its close notification;
  // nullptr when the placement has no unit. Valid until the unit is replaced.
  virtual SdkEvent<float>* RewardEvent(const std::string& placement) = 0;
  virtual SdkEvent<>* ClosedEvent(const std::string& placement) = 0;
  virtual Result<bool> IsAdAvailable(const std::string& placement) = 0;
  virtual Result<void> ShowAd(const std::string& placement) = 0;
  virtual Result<void> OnApplicationPause(bool paused) = 0;

  SdkEvent<> initialization_finished;
  // A parameter name and the error text.
  SdkEvent<const std::string&, const std::string&> initialization_failed;
};

// ---- Rewarded-video mediation SDK ------------------------------------------------

enum class AdUnitKind { kRewardedVideo, kInterstitial, kBanner };

// What the SDK tells about the advert of an event (the client reads none of it).
struct VideoAdInfo {
  std::string network;
  std::string placement;
};

class RewardedVideoSdk : public AdvertSdk {
 public:
  virtual Result<void> SetUserId(const std::string& id) = 0;
  // Initialises with the app key for the advert unit kinds listed;
  // initialization_completed follows, and availability events after it.
  virtual Result<void> Init(const std::string& app_key, const std::vector<AdUnitKind>& kinds) = 0;
  virtual Result<bool> IsRewardedVideoAvailable() = 0;
  virtual Result<void> ShowRewardedVideo() = 0;
  virtual Result<bool> IsInterstitialReady() = 0;
  virtual Result<void> OnApplicationPause(bool paused) = 0;

  SdkEvent<> initialization_completed;
  SdkEvent<const VideoAdInfo&> opened;
  SdkEvent<const VideoAdInfo&> closed;
  SdkEvent<const VideoAdInfo&> available;
  SdkEvent<> unavailable;
  SdkEvent<const std::string& /*error*/, const VideoAdInfo&> show_failed;
  SdkEvent<const std::string& /*placement*/, const VideoAdInfo&> rewarded;
  SdkEvent<const std::string& /*placement*/, const VideoAdInfo&> clicked;
};

// ---- Banner-advert SDK -----------------------------------------------------------

// A banner view: bound to the element of the component it was made for; the SDK
// draws its advert as children of that element.
class BannerView {
 public:
  virtual ~BannerView() = default;
};

class BannerSdk : public AdvertSdk {
 public:
  // Reads the SDK's own configuration; once per main-scene controller, before any
  // banner view exists.
  virtual Result<void> Initialise() = 0;
  virtual Result<std::unique_ptr<BannerView>> CreateBannerView(Component& parent,
                                                               const std::string& ad_unit_id) = 0;
  // Fetches a creative for the view's unit and draws it, clickable, under the
  // view's element; failures are handled inside the SDK.
  virtual Result<void> LoadAdvert(BannerView& view) = 0;
};

// The SDKs of one engine. A missing one is an SDK that is not there: every call
// into it counts as a failed call.
struct AdvertSdks {
  std::unique_ptr<AudioAdSdkA> audio_a;
  std::unique_ptr<AudioAdSdkB> audio_b;
  std::unique_ptr<RewardedVideoSdk> video;
  std::unique_ptr<BannerSdk> banner;

  // Every SDK that rewards is there and signs its rewards: the app can tell its
  // back end that each award comes with a receipt.
  bool SignEveryReward() const {
    return audio_a && audio_a->SignsRewards() && audio_b && audio_b->SignsRewards() && video &&
           video->SignsRewards();
  }
};

}  // namespace pd::platform
