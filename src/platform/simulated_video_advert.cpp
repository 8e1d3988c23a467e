// The simulated rewarded-video SDK: a full-screen overlay counting down to its
// reward, with a close button that ends it early without one.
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

// ---- Rewarded video -----------------------------------------------------------------

class SimulatedVideoSdk final : public LoopDriven<RewardedVideoSdk> {
 public:
  // Members are initialised in declaration order: shared_ is declared before receipts_, so it
  // takes its copy before the pointer is handed on. Swapping the two declarations could leave
  // shared_ null.
  explicit SimulatedVideoSdk(std::shared_ptr<Shared> shared)
      : shared_(shared), receipts_(std::move(shared)) {}

  bool SignsRewards() const override { return receipts_.enabled(); }
  std::string TakeRewardReceipt() override { return receipts_.Take(); }

  Result<void> SetUserId(const std::string& id) override {
    user_ = id;
    return Ok();
  }
  // Only checks the request and sets a flag; the next Pump completes the initialisation and raises
  // initialization_completed. A valid call after that succeeds without raising it again.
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
  Result<bool> IsRewardedVideoAvailable() override {
    // While the receipt for a watched video is still being asked for, no new video is offered,
    // even if one has loaded.
    return initialised_ && loaded_ && !showing_ && !receipts_.asking();
  }
  // Answers Ok even when no video can be shown: the refusal goes out as show_failed from Pump. The
  // flag holds one refusal, so several before the same Pump raise one event.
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
  // Ends the video now: watched to the end (the reward told once the network's
  // receipt is in), or closed early.
  void End(bool watched) {
    // The state is settled before any event is raised, so a handler finds the showing over and the
    // next load scheduled. With a load time of 3 seconds, a video ended at 100 is followed by the
    // next from 103.
    showing_ = false;
    if (Element* root = Resolve(overlay_)) engine_->Destroy(root);
    overlay_.reset();
    load_at_ = engine_->clock().time() + shared_->options.video_load_seconds;
    VideoAdInfo info = Info();
    spdlog::info("simulated video SDK: video {}", watched ? "watched to the end" : "closed early");
    if (!watched) return closed.Raise(info);
    // The closed event waits for the receipt too, so listeners hear of the reward first. The info
    // is captured by value because this call may return before the answer comes.
    receipts_.Ask(*engine_, user_, "video", [this, info] {
      rewarded.Raise("DefaultRewardedVideo", info);
      closed.Raise(info);
    });
  }

 private:
  VideoAdInfo Info() const { return VideoAdInfo{"house", "DefaultRewardedVideo"}; }

  void ShowOverlay() {
    Engine& e = *engine_;
    Element* root =
        AddOverlay(e, "SimulatedVideoAdvert", Rect{0, 0, 540, 960}, 40, ElementStyle::kOverlay);
    auto* control =
        e.AddComponent(*root, std::make_unique<OverlayControl>("SimulatedVideoOverlay"));
    // Only sets a flag: Pump ends the video later, so the overlay is not destroyed while its own
    // button's handler runs.
    static_cast<OverlayControl*>(control)->Add("Close", [this] { close_asked_ = true; });
    // Opaque: a video covers the app, which does not show through it.
    AddBox(e, root, "SimulatedVideoAdvert_backdrop", Rect{0, 0, 540, 960}, Rgba(0x0B0C12));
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
    // Refs rather than pointers, since a scene change can take these elements away between two
    // steps; Resolve then gives null.
    overlay_ = root->ref();
    progress_ = fill->ref();
    countdown_ = countdown->ref();
    UpdateOverlay();
  }
  void UpdateOverlay() {
    // With 20 seconds of video and 5.5 elapsed, the bar is 0.275 * 460 = 126.5 wide and the text
    // says 15 s, as 14.5 is rounded up. Pump calls this only while time remains, so its countdown
    // does not reach 0.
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
    // Each flag is cleared before its event is raised, so a request that a handler makes in turn
    // is not wiped out afterwards.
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
      // A handler of the two events above may have ended the video, for example through
      // ControlVideo.
      if (!showing_) return;
    }
    // A scene change that took the overlay away ends the showing without reward.
    if (close_asked_ || !Resolve(overlay_)) return End(false);
    // A close request is tested before the time, so it wins over a video that would finish in this
    // step and also works while the app is paused. Pausing only stops the count.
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
  RewardReceipts receipts_;
};

}  // namespace

std::unique_ptr<RewardedVideoSdk> MakeVideoSdk(std::shared_ptr<Shared> shared) {
  return std::make_unique<SimulatedVideoSdk>(std::move(shared));
}

// An empty answer means the command is not one of these two; a failure means it is, but no video
// is showing. Finishing counts as watched however little time has elapsed.
std::optional<Result<void>> ControlVideo(AdvertSdks& sdks, std::string_view command) {
  if (command == "video finish" || command == "video close") {
    auto* video = dynamic_cast<SimulatedVideoSdk*>(sdks.video.get());
    if (!video || !video->showing()) return Fail("no rewarded video is showing");
    video->End(command == "video finish");
    return Ok();
  }
  return std::nullopt;
}

}  // namespace pd::platform::simulated
