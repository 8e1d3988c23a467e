// The simulated audio advert SDKs A and B: a house advert plays on a card for a
// few seconds with a tone on the effects channel, pauses while the effects are
// too quiet to hear, and reports as the vendor SDKs do.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/simulated_advert_parts.h"

namespace pd::platform::simulated {

namespace {

// ---- Audio SDK A --------------------------------------------------------------------

class SimulatedAudioSdkA final : public LoopDriven<AudioAdSdkA> {
 public:
  // shared_ must stay declared before receipts_: members are initialised in that order, and the
  // second one moves the pointer away.
  explicit SimulatedAudioSdkA(std::shared_ptr<Shared> shared)
      : shared_(shared), receipts_(std::move(shared)) {}

  bool SignsRewards() const override { return receipts_.enabled(); }
  // There is a receipt only while playback_completed is being raised for a finished advert;
  // receipts_ clears it when the delivery callback returns.
  std::string TakeRewardReceipt() override { return receipts_.Take(); }

  Result<void> SetCustomUser(const std::string& type, const std::string& id) override {
    user_ = type + ":" + id;
    return Ok();
  }
  // The answer is given in the next Pump, with the source as it stands then, not from inside this
  // call.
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
  // Only notes the end. The next Play carries it out, so playback_completed is not raised from
  // inside this call.
  Result<void> Stop() override {
    if (state_ != State::kPlaying) return Fail("no advert is playing");
    end_with_ = AudioAdPlayback::kStopped;
    return Ok();
  }

  bool playing() const { return state_ == State::kPlaying; }
  // Which audio SDK has adverts; shared with SDK B.
  void SetFill(AudioFill fill) { shared_->fill = fill; }
  // Ends the playing advert now; a finished one is told once its network's
  // receipt is in.
  void End(AudioAdPlayback how) {
    // A Stop noted for this advert would otherwise cut off the next one at its first Play.
    end_with_.reset();
    card_.Hide(*engine_);
    tone_.Stop(*engine_);
    spdlog::info("simulated audio SDK A: advert {} ended ({})", ad_.id,
                 how == AudioAdPlayback::kFinished ? "finished" : "cut off");
    if (how != AudioAdPlayback::kFinished) {
      // Idle before the event, so that a handler may request the next advert at once.
      state_ = State::kIdle;
      return playback_completed.Raise(how);
    }
    // Set before Ask, which runs the callback at once when receipts are off; set afterwards, it
    // would overwrite the callback's kIdle and later requests would be refused.
    state_ = State::kRewarding;
    // The custom user is "type:id"; the network signs for the id.
    const std::string player = user_.substr(user_.find(':') + 1);
    // receipts_ drops the callback when the SDK goes before the network answers, so `this` still
    // exists whenever it runs.
    receipts_.Ask(*engine_, player, "audio", [this] {
      state_ = State::kIdle;
      playback_completed.Raise(AudioAdPlayback::kFinished);
    });
  }

 private:
  // RequestAndPlay leads from kIdle to kRequested, Begin to kPlaying or back to kIdle, and End to
  // kIdle, by way of kRewarding for a finished advert. New requests are taken in kIdle only.
  enum class State { kIdle, kRequested, kPlaying, kRewarding };

