// The steps every advert award takes, in this order, once the award outbox has
// the award in its file: the counters first, then the advert display, then the
// report, then the reward effect the caller gives (a gem at once, or later).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ads/award_store.h"

namespace pd::platform {
class AdvertSdk;
class Component;
class Engine;
}  // namespace pd::platform

namespace pd::ads {

// Records the award with `source` ("audiomob", "odeeo", "video") in the award
// outbox and, once it is in the outbox's file (a later fixed step, or at once
// for an outbox in memory), raises Player.audio (or Player.video) and
// Player.tickets by 1, refreshes the advert display through the hook its owner
// keeps on `engine` (nothing to refresh while no screen shows it), reports the
// award and runs `effect`.
void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source,
                      std::function<void()> effect = {});
// The same with the advert network's `receipt` of the reward, when its SDK gave
// one: the award is kept with it and its reports carry it.
void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source,
                      std::string receipt, std::function<void()> effect = {});

// The receipt of the reward `sdk` raises now (AdvertSdk::TakeRewardReceipt),
// guarded as every SDK call is: empty when there is none.
std::string TakeRewardReceipt(std::string_view what, platform::AdvertSdk* sdk);

// How an award reaches the advert display: the display's owner (the main menu)
// keeps one of these while it is up. The handlers that grant awards outlive the
// scene that shows the display, so they are not handed it; they find it here.
// Main thread only.
class AwardDisplayHook {
 public:
  explicit AwardDisplayHook(std::function<void()> refresh) : refresh_(std::move(refresh)) {}
  ~AwardDisplayHook();
  AwardDisplayHook(const AwardDisplayHook&) = delete;
  AwardDisplayHook& operator=(const AwardDisplayHook&) = delete;

  // From now on the awards granted on the engine of `owner` call the refresh
  // while the owner's element is active and not destroyed; the latest hook
  // attached on an engine is the one used. Valid from the owner's Awake on.
  void Attach(const platform::Component& owner);

  // The refresh of the hook attached to `engine` last; false when there is none.
  static bool Refresh(const platform::Engine& engine);

 private:
  std::function<void()> refresh_;
  const platform::Component* owner_ = nullptr;
};

}  // namespace pd::ads
