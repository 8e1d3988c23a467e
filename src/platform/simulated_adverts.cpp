#include "platform/simulated_adverts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/component.h"
#include "platform/engine.h"

namespace pd::platform {

namespace {

// ---- What the four share ------------------------------------------------------------

enum class AudioFill { kSdkA, kSdkB, kNone };

struct Shared {
  SimulatedAdvertOptions options;
  AudioFill fill = AudioFill::kSdkA;
};

bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Five groups of 8, 4, 4, 4 and 12 lowercase hexadecimal digits joined by '-'.
bool IsGuid(std::string_view s) {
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

Color Rgba(unsigned rgb, uint8_t a = 255) {
  return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
               static_cast<uint8_t>(rgb), a};
}

Element* AddText(Engine& engine, Element* parent, std::string name, Rect rect, std::string text,
                 float size, Color color, std::string align = "left",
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

Element* AddBox(Engine& engine, Element* parent, std::string name, Rect rect, Color color) {
  Element* e = engine.CreateElement(std::move(name), parent);
  e->rect = rect;
  e->image = ImageFacet{"", color};
  return e;
}

// A root canvas drawn above the app's own panels.
Element* AddOverlay(Engine& engine, std::string name, Rect rect, int sort_order,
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
constexpr float kAudibleVolume = 0.05f;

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

// ---- Audio SDK A --------------------------------------------------------------------

class SimulatedAudioSdkA final : public LoopDriven<AudioAdSdkA> {
 public:
  explicit SimulatedAudioSdkA(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<void> SetCustomUser(const std::string& type, const std::string& id) override {
    user_ = type + ":" + id;
    return Ok();
  }
  Result<void> QueryAvailability(std::function<void(AudioAdAvailability)> answer) override {
    if (!engine_) return Fail("the SDK runs in no engine");
    answers_.push_back(std::move(answer));
    return Ok();
  }
  Result<void> RequestAndPlay() override {
    if (!engine_) return Fail("the SDK runs in no engine");
    if (state_ != State::kIdle) return Fail("an advert is already requested or playing");
    state_ = State::kRequested;
    return Ok();
  }
  Result<void> Stop() override {
    if (state_ != State::kPlaying) return Fail("no advert is playing");
    end_with_ = AudioAdPlayback::kStopped;
    return Ok();
  }

  bool playing() const { return state_ == State::kPlaying; }
  // Which audio SDK has adverts; shared with SDK B.
  void SetFill(AudioFill fill) { shared_->fill = fill; }
  // Ends the playing advert now.
  void End(AudioAdPlayback how) {
    state_ = State::kIdle;
    end_with_.reset();
    card_.Hide(*engine_);
    tone_.Stop(*engine_);
    spdlog::info("simulated audio SDK A: advert {} ended ({})", ad_.id,
                 how == AudioAdPlayback::kFinished ? "finished" : "cut off");
    playback_completed.Raise(how);
  }

 private:
  enum class State { kIdle, kRequested, kPlaying };

  void Pump() override {
    auto answers = std::move(answers_);
    answers_.clear();
    for (auto& answer : answers) answer(AudioAdAvailability{shared_->fill == AudioFill::kSdkA});
    if (state_ == State::kRequested) Begin();
    if (state_ == State::kPlaying) Play();
  }
  void Begin() {
    if (shared_->fill != AudioFill::kSdkA) {
      state_ = State::kIdle;
      request_completed.Raise(AudioAdRequest::kNoAdAvailable, nullptr);
      return;
    }
    ad_ = AudioAd{fmt::format("house-audio-{}", ++served_), shared_->options.audio_seconds};
    state_ = State::kPlaying;
    elapsed_ = 0;
    paused_ = false;
    skip_told_ = false;
    card_.Show(*engine_, "Audio ad: Prize Draw", Rect{30, 640, 480, 96});
    tone_.Start(*engine_, shared_->options.tone_clip);
    AudioAd ad = ad_;
    request_completed.Raise(AudioAdRequest::kFinished, &ad);
    if (state_ == State::kPlaying) playback_started.Raise(ad);
  }
  void Play() {
    if (end_with_) return End(*end_with_);
    bool quiet = EffectsTone::Volume(*engine_) < kAudibleVolume;
    if (quiet != paused_) {
      paused_ = quiet;
      if (quiet) {
        paused.Raise(AudioAdPauseReason::kVolumeTooLow);
      } else {
        resumed.Raise();
      }
      if (state_ != State::kPlaying) return;
    }
    if (!paused_) elapsed_ += engine_->clock().delta_time();
    if (!skip_told_ && elapsed_ >= ad_.duration_s / 2) {
      skip_told_ = true;
      skip_button_available.Raise();
      if (state_ != State::kPlaying) return;
    }
    if (elapsed_ >= ad_.duration_s) return End(AudioAdPlayback::kFinished);
    card_.Update(elapsed_ / ad_.duration_s, ad_.duration_s - elapsed_, paused_);
  }

  std::shared_ptr<Shared> shared_;
  std::string user_;
  std::vector<std::function<void(AudioAdAvailability)>> answers_;
  State state_ = State::kIdle;
  std::optional<AudioAdPlayback> end_with_;
  AudioAd ad_;
  int served_ = 0;
  double elapsed_ = 0;
  bool paused_ = false;
  bool skip_told_ = false;
  AudioCard card_;
  EffectsTone tone_;
};

// ---- Audio SDK B --------------------------------------------------------------------

class SimulatedAudioSdkB final : public LoopDriven<AudioAdSdkB> {
 public:
  explicit SimulatedAudioSdkB(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<void> Initialize(const std::string& app_key) override {
    if (!engine_) return Fail("the SDK runs in no engine");
    init_ = IsGuid(app_key) ? Init::kFinishing : Init::kFailing;
    return Ok();
  }
  Result<void> SetPublisherUserId(const std::string& id) override {
    publisher_user_ = id;
    return Ok();
  }
  Result<void> CreateRewardedIconAd(const std::string& placement) override {
    if (init_ != Init::kDone) return Fail("not initialised");
    if (placement.size() != 9 || !std::all_of(placement.begin(), placement.end(),
                                              [](char c) { return c >= '0' && c <= '9'; })) {
      return Fail("'" + placement + "' is not a placement id");
    }
    if (playing_ && playing_->placement == placement)
      return Fail("the placement's advert is playing");
    auto unit = std::make_shared<Unit>();
    unit->placement = placement;
    units_[placement] = std::move(unit);
    return Ok();
  }
  Result<void> SetIconPosition(const std::string& placement, IconCorner corner, int x,
                               int y) override {
    PD_TRY_ASSIGN(Unit * unit, Find(placement));
    unit->corner = corner;
    unit->x = x;
    unit->y = y;
    return Ok();
  }
  Result<void> SetIconSize(const std::string& placement, int size) override {
    PD_TRY_ASSIGN(Unit * unit, Find(placement));
    if (size <= 0) return Fail("the icon size must be positive");
    unit->size = size;
    return Ok();
  }
  Result<void> RegisterRewardedOffer(const std::string& placement) override {
    PD_TRY_ASSIGN(Unit * unit, Find(placement));
    unit->tracked = true;
    return Ok();
  }
  SdkEvent<float>* RewardEvent(const std::string& placement) override {
    auto it = units_.find(placement);
    return it == units_.end() ? nullptr : &it->second->reward;
  }
  SdkEvent<>* ClosedEvent(const std::string& placement) override {
    auto it = units_.find(placement);
    return it == units_.end() ? nullptr : &it->second->closed;
  }
  Result<bool> IsAdAvailable(const std::string& placement) override {
    return units_.count(placement) > 0 && !playing_ && shared_->fill == AudioFill::kSdkB;
  }
  Result<void> ShowAd(const std::string& placement) override {
    PD_TRY_ASSIGN(bool available, IsAdAvailable(placement));
    if (!available) return Fail("no advert to show for placement " + placement);
    playing_ = units_[placement];
    elapsed_ = 0;
    Unit& u = *playing_;
    auto size = static_cast<float>(std::clamp(u.size, 120, 300));
    bool right = u.corner == IconCorner::kTopRight || u.corner == IconCorner::kBottomRight;
    bool bottom = u.corner == IconCorner::kBottomLeft || u.corner == IconCorner::kBottomRight;
    // Below the status line, clear of the screen's edges; the offsets move it in.
    Rect rect{right ? 540 - 16 - size * 2 - u.x : 16.0f + u.x,
              bottom ? 960 - 16 - size - u.y : 40.0f + u.y, size * 2, size * 0.6f};
    card_.Show(*engine_, "Rewarded audio ad", rect);
    tone_.Start(*engine_, shared_->options.tone_clip);
    return Ok();
  }
  Result<void> OnApplicationPause(bool paused) override {
    app_paused_ = paused;
    return Ok();
  }

  bool playing() const { return playing_ != nullptr; }
  // Ends the playing advert now: with its reward, or closed without one.
  void End(bool rewarded) {
    std::shared_ptr<Unit> unit = std::move(playing_);  // alive while its events run
    playing_.reset();
    card_.Hide(*engine_);
    tone_.Stop(*engine_);
    spdlog::info("simulated audio SDK B: advert of placement {} {}", unit->placement,
                 rewarded ? "rewarded" : "closed without a reward");
    if (rewarded) unit->reward.Raise(1.0f);
    unit->closed.Raise();
  }

 private:
  enum class Init { kNone, kFinishing, kFailing, kDone };
  struct Unit {
    std::string placement;
    IconCorner corner = IconCorner::kTopLeft;
    int x = 0, y = 0, size = 160;
    bool tracked = false;
    SdkEvent<float> reward;
    SdkEvent<> closed;
  };

  Result<Unit*> Find(const std::string& placement) {
    auto it = units_.find(placement);
    if (it == units_.end()) return Fail("no advert unit for placement " + placement);
    return it->second.get();
  }
  void Pump() override {
    if (init_ == Init::kFinishing) {
      init_ = Init::kDone;
      initialization_finished.Raise();
    } else if (init_ == Init::kFailing) {
      init_ = Init::kNone;
      initialization_failed.Raise("appKey", "the app key is not a GUID");
    }
    if (!playing_) return;
    if (!app_paused_) elapsed_ += engine_->clock().delta_time();
    double length = shared_->options.audio_seconds;
    if (elapsed_ >= length) return End(true);
    card_.Update(elapsed_ / length, length - elapsed_, app_paused_);
  }

  std::shared_ptr<Shared> shared_;
  Init init_ = Init::kNone;
  std::string publisher_user_;
  std::map<std::string, std::shared_ptr<Unit>> units_;
  std::shared_ptr<Unit> playing_;
  double elapsed_ = 0;
  bool app_paused_ = false;
  AudioCard card_;
  EffectsTone tone_;
};

// ---- Rewarded video -----------------------------------------------------------------

class SimulatedVideoSdk final : public LoopDriven<RewardedVideoSdk> {
 public:
  explicit SimulatedVideoSdk(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<void> SetUserId(const std::string& id) override {
    user_ = id;
    return Ok();
  }
  Result<void> Init(const std::string& app_key, const std::vector<AdUnitKind>& kinds) override {
    if (!engine_) return Fail("the SDK runs in no engine");
    if (app_key.size() != 9 || !IsLowerHex(app_key))
      return Fail("the app key is not 9 hexadecimal digits");
    if (std::find(kinds.begin(), kinds.end(), AdUnitKind::kRewardedVideo) == kinds.end()) {
      return Fail("no rewarded video unit was asked for");
    }
    if (!initialised_) initialising_ = true;
    return Ok();
  }
  Result<bool> IsRewardedVideoAvailable() override { return initialised_ && loaded_ && !showing_; }
  Result<void> ShowRewardedVideo() override {
    if (!engine_) return Fail("the SDK runs in no engine");
    if (!initialised_ || !loaded_ || showing_) {
      show_failed_ = true;  // told at the next step, as the SDK's answers are
      return Ok();
    }
    showing_ = true;
    loaded_ = false;
    opening_ = true;
    close_asked_ = false;
    elapsed_ = 0;
    ShowOverlay();
    return Ok();
  }
  Result<bool> IsInterstitialReady() override { return false; }  // no interstitials here
  Result<void> OnApplicationPause(bool paused) override {
    app_paused_ = paused;
    return Ok();
  }

  bool showing() const { return showing_; }
  // Ends the video now: watched to the end (reward), or closed early.
  void End(bool watched) {
    showing_ = false;
    if (Element* root = Resolve(overlay_)) engine_->Destroy(root);
    overlay_.reset();
    load_at_ = engine_->clock().time() + shared_->options.video_load_seconds;
    VideoAdInfo info = Info();
    spdlog::info("simulated video SDK: video {}", watched ? "watched to the end" : "closed early");
    if (watched) rewarded.Raise("DefaultRewardedVideo", info);
    closed.Raise(info);
  }

 private:
  VideoAdInfo Info() const { return VideoAdInfo{"house", "DefaultRewardedVideo"}; }

  void ShowOverlay() {
    Engine& e = *engine_;
    Element* root =
        AddOverlay(e, "SimulatedVideoAdvert", Rect{0, 0, 540, 960}, 40, ElementStyle::kOverlay);
    auto* control =
        e.AddComponent(*root, std::make_unique<OverlayControl>("SimulatedVideoOverlay"));
    static_cast<OverlayControl*>(control)->Add("Close", [this] { close_asked_ = true; });
    AddText(e, root, "SimulatedVideoAdvert_label", Rect{40, 150, 460, 30}, "Rewarded video", 18,
            Rgba(0x9AA0B4), "center");
    Element* screen =
        AddBox(e, root, "SimulatedVideoAdvert_screen", Rect{40, 200, 460, 300}, Rgba(0x23204A));
    AddText(e, screen, "SimulatedVideoAdvert_headline", Rect{20, 90, 420, 50}, "PRIZE DRAW", 40,
            Rgba(0xFFB800), "center", ElementStyle::kTitle);
    AddText(e, screen, "SimulatedVideoAdvert_tagline", Rect{20, 150, 420, 60},
            "Three puzzles a day, a ticket for each", 20, Rgba(0xF2F3F7), "center");
    AddBox(e, root, "SimulatedVideoAdvert_track", Rect{40, 516, 460, 8}, Rgba(0x0E0F15));
    Element* fill =
        AddBox(e, root, "SimulatedVideoAdvert_progress", Rect{40, 516, 1, 8}, Rgba(0xFFB800));
    Element* countdown = AddText(e, root, "SimulatedVideoAdvert_countdown", Rect{40, 550, 460, 40},
                                 "", 26, Rgba(0xF2F3F7), "center", ElementStyle::kCountdown);
    Element* close = e.CreateElement("SimulatedVideoAdvert_close", root);
    close->rect = Rect{170, 640, 200, 56};
    close->style = ElementStyle::kSecondaryButton;
    close->button = ButtonFacet{};
    close->on_click = Element::Binding{"SimulatedVideoAdvert", "SimulatedVideoOverlay", "Close"};
    AddText(e, close, "SimulatedVideoAdvert_close_label", Rect{0, 0, 200, 56}, "Close (no reward)",
            18, Rgba(0xF2F3F7), "center", ElementStyle::kButtonLabel);
    overlay_ = root->ref();
    progress_ = fill->ref();
    countdown_ = countdown->ref();
    UpdateOverlay();
  }
  void UpdateOverlay() {
    double length = shared_->options.video_seconds;
    if (Element* fill = Resolve(progress_)) {
      fill->rect.w =
          std::max(1.0f, static_cast<float>(std::clamp(elapsed_ / length, 0.0, 1.0)) * 460);
    }
    if (Element* text = Resolve(countdown_)) {
      text->text->text =
          fmt::format("Reward in {} s", static_cast<int>(std::ceil(length - elapsed_)));
    }
  }
  void Pump() override {
    if (initialising_) {
      initialising_ = false;
      initialised_ = true;
      load_at_ = engine_->clock().time() + shared_->options.video_load_seconds;
      initialization_completed.Raise();
    }
    if (show_failed_) {
      show_failed_ = false;
      show_failed.Raise("no video is ready", Info());
    }
    if (initialised_ && !loaded_ && !showing_ && engine_->clock().time() >= load_at_) {
      loaded_ = true;
      available.Raise(Info());
    }
    if (!showing_) return;
    if (opening_) {
      opening_ = false;
      unavailable.Raise();
      opened.Raise(Info());
      if (!showing_) return;
    }
    // A scene change that took the overlay away ends the showing without reward.
    if (close_asked_ || !Resolve(overlay_)) return End(false);
    if (!app_paused_) elapsed_ += engine_->clock().delta_time();
    if (elapsed_ >= shared_->options.video_seconds) return End(true);
    UpdateOverlay();
  }

  std::shared_ptr<Shared> shared_;
  std::string user_;
  bool initialising_ = false;
  bool initialised_ = false;
  bool loaded_ = false;
  bool showing_ = false;
  bool opening_ = false;
  bool show_failed_ = false;
  bool close_asked_ = false;
  bool app_paused_ = false;
  double load_at_ = 0;
  double elapsed_ = 0;
  ElementRef overlay_, progress_, countdown_;
};

// ---- Banner ---------------------------------------------------------------------------

class SimulatedBannerView final : public BannerView {
 public:
  SimulatedBannerView(ElementRef parent, std::string unit)
      : parent(std::move(parent)), unit(std::move(unit)) {}
  ElementRef parent;
  std::string unit;
};

struct HouseCreative {
  const char* headline;
  const char* line;
  unsigned color;
};

constexpr HouseCreative kCreatives[] = {
    {"FREE DAILY PUZZLES", "Solve all three for three tickets", 0x2E2360},
    {"INVITE A FRIEND", "Share your code: tickets for you both", 0x143D3A},
    {"DRAW AT 12:00 UTC", "Every ticket is a chance to win", 0x4A2330},
};

class SimulatedBannerSdk final : public LoopDriven<BannerSdk> {
 public:
  Result<void> Initialise() override {
    initialised_ = true;
    return Ok();
  }
  Result<std::unique_ptr<BannerView>> CreateBannerView(Component& parent,
                                                       const std::string& ad_unit_id) override {
    if (!initialised_) return Fail("not initialised");
    if (!IsGuid(ad_unit_id)) return Fail("'" + ad_unit_id + "' is not an ad unit id");
    return std::unique_ptr<BannerView>(
        std::make_unique<SimulatedBannerView>(parent.element().ref(), ad_unit_id));
  }
  Result<void> LoadAdvert(BannerView& view) override {
    auto* mine = dynamic_cast<SimulatedBannerView*>(&view);
    if (!mine) return Fail("the view is not one of this SDK's");
    if (!engine_) return Fail("the SDK runs in no engine");
    pending_.push_back(mine->parent);
    return Ok();
  }

 private:
  void Pump() override {
    auto pending = std::move(pending_);
    pending_.clear();
    for (const ElementRef& ref : pending) {
      if (Element* parent = Resolve(ref)) Draw(*parent);  // a banner removed meanwhile gets nothing
    }
  }
  void Draw(Element& parent) {
    Engine& e = *engine_;
    const HouseCreative& creative = kCreatives[served_++ % std::size(kCreatives)];
    Element* ad = e.CreateElement("HouseCreative", &parent);
    ad->style = ElementStyle::kOffer;
    ad->button = ButtonFacet{};
    ad->button->color = Rgba(creative.color);
    auto* control =
        e.AddComponent(*ad, std::make_unique<OverlayControl>("SimulatedBannerCreative"));
    std::string headline = creative.headline;
    static_cast<OverlayControl*>(control)->Add("Click", [headline] {
      spdlog::info("simulated banner SDK: house creative '{}' clicked", headline);
    });
    ad->on_click = Element::Binding{"", "SimulatedBannerCreative", "Click"};
    AddText(e, ad, "HouseCreative_headline", Rect{20, 9, 500, 26}, creative.headline, 20,
            Rgba(0xFFB800), "left", ElementStyle::kTitle);
    AddText(e, ad, "HouseCreative_line", Rect{20, 38, 500, 24}, creative.line, 16, Rgba(0xF2F3F7));
    spdlog::info("simulated banner SDK: impression of house creative '{}'", creative.headline);
  }

  bool initialised_ = false;
  std::vector<ElementRef> pending_;
  size_t served_ = 0;
};

template <class T, class Base>
T* Simulated(const std::unique_ptr<Base>& sdk) {
  return dynamic_cast<T*>(sdk.get());
}

}  // namespace

AdvertSdks MakeSimulatedAdverts(SimulatedAdvertOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  AdvertSdks sdks;
  sdks.audio_a = std::make_unique<SimulatedAudioSdkA>(shared);
  sdks.audio_b = std::make_unique<SimulatedAudioSdkB>(shared);
  sdks.video = std::make_unique<SimulatedVideoSdk>(shared);
  sdks.banner = std::make_unique<SimulatedBannerSdk>();
  return sdks;
}

Result<void> ControlSimulatedAdverts(Engine& engine, std::string_view command) {
  AdvertSdks& sdks = engine.adverts();
  auto* a = Simulated<SimulatedAudioSdkA>(sdks.audio_a);
  auto* b = Simulated<SimulatedAudioSdkB>(sdks.audio_b);
  auto* video = Simulated<SimulatedVideoSdk>(sdks.video);
  if (command == "advert finish" || command == "advert interrupt") {
    bool finish = command == "advert finish";
    if (a && a->playing()) {
      a->End(finish ? AudioAdPlayback::kFinished : AudioAdPlayback::kStopped);
    } else if (b && b->playing()) {
      b->End(finish);
    } else {
      return Fail("no audio advert is playing");
    }
    return Ok();
  }
  if (command.rfind("advert source ", 0) == 0) {
    std::string_view which = command.substr(14);
    if (!a || !b) return Fail("the audio SDKs are not the simulated ones");
    // Both share one state: setting it through either is enough.
    AudioFill fill = which == "a"   ? AudioFill::kSdkA
                     : which == "b" ? AudioFill::kSdkB
                                    : AudioFill::kNone;
    if (which != "a" && which != "b" && which != "none")
      return Fail("advert source wants a, b or none");
    a->SetFill(fill);
    return Ok();
  }
  if (command == "video finish" || command == "video close") {
    if (!video || !video->showing()) return Fail("no rewarded video is showing");
    video->End(command == "video finish");
    return Ok();
  }
  return Fail(fmt::format("'{}' is not a command of the simulated SDKs", command));
}

}  // namespace pd::platform
