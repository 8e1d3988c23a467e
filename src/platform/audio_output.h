// Sound output behind the audio-source facets. The desktop build plays through
// SDL2's audio device (app/sdl_audio_output.h); headless runs and tests use the
// silent output, which only records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pd::platform {

// The file of a clip resource: "Sounds/ZedazOzed" -> <assets>/sounds/ZedazOzed.ogg.
// Empty for a name that is empty or would leave the assets folder.
std::filesystem::path ClipPath(const std::filesystem::path& assets_dir, const std::string& clip);

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Called by the engine when a source's state changed. `source_id` is stable for
  // the life of the source. `clip` is a resource name such as "Sounds/ZedazOzed".
  virtual void Play(uint64_t source_id, const std::string& clip, float volume, bool loop) = 0;
  virtual void SetVolume(uint64_t source_id, float volume) = 0;
  virtual void SetPaused(uint64_t source_id, bool paused) = 0;
  virtual void Stop(uint64_t source_id) = 0;
};

class SilentAudioOutput final : public AudioOutput {
 public:
  void Play(uint64_t, const std::string& clip, float, bool) override {
    last_clip = clip;
    ++plays;
  }
  void SetVolume(uint64_t, float) override {}
  void SetPaused(uint64_t, bool) override {}
  void Stop(uint64_t) override {}
  std::string last_clip;
  int plays = 0;
};

}  // namespace pd::platform
