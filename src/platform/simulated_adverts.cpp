/*
 * Builds the simulated advert SDKs and passes script commands on to them. One Shared goes to both
 * audio SDKs and the video SDK, so they see the same offer state; the banner takes none. A command
 * that neither the audio nor the video handler knows fails.
 */
#include "platform/simulated_adverts.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/engine.h"
#include "platform/simulated_advert_parts.h"

namespace pd::platform {

AdvertSdks MakeSimulatedAdverts(SimulatedAdvertOptions options) {
  auto shared = std::make_shared<simulated::Shared>();
  shared->options = options;
  AdvertSdks sdks;
  sdks.audio_a = simulated::MakeAudioSdkA(shared);
  sdks.audio_b = simulated::MakeAudioSdkB(shared);
  sdks.video = simulated::MakeVideoSdk(shared);
  sdks.banner = simulated::MakeBannerSdk();
  return sdks;
}

Result<void> ControlSimulatedAdverts(Engine& engine, std::string_view command) {
  AdvertSdks& sdks = engine.adverts();
  if (std::optional<Result<void>> done = simulated::ControlAudio(sdks, command)) return *done;
  if (std::optional<Result<void>> done = simulated::ControlVideo(sdks, command)) return *done;
  return Fail(fmt::format("'{}' is not a command of the simulated SDKs", command));
}

}  // namespace pd::platform
