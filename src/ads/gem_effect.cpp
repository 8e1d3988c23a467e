/*
 * Puts one gem from a template on the main canvas and writes the label into its first text, giving
 * nullptr only when no gem was made.
 */
#include "ads/gem_effect.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::ads {

platform::Element* VisualiseGem(platform::Engine& engine, std::string_view label) {
  platform::Element* canvas = engine.Find("Canvas_Main");
  if (!canvas) {
    spdlog::warn("gem effect: no \"Canvas_Main\" to show it on");
    return nullptr;
  }
  platform::Element* gem = engine.Instantiate("Prefabs/GemParticleRed", canvas);
  if (!gem) return nullptr;  // logged by Instantiate
  gem->local_scale = platform::Vec3{1, 1, 1};
  gem->local_position = platform::Vec3{0, 0, 0};
  std::vector<platform::TextFacet*> texts = gem->TextsInChildren();
  if (texts.empty()) {
    // The gem is still returned, so the effect shows without an amount.
    spdlog::warn("gem effect: the template holds no text for the amount");
  } else {
    texts.front()->text = std::string(label);
  }
  return gem;
}

}  // namespace pd::ads
