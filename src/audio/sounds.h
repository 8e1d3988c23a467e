// The two audio channels: one surviving `Sounds` component (element "Sounds")
// whose audio sources, in hierarchy order, are the music (0) and the effects (1).
// Volumes live in Library.volume_music / volume_sound and in the preference store
// as decimal text under "savedMusic" / "savedSound".
//
// Shared helpers for the volume sliders and mute buttons are below
// (SetChannelVolume, StoreVolume, ParseVolume).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace pd::platform {
class Preferences;
}  // namespace pd::platform

namespace pd::audio {

class Sounds : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Sounds";
  std::string_view type_name() const override { return kTypeName; }

  static Sounds* soundsInstance;  // the surviving instance

  void Awake() override;
  void OnDestroy() override;

  // Refills `sources` from this element and its children, in hierarchy order.
  void RefillSources();

  std::string music;   // not read
  std::string attack;  // not read
  // Valid until the next scene change; refill before use.
  std::vector<platform::AudioSourceFacet*> sources;
  float loadingTime = 0;  // not read

  // The source of `channel` after a refill, or nullptr when there is none.
  platform::AudioSourceFacet* Source(size_t channel);
};

inline constexpr size_t kMusicChannel = 0;
inline constexpr size_t kEffectsChannel = 1;
inline constexpr const char* kMusicClip = "Sounds/ZedazOzed";
inline constexpr const char* kMutedImage = "Images/Button01_s_Red";
inline constexpr const char* kUnmutedImage = "Images/Button01_s_Green";
inline constexpr const char* kSavedMusicKey = "savedMusic";
inline constexpr const char* kSavedSoundKey = "savedSound";

// The surviving Sounds of the running engine (found as the element "Sounds"), with
// its sources refilled; nullptr (logged) when the scene has none.
Sounds* FindSounds(platform::Engine& engine);

// Finds "Sounds", refills its sources and sets the volume of `channel`. Returns
// false (logged) when there is no such source. For the volume sliders:
//   library->volume_music = slider; SetChannelVolume(engine(), kMusicChannel, v);
//   StoreVolume(engine().prefs(), kSavedMusicKey, v);
bool SetChannelVolume(platform::Engine& engine, size_t channel, float volume);

// Writes `volume` under `key` as decimal text (up to 7 significant digits) and
// saves the preference store.
void StoreVolume(platform::Preferences& prefs, const std::string& key, float volume);

// Decimal text to a volume; nullopt for text that is not a number. Values outside
// 0 to 1 are clamped (logged).
std::optional<float> ParseVolume(std::string_view text);
std::string FormatVolume(float volume);

}  // namespace pd::audio
