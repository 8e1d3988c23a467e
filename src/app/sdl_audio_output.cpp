#include "app/sdl_audio_output.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <SDL.h>
#include <SDL_mixer.h>
#include <alsa/asoundlib.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>

namespace pd::app {

namespace {

// ALSA writes its own lines to standard error while SDL looks for a device (a
// dozen of them on a machine without a sound card); they go to the debug log
// instead, and the app says once that it plays silently. SDL loads the same
// libasound that this program links, so the handler reaches SDL's calls too.
void AlsaToDebugLog(const char* file, int line, const char* function, int err, const char* fmt,
                    ...) {
  char message[512];
  va_list args;
  va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(message, sizeof message, fmt, args);
#pragma GCC diagnostic pop
  va_end(args);
  spdlog::debug("audio: ALSA {}:{} ({}): {} (error {})", file ? file : "?", line,
                function ? function : "?", message, err);
}

constexpr const char* kNoDevice = "no audio device; playing silently";

}  // namespace

struct SdlAudioOutput::Impl {
  std::filesystem::path assets;
  bool open = false;
  bool subsystem = false;
  int channels = 0;
  std::map<uint64_t, int> channel_of;        // source id -> mixer channel
  std::map<std::string, Mix_Chunk*> chunks;  // decoded clips
  std::set<std::string> failed_clips;        // logged once each

  int ChannelFor(uint64_t source_id) {
    if (auto it = channel_of.find(source_id); it != channel_of.end()) return it->second;
    int ch = static_cast<int>(channel_of.size());
    if (ch >= channels) {
      channels = std::max(16, channels * 2);
      Mix_AllocateChannels(channels);
    }
    channel_of[source_id] = ch;
    return ch;
  }
  int Existing(uint64_t source_id) const {
    auto it = channel_of.find(source_id);
    return it == channel_of.end() ? -1 : it->second;
  }
  Mix_Chunk* Load(const std::string& clip) {
    if (auto it = chunks.find(clip); it != chunks.end()) return it->second;
    if (failed_clips.count(clip)) return nullptr;
    std::filesystem::path file = platform::ClipPath(assets, clip);
    Mix_Chunk* chunk = file.empty() ? nullptr : Mix_LoadWAV(file.string().c_str());
    if (!chunk) {
      spdlog::warn("audio: clip '{}' could not be loaded from '{}': {}", clip, file.string(),
                   file.empty() ? "not a clip name" : Mix_GetError());
      failed_clips.insert(clip);
      return nullptr;
    }
    chunks[clip] = chunk;
    return chunk;
  }
  static int MixVolume(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<int>(v * MIX_MAX_VOLUME + 0.5f);
  }
};

SdlAudioOutput::SdlAudioOutput(std::filesystem::path assets_dir) : impl_(std::make_unique<Impl>()) {
  impl_->assets = std::move(assets_dir);
  snd_lib_error_set_handler(&AlsaToDebugLog);
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      spdlog::debug("audio: SDL's audio did not start: {}", SDL_GetError());
      spdlog::warn(kNoDevice);
      return;
    }
    impl_->subsystem = true;
  }
  if ((Mix_Init(MIX_INIT_OGG) & MIX_INIT_OGG) == 0) {
    spdlog::warn("audio: the mixer has no Ogg support ({}); clips will not load", Mix_GetError());
  }
  if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
    spdlog::debug("audio: the mixer could not be opened: {}", Mix_GetError());
    spdlog::warn(kNoDevice);
    Mix_Quit();
    if (impl_->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    impl_->subsystem = false;
    return;
  }
  impl_->open = true;
  impl_->channels = Mix_AllocateChannels(16);
}

SdlAudioOutput::~SdlAudioOutput() {
  if (impl_->open) {
    Mix_HaltChannel(-1);
    for (auto& [name, chunk] : impl_->chunks) Mix_FreeChunk(chunk);
    impl_->chunks.clear();
    Mix_CloseAudio();
    Mix_Quit();
  }
  if (impl_->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::silent() const {
  return !impl_->open;
}

void SdlAudioOutput::Play(uint64_t source_id, const std::string& clip, float volume, bool loop) {
  if (!impl_->open) return;
  int ch = impl_->ChannelFor(source_id);
  Mix_HaltChannel(ch);  // a restart plays the clip from the beginning
  Mix_Chunk* chunk = impl_->Load(clip);
  if (!chunk) return;
  Mix_Volume(ch, Impl::MixVolume(volume));
  if (Mix_PlayChannel(ch, chunk, loop ? -1 : 0) < 0) {
    spdlog::warn("audio: clip '{}' could not be played: {}", clip, Mix_GetError());
  }
}

void SdlAudioOutput::SetVolume(uint64_t source_id, float volume) {
  if (!impl_->open) return;
  // A source that never played still gets its channel, so a later Play starts at
  // this volume's level too (Play sets it again anyway).
  Mix_Volume(impl_->ChannelFor(source_id), Impl::MixVolume(volume));
}

void SdlAudioOutput::SetPaused(uint64_t source_id, bool paused) {
  if (!impl_->open) return;
  int ch = impl_->Existing(source_id);
  if (ch < 0) return;
  if (paused) {
    Mix_Pause(ch);
  } else {
    Mix_Resume(ch);
  }
}

void SdlAudioOutput::Stop(uint64_t source_id) {
  if (!impl_->open) return;
  int ch = impl_->Existing(source_id);
  if (ch >= 0) Mix_HaltChannel(ch);
}

}  // namespace pd::app
