// The browser's sound: one Web Audio context, a gain node per source, each clip
// decoded once from the packaged assets.
#include <emscripten/emscripten.h>

#include <string>

#include <spdlog/spdlog.h>

#include "platform/browser.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
//
// Makes the context (suspended until the first gesture) and the table of
// sources. A source remembers what it should be doing, so that a clip still
// being decoded, or a context still waiting for a gesture, starts as asked.
EM_JS(void, pd_audio_init, (), {
  if (Module.pdAudio) return;
  const Ctx = window.AudioContext || window.webkitAudioContext;
  const A =
      Module.pdAudio = {ctx : Ctx ? new Ctx() : null, buffers : new Map(), sources : new Map()};
  if (!A.ctx) return;
  const resume = function() {
    A.ctx.resume();
    // resume() completes later, so at the first gesture the state read here is usually still
    // suspended. The listeners therefore stay until a later gesture finds the context running.
    if (A.ctx.state == "running") {
      [ "pointerdown", "touchend", "keydown" ].forEach(
          function(t) { window.removeEventListener(t, resume, true); });
    }
  };
  [ "pointerdown", "touchend", "keydown" ].forEach(
      function(t) { window.addEventListener(t, resume, true); });
  A.start = function(s) {
    // A buffer source node can be started only once, so each start ends the old node and builds a
    // new one.
    if (s.node) {
      try {
        s.node.stop();
      } catch (e) {
      }
      s.node.disconnect();
      s.node = null;
    }
    const buffer = A.buffers.get(s.file);
    // While the clip is loading this returns with playing still set, and the decode callback in
    // A.load calls A.start again. A paused source waits for pd_audio_pause instead.
    if (!buffer || buffer == "loading" || buffer == "failed" || s.paused || !s.playing) return;
    const node = A.ctx.createBufferSource();
    node.buffer = buffer;
    node.loop = s.loop;
    node.connect(s.gain);
    node.onended = function() {
      // The ended event of a stopped node arrives later, when s.node is already null or a newer
      // node. The comparison keeps that late event from marking a paused or restarted source as
      // finished.
      if (s.node == node && !s.loop) {
        s.node = null;
        s.playing = false;
      }
    };
    // The offset counts all seconds played, loops included, so it is wrapped here. A looping 10 s
    // clip paused at 23 s starts again at 3 s, while startedAt is set 23 s back so that the next
    // pause still measures the whole time.
    node.start(0, s.offset % buffer.duration);
    s.startedAt = A.ctx.currentTime - s.offset;
    s.node = node;
  };
  A.load = function(file) {
    if (A.buffers.has(file)) return;
    // Marked before decoding, so that a second request in the meantime does not decode the clip
    // again. A failed entry stays too, so that clip is not tried again.
    A.buffers.set(file, "loading");
    let bytes;
    try {
      bytes = FS.readFile(file);
    } catch (e) {
      console.warn("prizedraw: audio clip " + file + " not found");
      A.buffers.set(file, "failed");
      return;
    }
    // decodeAudioData detaches the buffer it is given, and the bytes may be a view into a larger
    // one, so exactly the clip's range is copied out first.
    A.ctx.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))
        .then(function(buffer) {
          A.buffers.set(file, buffer);
          A.sources.forEach(function(s) {
            if (s.file == file && s.playing && !s.node) A.start(s);
          });
        })
        .catch(function(e) {
          console.warn("prizedraw: audio clip " + file + " cannot be decoded: " + e);
          A.buffers.set(file, "failed");
        });
  };
});

EM_JS(void, pd_audio_play, (double id, const char* file, double volume, int loop), {
  const A = Module.pdAudio;
  if (!A || !A.ctx) return;
  let s = A.sources.get(id);
  if (!s) {
    s = {gain : A.ctx.createGain(), node : null, offset : 0, paused : false};
    s.gain.connect(A.ctx.destination);
    A.sources.set(id, s);
  }
  s.file = UTF8ToString(file);
  s.loop = loop != 0;
  s.offset = 0;
  s.paused = false;
  s.playing = true;
  s.gain.gain.value = volume;
  A.load(s.file);
  A.start(s);
});

EM_JS(void, pd_audio_volume, (double id, double volume), {
  const A = Module.pdAudio;
  const s = A && A.sources.get(id);
  if (s) s.gain.gain.value = volume;
});

EM_JS(void, pd_audio_pause, (double id, int paused), {
  const A = Module.pdAudio;
  const s = A && A.sources.get(id);
  if (!s || s.paused == (paused != 0)) return;
  if (paused) {
    if (s.node) {
      s.offset = A.ctx.currentTime - s.startedAt;
      const node = s.node;
      // Cleared before the late ended event can run, which would otherwise set playing to false
      // and leave the source silent on resume.
      s.node = null;
      node.stop();
      node.disconnect();
    }
    s.paused = true;
  } else {
    s.paused = false;
    // Goes on from the saved offset. A source stopped while paused stays silent, because A.start
    // checks playing.
    A.start(s);
  }
});

// The source keeps its table entry and gain node, and the next play under the same id uses them
// again.
EM_JS(void, pd_audio_stop, (double id), {
  const A = Module.pdAudio;
  const s = A && A.sources.get(id);
  if (!s) return;
  s.playing = false;
  if (s.node) {
    const node = s.node;
    s.node = null;
    node.stop();
    node.disconnect();
  }
});

class WebAudioOutput final : public AudioOutput {
 public:
  explicit WebAudioOutput(std::filesystem::path assets_dir) : assets_(std::move(assets_dir)) {
    pd_audio_init();
  }

  void Play(uint64_t source_id, const std::string& clip, float volume, bool loop) override {
    const std::filesystem::path file = ClipPath(assets_, clip);
    if (file.empty()) {
      spdlog::warn("audio: '{}' is not a clip name", clip);
      return;
    }
    // The id crosses as a double, which is exact up to 2^53. The path's text is copied by
    // UTF8ToString during the call, so the local path may end afterwards.
    pd_audio_play(static_cast<double>(source_id), file.c_str(), volume, loop ? 1 : 0);
  }
  void SetVolume(uint64_t source_id, float volume) override {
    pd_audio_volume(static_cast<double>(source_id), volume);
  }
  void SetPaused(uint64_t source_id, bool paused) override {
    pd_audio_pause(static_cast<double>(source_id), paused ? 1 : 0);
  }
  void Stop(uint64_t source_id) override { pd_audio_stop(static_cast<double>(source_id)); }

 private:
  std::filesystem::path assets_;
};

}  // namespace

std::unique_ptr<AudioOutput> MakeWebAudioOutput(std::filesystem::path assets_dir) {
  return std::make_unique<WebAudioOutput>(std::move(assets_dir));
}

}  // namespace pd::platform
