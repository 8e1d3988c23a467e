// The simulated banner SDK: a house creative drawn into the banner's element.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/simulated_advert_parts.h"

namespace pd::platform::simulated {

namespace {

// ---- Banner ---------------------------------------------------------------------------

class SimulatedBannerView final : public BannerView {
 public:
  SimulatedBannerView(ElementRef parent, std::string unit)
      : parent(std::move(parent)), unit(std::move(unit)) {}
  ElementRef parent;
  std::string unit;
};

struct HouseCreative {
  const char* headline;
  const char* line;
  unsigned color;
};

// Draw serves the rows in this order and takes their count from the array, so a row can be added
// or removed here alone. The texts are literals, which live as long as the program.
constexpr HouseCreative kCreatives[] = {
    {"FREE DAILY PUZZLES", "Solve all three for three tickets", 0x2E2360},
    {"INVITE A FRIEND", "Share your code: tickets for you both", 0x143D3A},
    {"DRAW AT 12:00 UTC", "Every ticket is a chance to win", 0x4A2330},
};

class SimulatedBannerSdk final : public LoopDriven<BannerSdk> {
 public:
  Result<void> Initialise() override {
    initialised_ = true;
    return Ok();
  }
  // Fails until Initialise has run, and for an id that IsGuid refuses. The view only remembers
  // where to draw: nothing appears in the parent until LoadAdvert and a later Pump.
  Result<std::unique_ptr<BannerView>> CreateBannerView(Component& parent,
                                                       const std::string& ad_unit_id) override {
    if (!initialised_) return Fail("not initialised");
    if (!IsGuid(ad_unit_id)) return Fail("'" + ad_unit_id + "' is not an ad unit id");
    return std::unique_ptr<BannerView>(
        std::make_unique<SimulatedBannerView>(parent.element().ref(), ad_unit_id));
  }
  Result<void> LoadAdvert(BannerView& view) override {
    auto* mine = dynamic_cast<SimulatedBannerView*>(&view);
    if (!mine) return Fail("the view is not one of this SDK's");
    if (!engine_) return Fail("the SDK runs in no engine");
    // Queues a copy of the ref, not the view, so the view may be gone by the time Pump draws.
    pending_.push_back(mine->parent);
    return Ok();
  }

 private:
  void Pump() override {
    // Taking the whole queue first keeps the loop's iterators valid if a load is requested while
    // drawing; that request waits for the next Pump.
    auto pending = std::move(pending_);
    pending_.clear();
    for (const ElementRef& ref : pending) {
      if (Element* parent = Resolve(ref)) Draw(*parent);  // a banner removed meanwhile gets nothing
    }
  }
  void Draw(Element& parent) {
    Engine& e = *engine_;
    // The counter is shared by all banners of this SDK and used before it is raised: with three
    // rows, drawings 1 to 4 take rows 0, 1, 2 and 0.
    const HouseCreative& creative = kCreatives[served_++ % std::size(kCreatives)];
    Element* ad = e.CreateElement("HouseCreative", &parent);
    ad->style = ElementStyle::kOffer;
    ad->button = ButtonFacet{};
    ad->button->color = Rgba(creative.color);
    auto* control =
        e.AddComponent(*ad, std::make_unique<OverlayControl>("SimulatedBannerCreative"));
    // The click handler outlives this call, so it captures its own copy of the headline.
    std::string headline = creative.headline;
    static_cast<OverlayControl*>(control)->Add("Click", [headline] {
      spdlog::info("simulated banner SDK: house creative '{}' clicked", headline);
    });
    // The last two names must match the name of the OverlayControl and the action added above.
    ad->on_click = Element::Binding{"", "SimulatedBannerCreative", "Click"};
    AddText(e, ad, "HouseCreative_headline", Rect{20, 9, 500, 26}, creative.headline, 20,
            Rgba(0xFFB800), "left", ElementStyle::kTitle);
    AddText(e, ad, "HouseCreative_line", Rect{20, 38, 500, 24}, creative.line, 16, Rgba(0xF2F3F7));
    spdlog::info("simulated banner SDK: impression of house creative '{}'", creative.headline);
  }

  bool initialised_ = false;
  std::vector<ElementRef> pending_;
  size_t served_ = 0;
};

}  // namespace

std::unique_ptr<BannerSdk> MakeBannerSdk() {
  return std::make_unique<SimulatedBannerSdk>();
}

}  // namespace pd::platform::simulated
