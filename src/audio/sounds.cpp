/*
 * Keeps one Sounds component alive across scene changes and gives the volume code its way to the
 * audio sources, plus the conversion between volumes and preference text. Callers go through
 * FindSounds, which refills the source list before handing the component out. SetChannelVolume
 * touches just the audio source; keeping the value needs a separate StoreVolume call.
 */
#include "audio/sounds.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::audio {

Sounds* Sounds::soundsInstance = nullptr;

PD_REGISTER_COMPONENT(Sounds, "Sounds");

void Sounds::Awake() {
  engine().DontDestroyOnLoad(&element());
  if (soundsInstance && soundsInstance != this) {
    // A second copy from a reloaded title scene: the first keeps playing.
    engine().Destroy(&element());
    return;
  }
  soundsInstance = this;
}

void Sounds::OnDestroy() {
  // A duplicate being destroyed must leave the pointer to the survivor alone, hence the
  // comparison.
  if (soundsInstance == this) soundsInstance = nullptr;
}

void Sounds::RefillSources() {
  sources = element().AudioSourcesInChildren();
}

platform::AudioSourceFacet* Sounds::Source(size_t channel) {
  return channel < sources.size() ? sources[channel] : nullptr;
}

Sounds* FindSounds(platform::Engine& engine) {
  platform::Element* e = engine.Find("Sounds");
  Sounds* s = e ? e->GetComponent<Sounds>() : nullptr;
  if (!s) {
    spdlog::warn("audio: no element 'Sounds' with a Sounds component");
    return nullptr;
  }
  s->RefillSources();
  return s;
}

bool SetChannelVolume(platform::Engine& engine, size_t channel, float volume) {
  Sounds* s = FindSounds(engine);
  platform::AudioSourceFacet* src = s ? s->Source(channel) : nullptr;
  if (!src) {
    if (s) spdlog::warn("audio: 'Sounds' has no audio source {}", channel);
    return false;
  }
  src->volume = volume;
  return true;
}

std::string FormatVolume(float volume) {
  // Seven significant digits hide float rounding: 0.4f is written as "0.4".
  return fmt::format("{:.7g}", volume);
}

void StoreVolume(platform::Preferences& prefs, const std::string& key, float volume) {
  prefs.SetString(key, FormatVolume(volume));
  (void)prefs.Save();  // a failure is logged; the values stay in memory
}

std::optional<float> ParseVolume(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  float v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use, so the end check rejects "0.5x"; it also
  // accepts "inf" and "nan", which isfinite turns away.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  if (v < 0 || v > 1) {
    spdlog::warn("audio: stored volume {} outside 0 to 1; clamped", v);
    v = v < 0 ? 0.0f : 1.0f;
  }
  return v;
}

}  // namespace pd::audio
