#include "ads/particle_move.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"

namespace pd::ads {

PD_REGISTER_COMPONENT(ParticleMove, "ParticleMove");
PD_REGISTER_COMPONENT(ParticleMove1, "ParticleMove1");

void ParticleMotion::Start() {
  // The first text below (or on) this element carries the amount; the image is
  // this element's own.
  std::vector<platform::TextFacet*> texts = element().TextsInChildren();
  text = texts.empty() ? nullptr : texts.front();
  image = element().image ? &*element().image : nullptr;
  targetPosition = element().world_position();
  targetPosition.y += kRise;
}

void ParticleMotion::Update() {
  if (currentTime >= endDuration) {
    engine().Destroy(&element());
    return;
  }
  if (fades_ && currentTime >= startDuration && text) {
    float alpha = 1 - std::clamp(currentTime / endDuration, 0.0f, 1.0f);
    auto a = static_cast<uint8_t>(std::lround(alpha * 255));
    text->color.a = a;
    if (image) image->color = platform::Color{text->color.r, text->color.g, text->color.b, a};
  }
  const auto dt = static_cast<float>(engine().clock().delta_time());
  currentTime += dt;

  // Straight towards the target by at most one frame's distance; the last step
  // lands exactly on it.
  platform::Vec3 at = element().world_position();
  platform::Vec3 d{targetPosition.x - at.x, targetPosition.y - at.y, targetPosition.z - at.z};
  float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  float step = dt * kSpeed;
  if (distance <= step || distance == 0) {
    element().set_world_position(targetPosition);
  } else {
    float k = step / distance;
    element().set_world_position(platform::Vec3{at.x + d.x * k, at.y + d.y * k, at.z + d.z * k});
  }
}

}  // namespace pd::ads
