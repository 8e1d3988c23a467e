/*
 * Starts the title music at the stored volumes and switches a channel between muted and audible.
 * Play fills the Library volumes from the preferences first and then copies them to the sources,
 * so the Library is set even when the sources are missing. The toggles read the mute state from
 * the source itself, then bring the Library, the button image and the preferences into line with
 * it.
 */
#include "audio/title_music.h"

#include <spdlog/spdlog.h>

#include "audio/sounds.h"
#include "platform/engine.h"
#include "session/library.h"

namespace pd::audio {

using session::Library;

namespace {

constexpr float kDefaultVolume = 0.4f;

void SetButtonImage(platform::Engine& engine, const char* button, const char* image) {
  platform::Element* e = engine.Find(button);
  if (!e) {
    spdlog::warn("audio: no mute button '{}'", button);
    return;
  }
  // An element without a button part gets one here, so the image has somewhere to go.
  if (!e->button) e->button.emplace();
  e->button->image = image;
}

// The stored volume of `key`, or `fallback` when absent or unreadable.
float StoredVolume(platform::Preferences& prefs, const char* key, float fallback) {
  if (!prefs.HasKey(key)) return fallback;
  std::string text = prefs.GetString(key);
  auto v = ParseVolume(text);
  if (!v) {
    spdlog::warn("audio: stored '{}' is not a number ('{}'); using {}", key, text, fallback);
    return fallback;
  }
  return *v;
}

// One mute button: the channel's source volume is 0 when muted; unmuting restores
// the stored volume, or full volume when muting had set it to 0.
void ToggleChannel(platform::Engine& engine, size_t channel, float& library_volume,
                   const char* button, const char* key) {
  Sounds* s = FindSounds(engine);
  platform::AudioSourceFacet* src = s ? s->Source(channel) : nullptr;
  if (!src) {
    spdlog::warn("audio: no audio source {} to mute or unmute", channel);
    return;
  }
  const char* image;
  // Muting overwrites the Library volume too. From 0.4, the first press stores "0"; the second
  // finds 0 in the Library and comes back at 1, not 0.4.
  if (src->volume != 0) {
    src->volume = 0;
    library_volume = 0;
    image = kMutedImage;
  } else {
    // A Library volume other than 0 beside a silent source is kept, so 0.7 resumes at 0.7.
    if (library_volume == 0) library_volume = 1;
    src->volume = library_volume;
    image = kUnmutedImage;
  }
  SetButtonImage(engine, button, image);
  StoreVolume(engine.prefs(), key, library_volume);
}

}  // namespace

void TitleMusic::Play(Library* l) const {
  platform::Engine& engine = owner_.engine();
  Sounds* s = FindSounds(engine);
  if (!l) {
    spdlog::error("audio: no Library; music not started");
    return;
  }
  // Set before the preferences are read, so a channel with no stored key stays at 0.4.
  l->volume_sound = kDefaultVolume;
  l->volume_music = kDefaultVolume;
  platform::Preferences& prefs = engine.prefs();
  if (prefs.HasKey(kSavedMusicKey)) {
    l->volume_music = StoredVolume(prefs, kSavedMusicKey, kDefaultVolume);
    if (l->volume_music == 0) SetButtonImage(engine, "Button_mute_music", kMutedImage);
  }
  if (prefs.HasKey(kSavedSoundKey)) {
    l->volume_sound = StoredVolume(prefs, kSavedSoundKey, kDefaultVolume);
    if (l->volume_sound == 0) SetButtonImage(engine, "Button_mute_sounds", kMutedImage);
  }
  platform::AudioSourceFacet* music = s ? s->Source(kMusicChannel) : nullptr;
  platform::AudioSourceFacet* effects = s ? s->Source(kEffectsChannel) : nullptr;
  // Both sources are required although just the music is started here.
  if (!music || !effects) {
    spdlog::warn("audio: 'Sounds' needs two audio sources (music, effects); music not started");
    return;
  }
  // The volumes go in before Play so that the music doesn't start at the source's earlier level.
  music->volume = l->volume_music;
  effects->volume = l->volume_sound;
  music->clip = kMusicClip;
  music->Play();
}

void TitleMusic::ToggleMusic(Library& library) const {
  ToggleChannel(owner_.engine(), kMusicChannel, library.volume_music, "Button_mute_music",
                kSavedMusicKey);
}

void TitleMusic::ToggleSound(Library& library) const {
  ToggleChannel(owner_.engine(), kEffectsChannel, library.volume_sound, "Button_mute_sounds",
                kSavedSoundKey);
}

}  // namespace pd::audio
