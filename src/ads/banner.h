// The banner advert: one banner in the slot "PersonaParent", placed at start-up
// and replaced by a fresh one every `Data.persona_reset_mins` minutes. Each banner
// is an instance of "Prefabs/PersonaBanner", whose EntryPoint asks the banner SDK
// for an advert as soon as it exists.
#pragma once

#include <memory>
#include <string_view>

#include "platform/advert_sdks.h"
#include "platform/clock.h"
#include "platform/component.h"

namespace pd::platform {
class Engine;
}  // namespace pd::platform

namespace pd::ads {

// The main menu's part of the banner: what it calls at creation, at start-up and
// at every fixed step.
class BannerPlacement {
 public:
  explicit BannerPlacement(const platform::Component& owner) : owner_(owner) {}

  // The SDK's initialisation, once per main-scene controller (a failure is
  // logged and swallowed).
  void Initialise() const;
  // One banner under "PersonaParent", at local scale (1.5, 1.5, 1) and position
  // (0, 0, 0). nullptr (logged) when the slot or the template is missing.
  platform::Element* Place() const;
  // The refresh: when the minutes part (0 to 59, not the total) of the time since
  // `persona_timer` reaches `reset_mins`, the timer restarts, every child of the
  // slot except "blankspacer" goes and a new banner is placed.
  void RefreshCheck(platform::UtcTime& persona_timer, int reset_mins) const;

  // Player ids that get no banner at start-up.
  static bool Excluded(std::string_view player_id) {
    return player_id == "56989" || player_id == "374";
  }

 private:
  const platform::Component& owner_;
};

// On the banner template: makes a banner view for itself with the banner ad unit
// id (a setting) before its first frame, and loads its advert. The app never
// calls the view again.
class EntryPoint : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "EntryPoint";
  std::string_view type_name() const override { return kTypeName; }

  void Start() override;

  std::unique_ptr<platform::BannerView> bannerView;
};

}  // namespace pd::ads
