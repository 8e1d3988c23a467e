// The reward gem: its template, its text, and the exact timing of its motion.
#include <gtest/gtest.h>

#include <cmath>

#include "ads/gem_effect.h"
#include "ads/particle_move.h"
#include "support/harness.h"

namespace pd::testing {

using ads::ParticleMove;
using ads::ParticleMove1;
using ads::VisualiseGem;

namespace {

class GemTest : public ::testing::Test {
 protected:
  GemTest() {
    canvas_ = h_.engine().CreateElement("Canvas_Main");
    canvas_->canvas = platform::CanvasFacet{};
  }
  // Alpha as the gem's image carries it, 0 to 1.
  static float Alpha(const platform::Element& gem) { return gem.image->color.a / 255.0f; }

  Harness h_;
  platform::Element* canvas_ = nullptr;
};

TEST_F(GemTest, ShowsTheLabelUnderTheMainCanvas) {
  struct Case {
    const char* label;
  } cases[] = {{"1"}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("label '") + c.label + "'");
    platform::Element* gem = VisualiseGem(h_.engine(), c.label);
    ASSERT_NE(gem, nullptr);
    EXPECT_EQ(gem->parent(), canvas_);
    EXPECT_EQ(gem->local_position, (platform::Vec3{0, 0, 0}));
    EXPECT_EQ(gem->local_scale, (platform::Vec3{1, 1, 1}));
    ASSERT_FALSE(gem->TextsInChildren().empty());
    EXPECT_EQ(gem->TextsInChildren().front()->text, c.label);
    EXPECT_NE(gem->GetComponent<ParticleMove>(), nullptr)
        << "the template carries the fading motion";
  }
}

TEST_F(GemTest, WithoutTheMainCanvasNothingIsShown) {
  h_.engine().Destroy(canvas_);
  h_.RunFrame();
  EXPECT_EQ(VisualiseGem(h_.engine(), "1"), nullptr);
}

// The frame that starts at `t` seconds of the gem's life: the alpha it sets is
// 1 - t/2.5 from 0.8 s on (opaque before), and after it the gem has risen by
// t + dt units, at one unit a second.
TEST_F(GemTest, RisesAndFadesOnTime) {
  constexpr double kDt = 0.1;
  struct Case {
    double t;
    float alpha;
  } cases[] = {{0.5, 1.0f}, {1.0, 0.6f}, {2.4, 0.04f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame starting at " + std::to_string(c.t) + " s");
    platform::Element* gem = VisualiseGem(h_.engine(), "1");
    ASSERT_NE(gem, nullptr);
    const float y0 = gem->world_position().y;
    auto* motion = gem->GetComponent<ParticleMove>();
    int frames = static_cast<int>(std::lround(c.t / kDt)) + 1;
    h_.RunFrames(frames, kDt);
    ASSERT_FALSE(gem->destroyed());
    EXPECT_NEAR(motion->currentTime, c.t + kDt, 1e-4);
    EXPECT_NEAR(Alpha(*gem), c.alpha, 1.0f / 255);
    EXPECT_NEAR(gem->TextsInChildren().front()->color.a / 255.0f, c.alpha, 1.0f / 255);
    EXPECT_NEAR(gem->world_position().y - y0, c.t + kDt, 1e-4);
    EXPECT_EQ(gem->world_position().x, 0);
    h_.engine().Destroy(gem);
    h_.RunFrame(kDt);
  }
}

TEST_F(GemTest, RemovesItselfOnTheFirstFrameAfterTwoAndAHalfSeconds) {
  // Steps of 1/8 s add up exactly: the twentieth frame brings the clock to 2.5 s
  // and the next one removes the gem.
  platform::Element* gem = VisualiseGem(h_.engine(), "1");
  ASSERT_NE(gem, nullptr);
  platform::ElementRef ref = gem->ref();
  h_.RunFrames(20, 0.125);
  ASSERT_NE(platform::Resolve(ref), nullptr) << "still there at 2.5 s";
  EXPECT_EQ(gem->GetComponent<ParticleMove>()->currentTime, 2.5f);
  h_.RunFrame(0.125);
  EXPECT_EQ(platform::Resolve(ref), nullptr);
}

TEST_F(GemTest, TheRiseOnlyVariantKeepsItsAlphaAndLandsOnTheTarget) {
  platform::Element* gem = h_.engine().CreateElement("Gem", canvas_);
  gem->image = platform::ImageFacet{};
  platform::Element* label = h_.engine().CreateElement("Amount", gem);
  label->text = platform::TextFacet{};
  auto* rise = h_.engine().AddComponent<ParticleMove1>(*gem);
  rise->endDuration = 20;  // long enough to reach the target
  const float y0 = gem->world_position().y;
  h_.RunFrames(15, 1.0);
  ASSERT_FALSE(gem->destroyed());
  EXPECT_EQ(gem->world_position().y - y0, ParticleMove1::kRise)
      << "lands exactly, never overshoots";
  EXPECT_EQ(gem->image->color.a, 255);
  EXPECT_EQ(label->text->color.a, 255);
}

}  // namespace
}  // namespace pd::testing