  void Pump() override {
    // Moved out first, because an answer may call QueryAvailability and so grow the vector during
    // the loop. Such a query waits for the next Pump.
    auto answers = std::move(answers_);
    answers_.clear();
    for (auto& answer : answers) answer(AudioAdAvailability{shared_->fill == AudioFill::kSdkA});
    // An advert begun here has its first Play in the same iteration, so that iteration's time
    // already counts.
    if (state_ == State::kRequested) Begin();
    if (state_ == State::kPlaying) Play();
  }
  void Begin() {
    // The source is checked when the advert begins, so a change made since the request still
    // counts.
    if (shared_->fill != AudioFill::kSdkA) {
      state_ = State::kIdle;
      request_completed.Raise(AudioAdRequest::kNoAdAvailable, nullptr);
      return;
    }
    // Only served adverts take a number: the first is house-audio-1, and a refused request uses
    // none up.
    ad_ = AudioAd{fmt::format("house-audio-{}", ++served_), shared_->options.audio_seconds};
    state_ = State::kPlaying;
    elapsed_ = 0;
    paused_ = false;
    skip_told_ = false;
    // Where the offer stood (hidden while the advert plays), clear of the
    // leaderboard and ledger buttons below it.
    card_.Show(*engine_, "Audio ad: Prize Draw", Rect{30, 452, 480, 86});
    tone_.Start(*engine_, shared_->options.tone_clip);
    // The event hands out a pointer; a copy keeps ad_ apart from the handlers.
    AudioAd ad = ad_;
    request_completed.Raise(AudioAdRequest::kFinished, &ad);
    // A handler of request_completed may have ended the advert through End, and a start must not
    // be told after that.
    if (state_ == State::kPlaying) playback_started.Raise(ad);
  }
  void Play() {
    // Comes before the volume check, so that a paused advert can be stopped too.
    if (end_with_) return End(*end_with_);
    bool quiet = EffectsTone::Volume(*engine_) < kAudibleVolume;
    // Raised on a change only: a volume falling to 0.04 raises paused once, and resumed follows
    // when it is back at 0.05 or more.
    if (quiet != paused_) {
      paused_ = quiet;
      if (quiet) {
        paused.Raise(AudioAdPauseReason::kVolumeTooLow);
      } else {
        resumed.Raise();
      }
      // A handler may have ended the advert; going on could end it twice.
      if (state_ != State::kPlaying) return;
    }
    if (!paused_) elapsed_ += engine_->clock().delta_time();
    // Told once per advert, at half its length: after 3 s of the default 6, paused time not
    // counted.
    if (!skip_told_ && elapsed_ >= ad_.duration_s / 2) {
      skip_told_ = true;
      skip_button_available.Raise();
      if (state_ != State::kPlaying) return;
    }
    if (elapsed_ >= ad_.duration_s) return End(AudioAdPlayback::kFinished);
    // Reached only while time is left, so an advert of zero length has ended before the division.
    card_.Update(elapsed_ / ad_.duration_s, ad_.duration_s - elapsed_, paused_);
  }

  std::shared_ptr<Shared> shared_;
  // "type:id", or empty until SetCustomUser. Text without a ':' would be used whole as the player,
  // since npos + 1 wraps to 0.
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
  RewardReceipts receipts_;
};

// ---- Audio SDK B --------------------------------------------------------------------

class SimulatedAudioSdkB final : public LoopDriven<AudioAdSdkB> {
 public:
  explicit SimulatedAudioSdkB(std::shared_ptr<Shared> shared)
      : shared_(shared), receipts_(std::move(shared)) {}

  bool SignsRewards() const override { return receipts_.enabled(); }
  std::string TakeRewardReceipt() override { return receipts_.Take(); }

