#include "app/sdl_audio_output.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>

#include "app/audio_mixer.h"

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
  SDL_AudioDeviceID device = 0;
  bool subsystem = false;
  std::unique_ptr<AudioMixer> mixer;

  static void Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    self->mixer->Mix(reinterpret_cast<int16_t*>(stream),
                     len / static_cast<int>(2 * sizeof(int16_t)));
  }
  // The mixer, with the audio thread held off while the main thread changes it.
  template <class Fn>
  void Locked(Fn&& fn) {
    SDL_LockAudioDevice(device);
    fn(*mixer);
    SDL_UnlockAudioDevice(device);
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
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 2048;
  want.callback = &Impl::Callback;
  want.userdata = impl_.get();
  SDL_AudioSpec have{};
  // The mixer writes exactly the format asked for; SDL converts to the device's.
  impl_->mixer = std::make_unique<AudioMixer>(want.freq, want.channels);
  impl_->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (impl_->device == 0) {
    spdlog::debug("audio: no audio device could be opened: {}", SDL_GetError());
    spdlog::warn(kNoDevice);
    impl_->mixer.reset();
    if (impl_->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    impl_->subsystem = false;
    return;
  }
  SDL_PauseAudioDevice(impl_->device, 0);
}

SdlAudioOutput::~SdlAudioOutput() {
  if (impl_->device != 0) SDL_CloseAudioDevice(impl_->device);  // the callback has stopped
  impl_->mixer.reset();
  if (impl_->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::silent() const {
  return impl_->device == 0;
}

void SdlAudioOutput::Play(uint64_t source_id, const std::string& clip, float volume, bool loop) {
  if (impl_->device == 0) return;
  std::filesystem::path file = platform::ClipPath(impl_->assets, clip);
  if (file.empty()) {
    spdlog::warn("audio: '{}' is not a clip name", clip);
    impl_->Locked([&](AudioMixer& m) { m.Stop(source_id); });
    return;
  }
  impl_->Locked([&](AudioMixer& m) { m.Play(source_id, file, volume, loop); });
}

void SdlAudioOutput::SetVolume(uint64_t source_id, float volume) {
  if (impl_->device == 0) return;
  impl_->Locked([&](AudioMixer& m) { m.SetVolume(source_id, volume); });
}

void SdlAudioOutput::SetPaused(uint64_t source_id, bool paused) {
  if (impl_->device == 0) return;
  impl_->Locked([&](AudioMixer& m) { m.SetPaused(source_id, paused); });
}

void SdlAudioOutput::Stop(uint64_t source_id) {
  if (impl_->device == 0) return;
  impl_->Locked([&](AudioMixer& m) { m.Stop(source_id); });
}

}  // namespace pd::app
