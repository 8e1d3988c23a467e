// The desktop's audio mix, without a device: the project's clips streamed from
// their files into the mix at their volumes, paused and stopped sources silent,
// a clip played once let go at its end and a looped one going on past it, and
// files that are not Ogg Vorbis silent (one that breaks off ending there)
// without stopping the rest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app/audio_mixer.h"
#include "support/harness.h"

namespace pd::app {
namespace {

constexpr int kRate = 44100;
const std::filesystem::path kSounds = std::filesystem::path(PRIZEDRAW_TEST_ASSETS_DIR) / "sounds";

// The loudest sample of `frames` frames of the mix.
int Peak(AudioMixer& m, int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 1);
  m.Mix(out.data(), frames);
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(int{s}));
  return peak;
}

TEST(AudioMixer, SourcesSoundAsTheyAreSet) {
  const auto tone = kSounds / "AdvertTone.ogg";
  struct Case {
    const char* what;
    std::function<void(AudioMixer&)> set;
    bool heard;
  } const cases[] = {
      {"playing", [](AudioMixer&) {}, true},
      {"at volume 0", [](AudioMixer& m) { m.SetVolume(1, 0); }, false},
      {"a volume outside 0 to 1 is clamped", [](AudioMixer& m) { m.SetVolume(1, -3); }, false},
      {"paused", [](AudioMixer& m) { m.SetPaused(1, true); }, false},
      {"paused, then resumed",
       [](AudioMixer& m) {
         m.SetPaused(1, true);
         m.SetPaused(1, false);
       },
       true},
      {"stopped", [](AudioMixer& m) { m.Stop(1); }, false},
      {"another source stopped", [](AudioMixer& m) { m.Stop(2); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioMixer m(kRate, 2);
    ASSERT_TRUE(m.Play(1, tone, 1, false));
    c.set(m);
    EXPECT_EQ(Peak(m, 4096) > 0, c.heard);
  }
}

TEST(AudioMixer, ClipsEndOnceOrLoopAndStreamFromTheirFiles) {
  AudioMixer m(kRate, 2);
  ASSERT_TRUE(m.Play(1, kSounds / "AdvertTone.ogg", 1, /*loop=*/false));
  ASSERT_TRUE(m.Play(2, kSounds / "AdvertTone.ogg", 1, /*loop=*/true));
  // A minute of mixing: the once-clip ends and is let go, the looped one goes on.
  for (int i = 0; i < 60 * kRate / 4096; ++i) Peak(m, 4096);
  EXPECT_EQ(m.playing(), 1u);
  EXPECT_GT(Peak(m, 4096), 0);
  m.Stop(2);
  EXPECT_EQ(m.playing(), 0u);
  EXPECT_EQ(Peak(m, 4096), 0);
  // The music, at half volume, is quieter than at full.
  AudioMixer full(kRate, 2), half(kRate, 2);
  ASSERT_TRUE(full.Play(1, kSounds / "ZedazOzed.ogg", 1, true));
  ASSERT_TRUE(half.Play(1, kSounds / "ZedazOzed.ogg", 0.5f, true));
  const int loud = Peak(full, kRate), quiet = Peak(half, kRate);
  EXPECT_GT(quiet, 0);
  EXPECT_LT(quiet, loud);
}

TEST(AudioMixer, FilesThatAreNotOggVorbisStaySilentAndTheRestPlays) {
  auto dir = pd::testing::MakeTempDir("audio-mixer");
  std::ofstream(dir / "garbage.ogg") << "not a sound at all";
  {
    // The first 6 KB of a real clip: it starts, then breaks off.
    std::ifstream in(kSounds / "ZedazOzed.ogg", std::ios::binary);
    std::vector<char> head(6000);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir / "cut.ogg", std::ios::binary).write(head.data(), in.gcount());
  }
  AudioMixer m(kRate, 2);
  EXPECT_FALSE(m.Play(1, dir / "garbage.ogg", 1, true));
  EXPECT_FALSE(m.Play(2, dir / "missing.ogg", 1, true));
  ASSERT_TRUE(m.Play(3, kSounds / "AdvertTone.ogg", 1, true));
  // What a cut-off file holds plays, and it ends where the file does.
  if (m.Play(4, dir / "cut.ogg", 1, false)) {
    for (int i = 0; i < 40; ++i) Peak(m, 4096);
  }
  EXPECT_EQ(m.playing(), 1u) << "only the good clip goes on";
  EXPECT_GT(Peak(m, 4096), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::app
