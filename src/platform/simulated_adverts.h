// The desktop build's stand-ins for the four advert SDKs. They serve house
// adverts of this app, answer on the main thread (from an engine iteration
// hook) and show themselves in the scene:
//   - an audio advert (either audio SDK) plays for a few seconds on a card with a
//     progress bar and a short tone on the effects channel (the second audio
//     source of the element "Sounds");
//   - a rewarded video is a full-screen overlay counting down to its reward, with
//     a close button that ends it early without one;
//   - a banner is a house creative drawn into the banner's element.
// Scripts and tests steer them through ControlSimulatedAdverts.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/advert_sdks.h"

namespace pd::platform {

class Engine;

struct SimulatedAdvertOptions {
  double audio_seconds = 6;       // length of an audio advert
  double video_seconds = 15;      // length of a rewarded video
  double video_load_seconds = 2;  // until a (next) video is ready
  const char* tone_clip = "Sounds/AdvertTone";
  // The house adverts' network signs each reward: before an SDK raises a
  // reward it asks the network (kAdvertNetworkPath under the web service's base
  // address, which the reference back end serves) for the receipt, and hands it
  // over with the reward.
  bool reward_receipts = false;
};

inline constexpr const char* kAdvertNetworkPath = "/adnet_receipt.php";

// The four simulated SDKs. They share the offer state a script changes.
AdvertSdks MakeSimulatedAdverts(SimulatedAdvertOptions options = {});

// One command for the simulated SDKs of `engine` (the words after the script's
// verb):
//   "advert finish"         the audio advert that plays ends now, as watched
//   "advert interrupt"      it is cut off before its end (no reward)
//   "advert source a|b|none" which audio SDK has adverts from now on (a at first)
//   "video finish"          the rewarded video that shows runs to its end
//   "video close"           the player closes it early (no reward)
// Fails, saying why, when nothing of the kind is playing, the engine has no
// simulated SDK, or the command is not one of these.
Result<void> ControlSimulatedAdverts(Engine& engine, std::string_view command);

}  // namespace pd::platform
