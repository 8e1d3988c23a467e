/*
 * Carries a moved slider's value to the Library, the audio source and the preferences, in that
 * order. Each handler checks the Library pointer first, because ApplySlider takes a reference to
 * one of its volume fields.
 */
#include "audio/volume_sliders.h"

#include <spdlog/spdlog.h>

#include "audio/sounds.h"
#include "platform/engine.h"
#include "session/library.h"

namespace pd::audio {

using session::Library;

namespace {

void ApplySlider(platform::Engine& engine, const char* slider, float& library_volume,
                 size_t channel, const char* key) {
  platform::Element* e = engine.Find(slider);
  // Without a slider there is no value to read, so the Library and the stored volume stay as they
  // were.
  if (!e || !e->slider) {
    spdlog::warn("audio: no slider '{}'", slider);
    return;
  }
  library_volume = e->slider->value;
  // The result is ignored: with no audio source the value is still stored.
  SetChannelVolume(engine, channel, library_volume);
  StoreVolume(engine.prefs(), key, library_volume);
}

}  // namespace

void VolumeSliders::MusicMoved(Library* library) const {
  if (!library) {
    spdlog::error("audio: music slider moved without a Library");
    return;
  }
  ApplySlider(owner_.engine(), "Slider_Handle_Music", library->volume_music, kMusicChannel,
              kSavedMusicKey);
}

void VolumeSliders::EffectsMoved(Library* library) const {
  if (!library) {
    spdlog::error("audio: effects slider moved without a Library");
    return;
  }
  ApplySlider(owner_.engine(), "Slider_Handle_SFX", library->volume_sound, kEffectsChannel,
              kSavedSoundKey);
}

}  // namespace pd::audio
