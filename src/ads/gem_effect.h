// The reward effect: one gem from the resource template "Prefabs/GemParticleRed"
// over the main canvas, which then rises, fades and removes itself through the
// motion component the template carries (ParticleMove).
#pragma once

#include <string_view>

namespace pd::platform {
class Element;
class Engine;
}  // namespace pd::platform

namespace pd::ads {

// Shows one gem under "Canvas_Main" at local position (0, 0, 0) and scale
// (1, 1, 1), its first text set to `label` ("1" for an advert or a puzzle, ""
// for a video). nullptr, logged, when the canvas or the template is missing: the
// award itself is not affected.
platform::Element* VisualiseGem(platform::Engine& engine, std::string_view label);

}  // namespace pd::ads
