// The options panel's two volume sliders ("Slider_Handle_Music",
// "Slider_Handle_SFX"): each move keeps the value in Library, sets the channel's
// audio source and stores the value at once. The main menu owns them and forwards
// its onMusicVolumeChange / onSFXVolumeChange here.
#pragma once

namespace pd::platform {
class Component;
}  // namespace pd::platform
namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::audio {

class VolumeSliders {
 public:
  // `owner` is the controller whose scene holds the sliders.
  explicit VolumeSliders(const platform::Component& owner) : owner_(owner) {}

  // The music slider moved: Library.volume_music, source 0, "savedMusic".
  // Logged and skipped when `library` is nullptr or the slider is missing.
  void MusicMoved(session::Library* library) const;
  // The effects slider moved: Library.volume_sound, source 1, "savedSound".
  void EffectsMoved(session::Library* library) const;

 private:
  const platform::Component& owner_;
};

}  // namespace pd::audio