  // Only notes the outcome; the next Pump raises the event. Until then CreateRewardedIconAd fails,
  // as it needs kDone.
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
    // Creating a placement again replaces its unit, settings and events included, so it is refused
    // while that unit plays.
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
  // Points into the unit: it must be fetched again after the placement is created anew. Null when
  // the placement has no unit.
  SdkEvent<float>* RewardEvent(const std::string& placement) override {
    auto it = units_.find(placement);
    return it == units_.end() ? nullptr : &it->second->reward;
  }
  SdkEvent<>* ClosedEvent(const std::string& placement) override {
    auto it = units_.find(placement);
    return it == units_.end() ? nullptr : &it->second->closed;
  }
  // One advert at a time across all placements. While a receipt is awaited playing_ is already
  // empty, but the last reward is still to come, so nothing is offered. An unknown placement gives
  // false, not a failure.
  Result<bool> IsAdAvailable(const std::string& placement) override {
    return units_.count(placement) > 0 && !playing_ && !receipts_.asking() &&
           shared_->fill == AudioFill::kSdkB;
  }
  Result<void> ShowAd(const std::string& placement) override {
    PD_TRY_ASSIGN(bool available, IsAdAvailable(placement));
    if (!available) return Fail("no advert to show for placement " + placement);
    // IsAdAvailable has found the placement, so the lookup adds no empty entry.
    playing_ = units_[placement];
    elapsed_ = 0;
    Unit& u = *playing_;
    // The card is twice the clamped size wide and 0.6 of it high. The default 160 gives 320 by 96;
    // at the top right with no offsets it starts at x = 540 - 16 - 320 = 204, y = 40.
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
  // Holds the advert's time in Pump; the advert still counts as playing and can be ended by a
  // command.
  Result<void> OnApplicationPause(bool paused) override {
    app_paused_ = paused;
    return Ok();
  }

  bool playing() const { return playing_ != nullptr; }
  // Ends the playing advert now: with its reward (told once the network's
  // receipt is in), or closed without one.
  void End(bool rewarded) {
    // playing_ is emptied before any event, so a handler of closed can show the next advert.
    std::shared_ptr<Unit> unit = std::move(playing_);  // alive while its events run
    playing_.reset();
    card_.Hide(*engine_);
    tone_.Stop(*engine_);
    spdlog::info("simulated audio SDK B: advert of placement {} {}", unit->placement,
                 rewarded ? "rewarded" : "closed without a reward");
    if (!rewarded) return unit->closed.Raise();
    // The callback owns the unit, since the placement may be created anew while the receipt is
    // awaited. The reward is raised before closed.
    receipts_.Ask(*engine_, publisher_user_, "audio", [unit] {
      unit->reward.Raise(1.0f);
      unit->closed.Raise();
    });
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
      // The state changes before the event, so a handler can create its units at once. A failure
      // returns to kNone, from where Initialize may be called again.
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
  RewardReceipts receipts_;
};

}  // namespace

std::unique_ptr<AudioAdSdkA> MakeAudioSdkA(std::shared_ptr<Shared> shared) {
  return std::make_unique<SimulatedAudioSdkA>(std::move(shared));
}

std::unique_ptr<AudioAdSdkB> MakeAudioSdkB(std::shared_ptr<Shared> shared) {
  return std::make_unique<SimulatedAudioSdkB>(std::move(shared));
}

// Returns nullopt only for words that are no audio command, so that the caller can try another
// handler; a known command that cannot be carried out returns a failure. The casts give null for
// an SDK that is absent or not simulated.
std::optional<Result<void>> ControlAudio(AdvertSdks& sdks, std::string_view command) {
  auto* a = dynamic_cast<SimulatedAudioSdkA*>(sdks.audio_a.get());
  auto* b = dynamic_cast<SimulatedAudioSdkB*>(sdks.audio_b.get());
  if (command == "advert finish" || command == "advert interrupt") {
    bool finish = command == "advert finish";
    // SDK A is looked at first. An advert waiting for its receipt no longer counts as playing, so
    // a second "advert finish" does not reach it.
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
    // The prefix is 14 characters long, so "advert source b" leaves "b".
    std::string_view which = command.substr(14);
    if (!a || !b) return Fail("the audio SDKs are not the simulated ones");
    // Both share one state: setting it through either is enough.
    AudioFill fill = which == "a"   ? AudioFill::kSdkA
                     : which == "b" ? AudioFill::kSdkB
                                    : AudioFill::kNone;
    // An unknown word has become kNone above; it is refused here before the shared state changes.
    if (which != "a" && which != "b" && which != "none")
      return Fail("advert source wants a, b or none");
    // An advert already playing goes on; the new source counts from the next availability check or
    // Begin.
    a->SetFill(fill);
    return Ok();
  }
  return std::nullopt;
}

}  // namespace pd::platform::simulated
