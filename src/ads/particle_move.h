// The reward gem's motion: ParticleMove rises and fades, ParticleMove1 only
// rises. Both move their element 13 world units straight up at one unit a
// second and destroy it once `endDuration` has run out; the fade keeps the gem
// opaque for `startDuration` and then sets alpha 1 - t / endDuration on its text
// and image.
#pragma once

#include <string_view>

#include "platform/component.h"
#include "platform/element.h"

namespace pd::ads {

// The fields and the frame step the two motion components share.
class ParticleMotion : public platform::Component {
 public:
  void Start() override;
  void Update() override;

  // Valid from Start on; nullptr when the element carries none.
  platform::TextFacet* text = nullptr;
  platform::ImageFacet* image = nullptr;
  platform::Vec3 targetPosition{};
  float endDuration = 2.5f;
  float startDuration = 0.8f;
  float currentTime = 0;

  // World units a gem rises, and its speed in units a second.
  static constexpr float kRise = 13;
  static constexpr float kSpeed = 1;

 protected:
  explicit ParticleMotion(bool fades) : fades_(fades) {}

 private:
  bool fades_;
};

class ParticleMove final : public ParticleMotion {
 public:
  ParticleMove() : ParticleMotion(/*fades=*/true) {}
  static constexpr std::string_view kTypeName = "ParticleMove";
  std::string_view type_name() const override { return kTypeName; }
};

class ParticleMove1 final : public ParticleMotion {
 public:
  ParticleMove1() : ParticleMotion(/*fades=*/false) {}
  static constexpr std::string_view kTypeName = "ParticleMove1";
  std::string_view type_name() const override { return kTypeName; }
};

}  // namespace pd::ads
