/*
 * Runs the advert SDK fakes on one shared log: an SDK call is turned into a line of text by Note,
 * whose result also decides whether the call fails. Calls that return data or create something go
 * through Note first, so a scripted failure leaves no callback, unit or view behind. Answers and
 * events then come from the test, through AnswerAvailability, Reward and Close. InstallFakeAdverts
 * hands ownership to the engine and gives the test plain pointers to the same objects.
 */
#include "support/fake_adverts.h"

#include <algorithm>

#include "platform/component.h"
#include "platform/element.h"

namespace pd::testing {

size_t FakeSdkCalls::Count(const std::string& call) const {
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    // A bare name matches with any arguments, a full text only itself: "ShowAd" counts "ShowAd(x)"
    // and "ShowAd(y)", "ShowAd(x)" just the first. The added "(" keeps "Init" from counting
    // "Initialize(key)".
    return c == call || c.rfind(call + "(", 0) == 0;
  }));
}

Result<void> FakeSdkCalls::Note(const std::string& name, const std::string& args) {
  // Logged before the failure check, so failed calls count too. Empty arguments leave no
  // parentheses: SetUserId("") is logged as "SetUserId".
  calls_.push_back(args.empty() ? name : name + "(" + args + ")");
  if (failing_.count(name)) return Fail("scripted failure of " + name);
  return Ok();
}

// ---- SDK A -------------------------------------------------------------------------

Result<void> FakeAudioSdkA::SetCustomUser(const std::string& type, const std::string& id) {
  return Note("SetCustomUser", type + "," + id);
}
Result<void> FakeAudioSdkA::QueryAvailability(
    std::function<void(platform::AudioAdAvailability)> answer) {
  PD_TRY(Note("QueryAvailability"));
  answers_.push_back(std::move(answer));
  return Ok();
}
Result<void> FakeAudioSdkA::RequestAndPlay() {
  return Note("RequestAndPlay");
}
Result<void> FakeAudioSdkA::Stop() {
  return Note("Stop");
}
void FakeAudioSdkA::AnswerAvailability(bool available) {
  // The list is moved out first, so a callback that asks again joins a fresh list and waits for
  // the next answer instead of growing the vector being looped over.
  auto answers = std::move(answers_);
  answers_.clear();
  for (auto& answer : answers) answer(platform::AudioAdAvailability{available});
}

// ---- SDK B -------------------------------------------------------------------------

Result<void> FakeAudioSdkB::Initialize(const std::string& app_key) {
  return Note("Initialize", app_key);
}
Result<void> FakeAudioSdkB::SetPublisherUserId(const std::string& id) {
  return Note("SetPublisherUserId", id);
}
Result<void> FakeAudioSdkB::CreateRewardedIconAd(const std::string& placement) {
  PD_TRY(Note("CreateRewardedIconAd", placement));
  // Creating the same placement again replaces its unit, and handlers added to the old events do
  // not carry over.
  units_[placement] = std::make_shared<Unit>();
  return Ok();
}
Result<void> FakeAudioSdkB::SetIconPosition(const std::string& placement,
                                            platform::IconCorner corner, int x, int y) {
  // The corner is logged as its enum number: value 2 at x 10, y 20 gives
  // "SetIconPosition(p,2,10,20)".
  return Note("SetIconPosition", placement + "," + std::to_string(static_cast<int>(corner)) + "," +
                                     std::to_string(x) + "," + std::to_string(y));
}
Result<void> FakeAudioSdkB::SetIconSize(const std::string& placement, int size) {
  return Note("SetIconSize", placement + "," + std::to_string(size));
}
Result<void> FakeAudioSdkB::RegisterRewardedOffer(const std::string& placement) {
  return Note("RegisterRewardedOffer", placement);
}
// Null until CreateRewardedIconAd has succeeded for the placement; the lookup itself is not
// logged.
platform::SdkEvent<float>* FakeAudioSdkB::RewardEvent(const std::string& placement) {
  auto it = units_.find(placement);
  return it == units_.end() ? nullptr : &it->second->reward;
}
platform::SdkEvent<>* FakeAudioSdkB::ClosedEvent(const std::string& placement) {
  auto it = units_.find(placement);
  return it == units_.end() ? nullptr : &it->second->closed;
}
Result<bool> FakeAudioSdkB::IsAdAvailable(const std::string& placement) {
  PD_TRY(Note("IsAdAvailable", placement));
  return available;
}
Result<void> FakeAudioSdkB::ShowAd(const std::string& placement) {
  return Note("ShowAd", placement);
}
Result<void> FakeAudioSdkB::OnApplicationPause(bool paused) {
  return Note("OnApplicationPause", paused ? "true" : "false");
}
void FakeAudioSdkB::Reward(const std::string& placement, float amount) {
  auto it = units_.find(placement);
  if (it == units_.end()) return;
  // The copied pointer matters when a reward handler creates the placement's ad again: the close
  // is still raised on the old unit.
  std::shared_ptr<Unit> unit = it->second;
  unit->reward.Raise(amount);
  unit->closed.Raise();
}
void FakeAudioSdkB::Close(const std::string& placement) {
  auto it = units_.find(placement);
  if (it == units_.end()) return;
  std::shared_ptr<Unit> unit = it->second;
  unit->closed.Raise();
}

