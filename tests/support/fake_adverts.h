// Scriptable stand-ins for the four advert SDKs. Each records the calls it gets
// (as text, in order), fails a call on request, and answers only when the test
// says so; events are raised by the test through the SDK's own event members.
//
//   FakeAdverts ads = InstallFakeAdverts(h.engine());
//   ads.a->AnswerAvailability(true);
//   ads.a->playback_completed.Raise(AudioAdPlayback::kFinished);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/advert_sdks.h"
#include "platform/engine.h"

namespace pd::testing {

// What every fake shares: the call log and the calls told to fail.
class FakeSdkCalls {
 public:
  const std::vector<std::string>& calls() const { return calls_; }
  size_t Count(const std::string& call) const;
  void ClearCalls() { calls_.clear(); }
  // Makes every later call named `name` (the text before '(') fail.
  void FailCalls(const std::string& name) { failing_.insert(name); }
  void StopFailing() { failing_.clear(); }

 protected:
  // Records `call` and says whether it is to fail.
  Result<void> Note(const std::string& name, const std::string& args = "");

 private:
  std::vector<std::string> calls_;
  std::set<std::string> failing_;
};

class FakeAudioSdkA final : public platform::AudioAdSdkA, public FakeSdkCalls {
 public:
  Result<void> SetCustomUser(const std::string& type, const std::string& id) override;
  Result<void> QueryAvailability(
      std::function<void(platform::AudioAdAvailability)> answer) override;
  Result<void> RequestAndPlay() override;
  Result<void> Stop() override;
  // The network's receipts: whether it signs, and the receipt of the next reward.
  bool SignsRewards() const override { return signs_rewards; }
  std::string TakeRewardReceipt() override { return std::exchange(receipt, std::string()); }
  bool signs_rewards = false;
  std::string receipt;
  // Answers every availability question asked so far.
  void AnswerAvailability(bool available);
  size_t questions_waiting() const { return answers_.size(); }

 private:
  std::vector<std::function<void(platform::AudioAdAvailability)>> answers_;
};

class FakeAudioSdkB final : public platform::AudioAdSdkB, public FakeSdkCalls {
 public:
  // The network's receipts: whether it signs, and the receipt of the next reward.
  bool SignsRewards() const override { return signs_rewards; }
  std::string TakeRewardReceipt() override { return std::exchange(receipt, std::string()); }
  bool signs_rewards = false;
  std::string receipt;
  Result<void> Initialize(const std::string& app_key) override;
  Result<void> SetPublisherUserId(const std::string& id) override;
  Result<void> CreateRewardedIconAd(const std::string& placement) override;
  Result<void> SetIconPosition(const std::string& placement, platform::IconCorner corner, int x,
                               int y) override;
  Result<void> SetIconSize(const std::string& placement, int size) override;
  Result<void> RegisterRewardedOffer(const std::string& placement) override;
  platform::SdkEvent<float>* RewardEvent(const std::string& placement) override;
  platform::SdkEvent<>* ClosedEvent(const std::string& placement) override;
  Result<bool> IsAdAvailable(const std::string& placement) override;
  Result<void> ShowAd(const std::string& placement) override;
  Result<void> OnApplicationPause(bool paused) override;

  // What IsAdAvailable answers.
  bool available = false;
  // Raises the reward of `placement`'s unit (then its close), keeping the unit
  // alive while its handlers run, as an SDK does.
  void Reward(const std::string& placement, float amount = 1);
  void Close(const std::string& placement);

 private:
  struct Unit {
    platform::SdkEvent<float> reward;
    platform::SdkEvent<> closed;
  };
  std::map<std::string, std::shared_ptr<Unit>> units_;
};

class FakeVideoSdk final : public platform::RewardedVideoSdk, public FakeSdkCalls {
 public:
  // The network's receipts: whether it signs, and the receipt of the next reward.
  bool SignsRewards() const override { return signs_rewards; }
  std::string TakeRewardReceipt() override { return std::exchange(receipt, std::string()); }
  bool signs_rewards = false;
  std::string receipt;
  Result<void> SetUserId(const std::string& id) override;
  Result<void> Init(const std::string& app_key,
                    const std::vector<platform::AdUnitKind>& kinds) override;
  Result<bool> IsRewardedVideoAvailable() override;
  Result<void> ShowRewardedVideo() override;
  Result<bool> IsInterstitialReady() override;
  Result<void> OnApplicationPause(bool paused) override;

  bool video_ready = false;
  bool interstitial_ready = false;
};

class FakeBannerView final : public platform::BannerView {
 public:
  explicit FakeBannerView(std::string parent) : parent(std::move(parent)) {}
  std::string parent;  // the element the view was made for
};

class FakeBannerSdk final : public platform::BannerSdk, public FakeSdkCalls {
 public:
  Result<void> Initialise() override;
  Result<std::unique_ptr<platform::BannerView>> CreateBannerView(
      platform::Component& parent, const std::string& ad_unit_id) override;
  Result<void> LoadAdvert(platform::BannerView& view) override;
};

struct FakeAdverts {
  FakeAudioSdkA* a = nullptr;
  FakeAudioSdkB* b = nullptr;
  FakeVideoSdk* video = nullptr;
  FakeBannerSdk* banner = nullptr;
};

// Puts a fresh fake of each SDK into `engine` (the ones there go).
FakeAdverts InstallFakeAdverts(platform::Engine& engine);

}  // namespace pd::testing
