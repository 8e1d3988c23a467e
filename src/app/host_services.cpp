#include "app/host_services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "app/sdl_audio_output.h"
#include "platform/log.h"
#include "platform/simulated_adverts.h"

namespace pd::app {

uint64_t CountingTransport::Post(platform::WebRequest request, Callback done) {
  ++posts_;
  spdlog::info("web post {} to {}", posts_, request.url);
  return inner_->Post(std::move(request), std::move(done));
}

ShiftedSystemTimeSource::ShiftedSystemTimeSource(platform::UtcTime start)
    : shift_(start - system_.utc_now()) {}

platform::UtcTime ShiftedSystemTimeSource::utc_now() {
  return system_.utc_now() + shift_;
}

Result<HostServices> BuildHostServices(const Options& options, HostKind kind) {
  HostServices host;
  std::error_code ec;
  if (options.data_dir) {
    host.data_dir = *options.data_dir;
  } else if (kind == HostKind::kHeadless) {
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "prizedraw-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      return Fail("cannot make a temporary data folder: " + std::string(std::strerror(errno)));
    }
    host.data_dir = pattern;
    host.data_dir_is_temporary = true;
  } else {
    host.data_dir = platform::DefaultDataDir();
  }
  // Made 0700; the app's own default folder is narrowed if an earlier build left it open.
  if (auto made = platform::PrepareDataFolder(host.data_dir,
                                              !options.data_dir && kind == HostKind::kWindow);
      !made) {
    return Fail("cannot make the data folder " + host.data_dir.string() + ": " +
                made.error().message);
  }
  // The window's log goes to the user's state folder; a run given a data folder,
  // or a headless run's temporary one, keeps its log with its data.
  platform::InitLogging(!options.data_dir && kind == HostKind::kWindow ? platform::DefaultLogDir()
                                                                       : host.data_dir);
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::info);

  platform::EngineServices& s = host.services;
  s.settings.data_dir = host.data_dir;
  if (options.web_url) s.settings.web_base_url = *options.web_url;
  if (options.game_server) s.settings.game_server_address = *options.game_server;
  if (options.ca_file) s.settings.ca_file = *options.ca_file;
  if (options.assets_dir) s.settings.assets_dir = *options.assets_dir;
  spdlog::info("assets from {}", s.settings.assets_dir.string());

  if (kind == HostKind::kHeadless && !options.real_clock) {
    platform::SystemTimeSource system;
    platform::UtcTime start = options.start_utc ? *options.start_utc : system.utc_now();
    auto t =
        std::make_unique<platform::VirtualTimeSource>(start, system.local_offset_seconds(start));
    host.virtual_time = t.get();
    s.time = std::move(t);
  } else if (options.start_utc) {
    s.time = std::make_unique<ShiftedSystemTimeSource>(*options.start_utc);
  } else {
    s.time = std::make_unique<platform::SystemTimeSource>();
  }

  platform::CurlTransportOptions web_options;
  web_options.ca_file = s.settings.ca_file;
  web_options.stall_s = s.settings.web_stall_s;
  web_options.deadline_s = s.settings.web_deadline_s;
  web_options.max_reply_bytes = static_cast<size_t>(s.settings.web_max_reply_bytes);
  auto web =
      std::make_unique<CountingTransport>(platform::MakeCurlTransport(std::move(web_options)));
  host.web = web.get();
  s.web = std::move(web);
  s.secure =
      std::make_unique<platform::SecureStore>(host.data_dir, platform::MakeSecretServiceKeyRing());
  // The preferences, the reminders and the award outbox are sealed under a key
  // derived from the secure store's, so that a file changed outside the app is
  // set aside instead of believed.
  if (auto seal = s.secure->MakeFileSeal(); seal.ok()) {
    s.file_seal = std::move(seal).value();
  } else {
    spdlog::warn("the data folder's files are written unsealed: {}", seal.error().message);
  }
  s.prefs = std::make_unique<platform::Preferences>(host.data_dir / "prefs.json", s.file_seal);
  // The window plays through SDL2's audio device (silent by itself when no device opens);
  // headless runs stay silent (the engine's default output).
  if (kind == HostKind::kWindow) s.audio = std::make_unique<SdlAudioOutput>(s.settings.assets_dir);
  s.links = platform::MakeSystemLinkOpener();
  s.reachability =
      platform::MakeSystemReachability(platform::IsLoopbackUrl(s.settings.web_base_url));
  s.device = platform::MakeInstallDeviceIdentity(host.data_dir);
  // House adverts of this app, played by the simulated SDKs (no vendor SDK runs
  // on the desktop).
  s.adverts = platform::MakeSimulatedAdverts({.reward_receipts = true});
  // Reminders are kept in the data folder, so that they outlive a run as a
  // phone's scheduler keeps them; they are shown only while the app runs.
  auto notifications = std::make_unique<platform::DesktopNotificationScheduler>(
      host.data_dir / "notifications.json", s.file_seal);
  host.notifications = notifications.get();
  s.notifications = std::move(notifications);
  s.push = platform::MakeSimulatedPushService();
  return host;
}

}  // namespace pd::app