// ---- Video -------------------------------------------------------------------------

Result<void> FakeVideoSdk::SetUserId(const std::string& id) {
  return Note("SetUserId", id);
}
Result<void> FakeVideoSdk::Init(const std::string& app_key,
                                const std::vector<platform::AdUnitKind>& kinds) {
  std::string args = app_key;
  // Kinds keep their order: key "k" with a rewarded video and another kind logs
  // "Init(k,rewarded,other)".
  for (platform::AdUnitKind k : kinds)
    args += k == platform::AdUnitKind::kRewardedVideo ? ",rewarded" : ",other";
  return Note("Init", args);
}
Result<bool> FakeVideoSdk::IsRewardedVideoAvailable() {
  // A scripted failure comes back as an error, distinct from a plain "not ready" false.
  PD_TRY(Note("IsRewardedVideoAvailable"));
  return video_ready;
}
Result<void> FakeVideoSdk::ShowRewardedVideo() {
  return Note("ShowRewardedVideo");
}
Result<bool> FakeVideoSdk::IsInterstitialReady() {
  PD_TRY(Note("IsInterstitialReady"));
  return interstitial_ready;
}
Result<void> FakeVideoSdk::OnApplicationPause(bool paused) {
  return Note("OnApplicationPause", paused ? "true" : "false");
}

// ---- Banner ------------------------------------------------------------------------

Result<void> FakeBannerSdk::Initialise() {
  return Note("Initialise");
}
Result<std::unique_ptr<platform::BannerView>> FakeBannerSdk::CreateBannerView(
    platform::Component& parent, const std::string& ad_unit_id) {
  PD_TRY(Note("CreateBannerView", parent.element().name() + "," + ad_unit_id));
  return std::unique_ptr<platform::BannerView>(
      std::make_unique<FakeBannerView>(parent.element().name()));
}
Result<void> FakeBannerSdk::LoadAdvert(platform::BannerView& view) {
  // The pointer form of the cast yields null for a foreign view, logged as "?", where a reference
  // cast would throw.
  auto* fake = dynamic_cast<FakeBannerView*>(&view);
  return Note("LoadAdvert", fake ? fake->parent : "?");
}

FakeAdverts InstallFakeAdverts(platform::Engine& engine) {
  FakeAdverts out;
  platform::AdvertSdks& sdks = engine.adverts();
  auto a = std::make_unique<FakeAudioSdkA>();
  auto b = std::make_unique<FakeAudioSdkB>();
  auto video = std::make_unique<FakeVideoSdk>();
  auto banner = std::make_unique<FakeBannerSdk>();
  // Taken before the moves below, which empty the local pointers. They stay valid only while the
  // engine keeps these fakes, so a second install leaves earlier copies dangling.
  out = FakeAdverts{a.get(), b.get(), video.get(), banner.get()};
  sdks.audio_a = std::move(a);
  sdks.audio_b = std::move(b);
  sdks.video = std::move(video);
  sdks.banner = std::move(banner);
  return out;
}

}  // namespace pd::testing
