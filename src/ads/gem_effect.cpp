/*
 * Instantiates the gem under the main canvas, resets its transform and writes the label into its
 * first text; without a canvas or template it returns before anything is shown.
 */
#include "ads/gem_effect.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd {

Element* VisualiseGem(Engine& engine, std::string_view label) {
  Element* canvas = engine.Find("Canvas_Main");
  if (!canvas) {
    spdlog::warn("gem effect: no \"Canvas_Main\" to show it on");
    return nullptr;
  }
  Element* gem = engine.Instantiate("Prefabs/GemParticleRed", canvas);
  if (!gem) return nullptr;  // logged by Instantiate
  gem->local_scale = Vec3{1, 1, 1};
  gem->local_position = Vec3{0, 0, 0};
  std::vector<TextFacet*> texts = gem->TextsInChildren();
  // A template without text still yields its gem, only unlabelled.
  if (texts.empty()) {
    spdlog::warn("gem effect: the template holds no text for the amount");
  } else {
    texts.front()->text = std::string(label);
  }
  return gem;
}

}  // namespace pd
