// The options panel's two volume sliders: each move keeps the value in Library,
// sets the channel's audio source and stores the value at once.
#include <spdlog/spdlog.h>

#include "audio/sounds.h"
#include "menu/main_menu.h"
#include "platform/engine.h"
#include "session/library.h"

namespace pd {

namespace {

void ApplySlider(Engine& engine, const char* slider, float& library_volume, size_t channel,
                 const char* key) {
  Element* e = engine.Find(slider);
  if (!e || !e->slider) {
    spdlog::warn("audio: no slider '{}'", slider);
    return;
  }
  library_volume = e->slider->value;
  SetChannelVolume(engine, channel, library_volume);
  StoreVolume(engine.prefs(), key, library_volume);
}

}  // namespace

void MainMenu::onMusicVolumeChange() {
  if (!library) {
    spdlog::error("MainMenu: music slider moved without a Library");
    return;
  }
  ApplySlider(engine(), "Slider_Handle_Music", library->volume_music, kMusicChannel, kSavedMusicKey);
}

void MainMenu::onSFXVolumeChange() {
  if (!library) {
    spdlog::error("MainMenu: effects slider moved without a Library");
    return;
  }
  ApplySlider(engine(), "Slider_Handle_SFX", library->volume_sound, kEffectsChannel, kSavedSoundKey);
}

}  // namespace pd
