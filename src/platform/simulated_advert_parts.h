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
#include <spdlog/spdlog.h>

#include "base/result.h"
#include "platform/component.h"
#include "platform/engine.h"
#include "platform/simulated_adverts.h"
#include "platform/web_client.h"
#include "wire/reward_receipt.h"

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

// ---- Rewards the network signs ------------------------------------------------------

// The network's receipt of one reward, asked for before the SDK raises the
// reward: a post to the network naming the player and the kind. A connection
// error is tried again, a few times; after that, or an answer that is no
// receipt, the reward goes out without one (logged), as it would from a network
// that could not be reached.
class RewardReceipts {
 public:
  explicit RewardReceipts(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~RewardReceipts() { *alive_ = false; }
  RewardReceipts(const RewardReceipts&) = delete;
  RewardReceipts& operator=(const RewardReceipts&) = delete;

  bool enabled() const { return shared_->options.reward_receipts; }
  bool asking() const { return asking_; }
  // Runs `deliver` once the receipt is in; at once when receipts are off.
  void Ask(Engine& engine, std::string player, std::string kind, std::function<void()> deliver) {
    if (!enabled()) return deliver();
    asking_ = true;
    wire::Form form{{"player", std::move(player)}, {"kind", std::move(kind)}};
    Post(engine, std::move(form), 1, std::move(deliver));
  }
  // The receipt of the reward being raised, once.
  std::string Take() { return std::exchange(ready_, std::string()); }

 private:
  static constexpr int kAttempts = 3;

  void Post(Engine& engine, wire::Form form, int attempt, std::function<void()> deliver) {
    const std::string url = engine.settings().web_base_url + kAdvertNetworkPath;
    std::weak_ptr<bool> alive = alive_;
    engine.web().transport().Post(
        WebRequest{url, form},
        [this, alive, &engine, form, attempt, deliver = std::move(deliver)](WebResult r) mutable {
          if (alive.expired()) return;  // the SDK is gone, and its rewards with it
          if (r.connection_error && attempt < kAttempts)
            return Post(engine, std::move(form), attempt + 1, std::move(deliver));
          if (!r.connection_error && r.status == 200 && wire::ParseRewardReceipt(r.body)) {
            ready_ = std::move(r.body);
          } else {
            spdlog::warn(
                "simulated advert network: no receipt for a reward ({}); it goes "
                "without one",
                r.connection_error ? r.error : "HTTP " + std::to_string(r.status));
          }
          asking_ = false;
          deliver();
          ready_.clear();  // taken, or not wanted by the app
        });
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string ready_;
  bool asking_ = false;
};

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
