// Real playback of the engine's audio sources through SDL2's audio device
// (desktop build): each source a voice of the mixer (audio_mixer.h), its clip
// streamed from its file while it plays. When no audio device can be opened (no
// sound card, no driver) the output logs once and stays silent: the app runs
// on, it never fails for want of sound.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/audio_output.h"

namespace pd::app {

class SdlAudioOutput final : public platform::AudioOutput {
 public:
  // `assets_dir` holds sounds/<name>.ogg for clip "Sounds/<name>".
  explicit SdlAudioOutput(std::filesystem::path assets_dir);
  ~SdlAudioOutput() override;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  void Play(uint64_t source_id, const std::string& clip, float volume, bool loop) override;
  void SetVolume(uint64_t source_id, float volume) override;
  void SetPaused(uint64_t source_id, bool paused) override;
  void Stop(uint64_t source_id) override;

  // True when no audio device could be opened and nothing is played.
  bool silent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pd::app
