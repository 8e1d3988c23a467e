// Music and effects on the title screen: stored volumes, mute buttons, the
// surviving Sounds instance and the volume text format.
#include <gtest/gtest.h>

#include "../signin/title_fixture.h"
#include "audio/sounds.h"

namespace pd::testing {

using audio::FindSounds;
using audio::FormatVolume;
using audio::kEffectsChannel;
using audio::kMutedImage;
using audio::kSavedSoundKey;
using audio::kUnmutedImage;
using audio::ParseVolume;
using audio::SetChannelVolume;
using audio::Sounds;
using audio::StoreVolume;

namespace {

// Music(), Effects() and Image() look their element up by name on each call, so they still reach
// the current scene after a restart has replaced it.
class SoundsTest : public TitleFixture {
 protected:
  platform::AudioSourceFacet& Music() { return *h().Get("Sounds_music").audio; }
  platform::AudioSourceFacet& Effects() { return *h().Get("Sounds_effects").audio; }
  std::string Image(const std::string& button) { return h().Get(button).button->image; }
  // Writes stored volumes and starts the title screen again over them.
  void RestartWith(std::optional<std::string> music, std::optional<std::string> sound) {
    // The old run ends before prefs.json is opened a second time, and the inner block closes that
    // store before Restart() begins the next run. h_ holds nothing in between, so the accessors
    // can't be used there.
    h_.reset();
    {
      platform::Preferences prefs(data_dir_ / "prefs.json");
      // A nullopt is skipped; it doesn't erase a value that is already stored.
      if (music) prefs.SetString("savedMusic", *music);
      if (sound) prefs.SetString("savedSound", *sound);
      (void)prefs.Save();  // written before the store goes
    }
    Restart();
  }
};

TEST_F(SoundsTest, NoStoredVolumesPlaysAtDefault) {
  EXPECT_FLOAT_EQ(library().volume_music, 0.4f);
  EXPECT_FLOAT_EQ(library().volume_sound, 0.4f);
  EXPECT_FLOAT_EQ(Music().volume, 0.4f);
  EXPECT_FLOAT_EQ(Effects().volume, 0.4f);
  EXPECT_TRUE(Music().playing);
  EXPECT_EQ(Music().clip, "Sounds/ZedazOzed");
  EXPECT_FALSE(Effects().playing);
  EXPECT_EQ(Image("Button_mute_music"), kUnmutedImage);  // the scene's image stays
  EXPECT_EQ(Image("Button_mute_sounds"), kUnmutedImage);
  auto& out = static_cast<platform::SilentAudioOutput&>(engine().audio());
  EXPECT_EQ(out.last_clip, "Sounds/ZedazOzed");
  // The single play is the music's; the effects source is set up but not started.
  EXPECT_EQ(out.plays, 1);
}

TEST_F(SoundsTest, StoredVolumesUsedAndZeroShowsMutedImage) {
  struct Case {
    const char* name;
    std::optional<std::string> music, sound;
    float want_music, want_sound;
    const char* music_image;
    const char* sound_image;
  };
  // The row without a stored sound comes first because RestartWith() erases nothing: after the
  // other rows, "savedSound" could still hold their value instead of leaving the default of 0.4.
  const Case cases[] = {
      {"music muted", "0", std::nullopt, 0.0f, 0.4f, kMutedImage, kUnmutedImage},
      {"sound muted", "0.75", "0", 0.75f, 0.0f, kUnmutedImage, kMutedImage},
      {"unreadable text keeps default", "loud", "0.25", 0.4f, 0.25f, kUnmutedImage, kUnmutedImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestartWith(c.music, c.sound);
    EXPECT_FLOAT_EQ(Music().volume, c.want_music);
    EXPECT_FLOAT_EQ(Effects().volume, c.want_sound);
    EXPECT_FLOAT_EQ(library().volume_music, c.want_music);
    EXPECT_FLOAT_EQ(library().volume_sound, c.want_sound);
    // This holds for the row with music at 0 too: muting lowers the volume and leaves the source
    // running.
    EXPECT_TRUE(Music().playing);
    EXPECT_EQ(Image("Button_mute_music"), c.music_image);
    EXPECT_EQ(Image("Button_mute_sounds"), c.sound_image);
  }
}

// Both channels start at 0.4, go to 0 on the first click and to 1 on the second, so the volume
// from before the mute is not brought back.
TEST_F(SoundsTest, MuteThenUnmuteEndsAtFullVolumeAndStoresIt) {
  const std::tuple<const char*, const char*, bool> channels[] = {
      {"Button_mute_music", "savedMusic", true}, {"Button_mute_sounds", "savedSound", false}};
  for (const auto& [button, key, music] : channels) {
    SCOPED_TRACE(button);
    const bool is_music = music;  // a copy the lambdas can capture (clang 14)
    auto source = [&]() -> platform::AudioSourceFacet& { return is_music ? Music() : Effects(); };
    auto volume = [&]() { return is_music ? library().volume_music : library().volume_sound; };
    size_t saves = engine().prefs().save_count();
    ASSERT_TRUE(h().Click(button));
    EXPECT_FLOAT_EQ(source().volume, 0.0f);
    EXPECT_FLOAT_EQ(volume(), 0.0f);
    EXPECT_EQ(Image(button), kMutedImage);
    EXPECT_EQ(engine().prefs().GetString(key), "0");
    ASSERT_TRUE(h().Click(button));
    EXPECT_FLOAT_EQ(source().volume, 1.0f);
    EXPECT_FLOAT_EQ(volume(), 1.0f);
    EXPECT_EQ(Image(button), kUnmutedImage);
    EXPECT_EQ(engine().prefs().GetString(key), "1");
    // Two clicks give two saves, so neither change waits for a later one.
    EXPECT_EQ(engine().prefs().save_count(), saves + 2);
  }
  Restart();  // the stored values are used at the next start
  // 1 differs from the default of 0.4, so these checks pass only if the stored text was read.
  EXPECT_FLOAT_EQ(Music().volume, 1.0f);
  EXPECT_FLOAT_EQ(Effects().volume, 1.0f);
}

TEST_F(SoundsTest, SecondSoundsOnReloadRemovesItself) {
  Sounds* first = Sounds::soundsInstance;
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(engine().LoadSceneNow("Titlescreen"));
  // The frame lets the extra element's removal take effect before the roots are counted.
  h().RunFrame();
  EXPECT_EQ(Sounds::soundsInstance, first);
  EXPECT_EQ(FindSounds(engine()), first);
  int sounds_elements = 0;
  for (const auto& root : engine().roots()) sounds_elements += root->name() == "Sounds";
  EXPECT_EQ(sounds_elements, 1);
  EXPECT_TRUE(Music().playing);  // the survivor keeps playing (restarted from the top)
}

TEST_F(SoundsTest, SliderHelpersSetSourceAndStoreText) {
  EXPECT_TRUE(SetChannelVolume(engine(), kEffectsChannel, 0.3f));
  EXPECT_FLOAT_EQ(Effects().volume, 0.3f);
  // No channel has the index 5, so the call returns false.
  EXPECT_FALSE(SetChannelVolume(engine(), 5, 0.3f));
  StoreVolume(engine().prefs(), kSavedSoundKey, 0.123456789f);
  EXPECT_EQ(engine().prefs().GetString(kSavedSoundKey), "0.1234568");  // 7 significant digits
}

TEST(VolumeText, FormatAndParse) {
  EXPECT_EQ(FormatVolume(0.4f), "0.4");
  EXPECT_EQ(FormatVolume(0.0f), "0");
  EXPECT_EQ(FormatVolume(1.0f), "1");
  // Compared exactly, without a tolerance: "0.4" must give back the very float that FormatVolume()
  // wrote as that text.
  EXPECT_EQ(ParseVolume("0.4"), 0.4f);
  EXPECT_EQ(ParseVolume(" 1 "), 1.0f);
  EXPECT_EQ(ParseVolume("3"), 1.0f);  // clamped
  EXPECT_EQ(ParseVolume("-1"), 0.0f);
  // Unusable text gives nullopt and not 0, so a caller can keep its default instead of muting the
  // channel.
  EXPECT_EQ(ParseVolume(""), std::nullopt);
  // The whole text must be a number; stopping at the comma would read this as 0, which is silence.
  EXPECT_EQ(ParseVolume("0,4"), std::nullopt);
  // NaN compares false with both bounds, so clamping alone would let it through.
  EXPECT_EQ(ParseVolume("nan"), std::nullopt);
}

}  // namespace
}  // namespace pd::testing
