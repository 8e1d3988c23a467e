/*
 * Mixes several Ogg Vorbis clips into one 16-bit stream. Play gives a source a voice with its own
 * decoder and converter; Mix has MixVoice pull just enough decoded samples through that converter
 * and add them to sum_, which is clipped once at the end. The buffers decoded_, converted_ and
 * sum_ are shared by all voices, which works because voices are mixed one after another.
 */
#include "app/audio_mixer.h"

#include <SDL.h>
#define STB_VORBIS_HEADER_ONLY
#include <spdlog/spdlog.h>
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <cmath>

namespace pd::app {

namespace {
// What a voice decodes at a time, in frames of the file.
constexpr int kDecodeFrames = 1024;
}  // namespace

struct AudioMixer::Voice {
  stb_vorbis* decoder = nullptr;
  SDL_AudioStream* convert = nullptr;  // the file's format to the device's
  int file_channels = 0;
  std::filesystem::path file;
  float volume = 1;
  bool loop = false;
  bool paused = false;
  bool input_ended = false;  // the decoder gave its last sample (not looped)

  // The converter can be null when Play gives up on a half-built voice. Erasing a voice from
  // voices_ runs this, so stopping needs no other cleanup.
  ~Voice() {
    if (convert) SDL_FreeAudioStream(convert);
    if (decoder) stb_vorbis_close(decoder);
  }
};

AudioMixer::AudioMixer(int rate, int channels) : rate_(rate), channels_(std::max(1, channels)) {}

// Defined here because the map's unique_ptr needs the complete Voice to delete it; the header only
// declares the type.
AudioMixer::~AudioMixer() = default;

bool AudioMixer::Play(uint64_t source, const std::filesystem::path& file, float volume, bool loop) {
  voices_.erase(source);  // a restart plays the clip from its beginning
  int error = 0;
  stb_vorbis* decoder = stb_vorbis_open_filename(file.c_str(), &error, nullptr);
  if (!decoder) {
    if (failed_files_.insert(file.string()).second)
      spdlog::warn("audio: '{}' cannot be read as Ogg Vorbis (error {}); it stays silent",
                   file.string(), error);
    return false;
  }
  auto voice = std::make_unique<Voice>();
  voice->decoder = decoder;
  const stb_vorbis_info info = stb_vorbis_get_info(decoder);
  voice->file_channels = info.channels;
  voice->convert = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(info.channels),
                                      static_cast<int>(info.sample_rate), AUDIO_S16SYS,
                                      static_cast<Uint8>(channels_), rate_);
  if (!voice->convert || info.channels <= 0) {
    if (failed_files_.insert(file.string()).second)
      spdlog::warn("audio: '{}' has a format this device cannot take ({} channels, {} Hz): {}",
                   file.string(), info.channels, info.sample_rate, SDL_GetError());
    return false;
  }
  voice->file = file;
  voice->volume = std::clamp(volume, 0.0f, 1.0f);
  voice->loop = loop;
  voices_[source] = std::move(voice);
  return true;
}

void AudioMixer::SetVolume(uint64_t source, float volume) {
  // A NaN or infinite volume mutes the voice, since clamp alone would pass a NaN on to the gain.
  // Otherwise 1.5 becomes 1 and -0.2 becomes 0.
  if (auto it = voices_.find(source); it != voices_.end())
    it->second->volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

void AudioMixer::SetPaused(uint64_t source, bool paused) {
  if (auto it = voices_.find(source); it != voices_.end()) it->second->paused = paused;
}

void AudioMixer::Stop(uint64_t source) {
  voices_.erase(source);
}

bool AudioMixer::MixVoice(Voice& v, int frames) {
  const int wanted = frames * channels_ * static_cast<int>(sizeof(int16_t));
  // Decode until the converter holds what this mix needs (or the clip ended).
  bool decoded_since_seek = true;
  while (!v.input_ended && SDL_AudioStreamAvailable(v.convert) < wanted) {
    decoded_.resize(static_cast<size_t>(kDecodeFrames * v.file_channels));
    const int got = stb_vorbis_get_samples_short_interleaved(
        v.decoder, v.file_channels, decoded_.data(), static_cast<int>(decoded_.size()));
    if (got > 0) {
      decoded_since_seek = true;
      // The decoder returns frames, not samples, hence the factor for channels: 1024 stereo frames
      // are 1024 * 2 * 2 = 4096 bytes.
      SDL_AudioStreamPut(v.convert, decoded_.data(),
                         got * v.file_channels * static_cast<int>(sizeof(int16_t)));
      continue;
    }
    // The end of the clip, or a stream that broke off (it ends there, logged). A
    // loop starts again, unless nothing came since it last did (an empty clip).
    const int error = stb_vorbis_get_error(v.decoder);
    if (error != VORBIS__no_error) {
      spdlog::warn("audio: '{}' breaks off (error {}); it stops there", v.file.string(), error);
    } else if (v.loop && decoded_since_seek && stb_vorbis_seek_start(v.decoder)) {
      decoded_since_seek = false;
      continue;
    } else if (v.loop) {
      spdlog::warn("audio: '{}' gives no samples to loop; stopped", v.file.string());
    }
    // Releases the samples the converter holds back for resampling; without it the clip's tail
    // would not come out.
    SDL_AudioStreamFlush(v.convert);
    v.input_ended = true;
  }
  converted_.resize(static_cast<size_t>(frames * channels_));
  const int bytes = SDL_AudioStreamGet(v.convert, converted_.data(), wanted);
  const int samples = std::max(0, bytes) / static_cast<int>(sizeof(int16_t));
  // Volume as 16.16 fixed point: 0.5 gives 32768, and a sample of 1000 becomes 1000 * 32768 >> 16
  // = 500. Volume must not pass 1, since -32768 * 65536 is already the lowest int32_t.
  const int gain = static_cast<int>(std::lround(v.volume * 65536.0f));
  for (int i = 0; i < samples; ++i) {
    sum_[static_cast<size_t>(i)] += (int32_t{converted_[static_cast<size_t>(i)]} * gain) >> 16;
  }
  // An ended clip may still have converted samples waiting, so the voice lives until those are
  // mixed too.
  return !(v.input_ended && SDL_AudioStreamAvailable(v.convert) == 0);
}

void AudioMixer::Mix(int16_t* out, int frames) {
  const size_t samples = static_cast<size_t>(std::max(0, frames) * channels_);
  sum_.assign(samples, 0);
  for (auto it = voices_.begin(); it != voices_.end();) {
    Voice& v = *it->second;
    if (v.paused) {
      ++it;
      continue;
    }
    if (!MixVoice(v, frames)) {
      it = voices_.erase(it);
    } else {
      ++it;
    }
  }
  // Clipping waits for the full sum: 30000 + 30000 - 20000 is 40000 and comes out as 32767, while
  // clipping after the second voice would give 12767.
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(sum_[i], INT16_MIN, INT16_MAX));
}

}  // namespace pd::app
