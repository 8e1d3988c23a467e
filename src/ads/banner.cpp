/*
 * Puts a banner in its slot and swaps it for a fresh one as time passes. Place makes an instance
 * of the template, and the EntryPoint on that instance asks the SDK for an advert in its own
 * Start. RefreshCheck works on a timer its caller owns and passes by reference, and clears the
 * slot before it calls Place again.
 */
#include "ads/banner.h"

#include <chrono>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/sdk_guard.h"

namespace pd::ads {

PD_REGISTER_COMPONENT(EntryPoint, "EntryPoint");

void BannerPlacement::Initialise() const {
  (void)platform::GuardedSdkCall("banner SDK: initialise", owner_.engine().adverts().banner.get(),
                                 [](platform::BannerSdk& sdk) { return sdk.Initialise(); });
}

platform::Element* BannerPlacement::Place() const {
  platform::Engine& engine = owner_.engine();
  platform::Element* slot = engine.Find("PersonaParent");
  if (!slot) {
    spdlog::warn("banner: no slot \"PersonaParent\" to place it in");
    return nullptr;
  }
  platform::Element* banner = engine.Instantiate("Prefabs/PersonaBanner", slot);
  if (!banner) return nullptr;  // logged by Instantiate
  banner->local_scale = platform::Vec3{1.5f, 1.5f, 1};
  banner->local_position = platform::Vec3{0, 0, 0};
  return banner;
}

void BannerPlacement::RefreshCheck(platform::UtcTime& persona_timer, int reset_mins) const {
  platform::Engine& engine = owner_.engine();
  platform::UtcTime now = engine.clock().utc_now();
  // The minutes within the hour of the elapsed time: after 75 minutes without a
  // step this reads 15, and the refresh waits until 90.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - persona_timer).count() % 60;
  // A reset_mins of 0 refreshes on every call and one of 60 or more never does, since the
  // remainder stops at 59.
  if (minutes < reset_mins) return;
  // Restarted before the slot is looked up, so a missing slot is tried again, and logged, after
  // another interval and not at every step.
  persona_timer = now;
  if (platform::Element* slot = engine.Find("PersonaParent")) {
    for (const auto& child : slot->children()) {
      if (child->name() != "blankspacer") engine.Destroy(child.get());
    }
  }
  Place();
}

void EntryPoint::Start() {
  platform::BannerSdk* sdk = engine().adverts().banner.get();
  const std::string unit = engine().settings().banner_ad_unit_id;
  (void)platform::GuardedSdkCall("banner SDK: load", sdk,
                                 [&](platform::BannerSdk& s) -> Result<void> {
                                   PD_TRY_ASSIGN(bannerView, s.CreateBannerView(*this, unit));
                                   return s.LoadAdvert(*bannerView);
                                 });
}

}  // namespace pd::ads
