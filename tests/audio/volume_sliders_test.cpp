// The options panel's volume sliders: each move sets Library, the channel's
// source and the stored text at once.
#include <gtest/gtest.h>

#include "audio/sounds.h"
#include "menu/menu_fixture.h"

namespace pd::testing {

using audio::FormatVolume;
using audio::Sounds;

namespace {

class VolumeSliderTest : public MenuTest {
 protected:
  // The sounds are created before LoadMain(), so they are already there when the main scene
  // starts, as they are after a title screen.
  void SetUp() override {
    // The surviving "Sounds" of the title scene, with its two sources.
    platform::Element* sounds = h_.engine().CreateElement("Sounds");
    h_.engine().AddComponent<Sounds>(*sounds);
    for (const char* name : {"Sounds_music", "Sounds_effects"}) {
      h_.engine().CreateElement(name, sounds)->audio.emplace();
    }
    link_->connect_result = true;
    LoadMain();
    SetCanvas("Canvas_Options", true);
  }
  // The element must exist and have its audio part, as SetUp() arranges; neither is checked here.
  platform::AudioSourceFacet& Source(const char* name) { return *h_.engine().Find(name)->audio; }
};

TEST_F(VolumeSliderTest, MovingASliderSetsTheSourceAndStoresTheValue) {
  struct Case {
    const char* slider;
    const char* source;
    const char* other_source;
    const char* key;
    bool music;
  } const cases[] = {
      {"Slider_Handle_Music", "Sounds_music", "Sounds_effects", "savedMusic", true},
      {"Slider_Handle_SFX", "Sounds_effects", "Sounds_music", "savedSound", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    // Read before both moves and compared after them, which catches a slider that also changes the
    // other channel.
    float other_before = Source(c.other_source).volume;
    // Ends at 0, the silent end of the range, which must be stored as the text "0" like any other
    // value.
    for (float value : {0.25f, 0.0f}) {
      size_t saves = h_.engine().prefs().save_count();
      // Only places the handle; the click that follows runs the binding that takes this value.
      h_.engine().Find(c.slider)->slider->value = value;
      ASSERT_TRUE(h_.Click(c.slider));  // the slider's binding
      EXPECT_FLOAT_EQ(c.music ? library_->volume_music : library_->volume_sound, value);
      EXPECT_FLOAT_EQ(Source(c.source).volume, value);
      EXPECT_EQ(h_.engine().prefs().GetString(c.key), FormatVolume(value));
      // The count is read again for each value, so this means one save per move.
      EXPECT_EQ(h_.engine().prefs().save_count(), saves + 1);
    }
    EXPECT_FLOAT_EQ(Source(c.other_source).volume, other_before);
  }
}

}  // namespace
}  // namespace pd::testing
