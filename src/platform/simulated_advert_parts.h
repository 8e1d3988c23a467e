// The pieces the simulated advert SDKs share (simulated_adverts.h): the offer
// state a script changes, the cards and overlays they show in the scene, the
// effects channel their tone plays on, and the loop that drives them. Internal
// to the simulated SDKs' own files.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/result.h"
#include "platform/component.h"
#include "platform/engine.h"
#include "platform/simulated_adverts.h"

namespace pd::platform::simulated {

// ---- What the four share ------------------------------------------------------------

enum class AudioFill { kSdkA, kSdkB, kNone };

struct Shared {
  SimulatedAdvertOptions options;
  AudioFill fill = AudioFill::kSdkA;
};

inline bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Five groups of 8, 4, 4, 4 and 12 lowercase hexadecimal digits joined by '-'.
inline bool IsGuid(std::string_view s) {
  constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  for (size_t i = 0; i < 5; ++i) {
    if (s.size() < kGroups[i] || !IsLowerHex(s.substr(0, kGroups[i]))) return false;
    s.remove_prefix(kGroups[i]);
    if (i < 4) {
      if (s.empty() || s.front() != '-') return false;
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

// ---- Scene pieces -------------------------------------------------------------------

inline Color Rgba(unsigned rgb, uint8_t a = 255) {
  return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
               static_cast<uint8_t>(rgb), a};
}

inline Element* AddText(Engine& engine, Element* parent, std::string name, Rect rect,
                        std::string text, float size, Color color, std::string align = "left",
                        ElementStyle style = ElementStyle::kLabel) {
  Element* e = engine.CreateElement(std::move(name), parent);
  e->rect = rect;
  e->style = style;
  TextFacet t;
  t.text = std::move(text);
  t.font_size = size;
  t.color = color;
  t.align = std::move(align);
  e->text = t;
  return e;
}

inline Element* AddBox(Engine& engine, Element* parent, std::string name, Rect rect, Color color) {
  Element* e = engine.CreateElement(std::move(name), parent);
  e->rect = rect;
  e->image = ImageFacet{"", color};
  return e;
}

// A root canvas drawn above the app's own panels.
inline Element* AddOverlay(Engine& engine, std::string name, Rect rect, int sort_order,
                           ElementStyle style) {
  Element* root = engine.CreateElement(std::move(name));
  root->rect = rect;
  root->style = style;
  root->canvas = CanvasFacet{true, sort_order};
  return root;
}

// Operations the overlays' buttons call, by binding, on their root element.
class OverlayControl final : public Component {
 public:
  explicit OverlayControl(std::string type) : type_(std::move(type)) {}
  std::string_view type_name() const override { return type_; }
  void Add(std::string name, std::function<void()> op) { Bind(std::move(name), std::move(op)); }

 private:
  std::string type_;
};

// The card an audio advert plays on: a title, the time left and a progress bar.
class AudioCard {
 public:
  void Show(Engine& engine, const std::string& title, Rect rect) {
    Hide(engine);
    Element* root = AddOverlay(engine, "SimulatedAudioAdvert", rect, 30, ElementStyle::kOffer);
    float w = rect.w - 32;
    AddText(engine, root, "SimulatedAudioAdvert_title", Rect{16, 10, w, 26}, title, 18,
            Rgba(0xFFB800), "left", ElementStyle::kTitle);
    Element* left = AddText(engine, root, "SimulatedAudioAdvert_time", Rect{16, 38, w, 22}, "", 15,
                            Rgba(0xC8CBD9));
    AddBox(engine, root, "SimulatedAudioAdvert_track", Rect{16, rect.h - 22, w, 8}, Rgba(0x0E0F15));
    Element* fill = AddBox(engine, root, "SimulatedAudioAdvert_progress",
                           Rect{16, rect.h - 22, 1, 8}, Rgba(0xFFB800));
    root_ = root->ref();
    time_ = left->ref();
    fill_ = fill->ref();
    track_width_ = w;
  }
  // `progress` from 0 to 1.
  void Update(double progress, double seconds_left, bool paused) {
    if (Element* fill = Resolve(fill_)) {
      fill->rect.w =
          std::max(1.0f, static_cast<float>(std::clamp(progress, 0.0, 1.0)) * track_width_);
    }
    if (Element* time = Resolve(time_)) {
      time->text->text =
          paused ? std::string("Paused: turn the volume up to hear the ad")
                 : fmt::format("Playing - {} s left", static_cast<int>(std::ceil(seconds_left)));
    }
  }
  bool shown() const { return Resolve(root_) != nullptr; }
  void Hide(Engine& engine) {
    if (Element* root = Resolve(root_)) engine.Destroy(root);
    root_.reset();
  }

 private:
  ElementRef root_, time_, fill_;
  float track_width_ = 0;
};

// The effects channel: the second audio source under "Sounds".
class EffectsTone {
 public:
  void Start(Engine& engine, const std::string& clip) {
    AudioSourceFacet* source = Source(engine);
    if (!source) return;  // no "Sounds" here (a test, a bare scene): silent
    source->clip = clip;
    source->loop = false;
    source->Play();
    clip_ = clip;
  }
  void Stop(Engine& engine) {
    AudioSourceFacet* source = Source(engine);
    if (source && !clip_.empty() && source->clip == clip_) source->Stop();
    clip_.clear();
  }
  // The effects volume; 1 when there is no effects channel to ask.
  static float Volume(Engine& engine) {
    AudioSourceFacet* source = Source(engine);
    return source ? source->volume : 1.0f;
  }

 private:
  static AudioSourceFacet* Source(Engine& engine) {
    Element* sounds = engine.Find("Sounds");
    if (!sounds) return nullptr;
    auto sources = sounds->AudioSourcesInChildren();
    return sources.size() > 1 ? sources[1] : nullptr;
  }
  std::string clip_;
};

// A quieter effects channel than this pauses an audio advert, as audio SDKs do
// when the advert would not be heard.
inline constexpr float kAudibleVolume = 0.05f;

// An SDK served from the loop: its answers and timers run in Pump, at the start
// of every iteration, on the main thread.
template <class Interface>
class LoopDriven : public Interface {
 public:
  void AttachEngine(Engine& engine) final {
    engine_ = &engine;
    engine.AddIterationHook([this] { Pump(); });
  }

 protected:
  virtual void Pump() = 0;
  Engine* engine_ = nullptr;
};

// The factories of the four, and the commands each takes
// (ControlSimulatedAdverts): nullopt when `command` is not one of its own.
std::unique_ptr<AudioAdSdkA> MakeAudioSdkA(std::shared_ptr<Shared> shared);
std::unique_ptr<AudioAdSdkB> MakeAudioSdkB(std::shared_ptr<Shared> shared);
std::unique_ptr<RewardedVideoSdk> MakeVideoSdk(std::shared_ptr<Shared> shared);
std::unique_ptr<BannerSdk> MakeBannerSdk();
std::optional<Result<void>> ControlAudio(AdvertSdks& sdks, std::string_view command);
std::optional<Result<void>> ControlVideo(AdvertSdks& sdks, std::string_view command);

}  // namespace pd::platform::simulated
