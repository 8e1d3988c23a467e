// The title screen's music: started at the stored volumes, and the two mute
// buttons ("Button_mute_music", "Button_mute_sounds"). The title screen owns it
// and forwards its playMusic_Sounds / Toggle_Music / Toggle_Sound here.
#pragma once

namespace pd::platform {
class Component;
}  // namespace pd::platform
namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::audio {

class TitleMusic {
 public:
  // `owner` is the controller whose scene holds the mute buttons.
  explicit TitleMusic(const platform::Component& owner) : owner_(owner) {}

  // Reads the stored volumes into `library` (0.4 each when none is stored),
  // marks a muted channel's button and starts the music on "Sounds". Logged and
  // skipped when `library` is nullptr or "Sounds" lacks its two sources.
  void Play(session::Library* library) const;
  // Mutes the channel, or unmutes it at its volume (full volume when muting had
  // set it to 0); updates the button image and stores the volume.
  void ToggleMusic(session::Library& library) const;
  void ToggleSound(session::Library& library) const;

 private:
  const platform::Component& owner_;
};

}  // namespace pd::audio
