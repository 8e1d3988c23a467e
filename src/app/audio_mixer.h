// The desktop's mix of the engine's audio sources for SDL's audio device: each
// source a voice that streams its clip from its Ogg Vorbis file while it plays
// (a decoder's few kilobytes, not the clip decoded whole), converted to the
// device's rate and channels, at its volume, once or looped, paused or not.
// A file that cannot be read as Ogg Vorbis, or that breaks off, is logged once
// and leaves its source silent; it never stops the others.
//
// Threads: the owner calls everything; Mix runs on the audio device's thread, so
// the owner holds the device's lock around every other call (SdlAudioOutput).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pd::app {

class AudioMixer {
 public:
  // The device's format: 16-bit signed samples at `rate`, `channels` interleaved.
  AudioMixer(int rate, int channels);
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // Starts `file` on `source` from its beginning (what played there stops).
  // False when the file cannot be opened as Ogg Vorbis: the source is silent.
  bool Play(uint64_t source, const std::filesystem::path& file, float volume, bool loop);
  // Volume 0 to 1 (outside: clamped). A source that plays nothing ignores it;
  // the next Play gives its own.
  void SetVolume(uint64_t source, float volume);
  void SetPaused(uint64_t source, bool paused);
  void Stop(uint64_t source);

  // Writes `frames` frames of the mix to `out`, silence where nothing plays. A
  // voice whose clip ended (once, not looped) is let go.
  void Mix(int16_t* out, int frames);

  // Voices that have not ended (paused ones included).
  size_t playing() const { return voices_.size(); }

 private:
  struct Voice;
  // Adds `frames` frames of `voice` into the accumulator; false once it ended.
  bool MixVoice(Voice& voice, int frames);

  int rate_, channels_;
  std::map<uint64_t, std::unique_ptr<Voice>> voices_;
  std::set<std::string> failed_files_;  // logged once each
  std::vector<int32_t> sum_;            // the mix before it is clipped to 16 bits
  std::vector<int16_t> decoded_;        // a voice's samples as the file gives them
  std::vector<int16_t> converted_;      // the same in the device's format
};

}  // namespace pd::app
