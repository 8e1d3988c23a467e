// prizedraw: the client in a desktop window, or headless under a script.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/desktop_host.h"
#include "app/headless_runner.h"
#include "app/host_services.h"
#include "app/libnotify_notifier.h"
#include "app/options.h"
#include "platform/component.h"
#include "platform/engine.h"
#include "platform/notification_delivery.h"

namespace pd::app {
namespace {

std::optional<std::string> ReadScript(const std::string& path) {
  std::stringstream buf;
  if (path == "-") {
    buf << std::cin.rdbuf();
    return buf.str();
  }
  std::ifstream in(path);
  if (!in) return std::nullopt;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

// The program with its arguments (the program's name left out); returns its exit
// code.
int Main(const std::vector<std::string>& args) {
  auto parsed = ParseOptions(args);
  if (!parsed.options) {
    std::cerr << "prizedraw: " << parsed.error << "\n";
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.version) {
    std::cout << "prizedraw " PRIZEDRAW_VERSION "\n";
    return 0;
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }

  // The script is read and checked before anything starts, so a mistake in it
  // costs no network or window.
  Script script;
  if (options.script) {
    auto text = ReadScript(*options.script);
    if (!text) {
      std::cerr << "prizedraw: cannot read the script " << *options.script << "\n";
      return 2;
    }
    script = ParseScript(*text);
    if (!script.errors.empty()) {
      for (auto& e : script.errors) std::cerr << e.message << "\n";
      return 2;
    }
  }

  auto host =
      BuildHostServices(options, options.headless ? HostKind::kHeadless : HostKind::kWindow);
  if (!host) {
    std::cerr << "prizedraw: " << host.error().message << "\n";
    return 2;
  }
  if (!options.headless) host->services.clipboard = MakeSdlClipboard();
  // Removes a run's temporary data folder after the engine (declared below) is gone.
  struct TemporaryFolder {
    std::filesystem::path path;
    ~TemporaryFolder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } temporary{host->data_dir_is_temporary ? host->data_dir : std::filesystem::path()};
  platform::VirtualTimeSource* virtual_time = host->virtual_time;
  CountingTransport* web = host->web;
  platform::DesktopNotificationScheduler* notifications = host->notifications;
  std::filesystem::path images = host->services.settings.assets_dir / "images";
  platform::Engine engine(std::move(host->services));
  // Reminders that come due while the app runs: the desktop's notifications in
  // the window, toasts inside the app in a headless run (nothing of a scripted
  // run may pop up on a developer's desktop).
  platform::NotificationDelivery delivery(
      engine, *notifications, options.headless ? nullptr : MakeLibnotifyNotifier(images));
  if (!platform::ComponentRegistry::Global().Contains("Titlescreen")) {
    spdlog::warn("the title screen's controller is not registered in this build");
  }
  if (!engine.LoadSceneNow(options.scene)) {
    std::cerr << "prizedraw: cannot load the scene '" << options.scene << "'\n";
    return 2;
  }

  if (options.headless) {
    RunnerHooks hooks;
    hooks.posts = [web] { return web->posts(); };
    hooks.developer_view = options.verbose;
    HeadlessRunner runner(engine, virtual_time, std::cout, hooks);
    RunStatus status = runner.Run(script);
    std::cout << (status == RunStatus::kPassed ? "script passed\n" : "script FAILED\n");
    return static_cast<int>(status);
  }
  DesktopOptions desktop;
  desktop.screenshot_after = options.screenshot_after;
  desktop.screenshot_file = options.screenshot_file;
  desktop.developer_view = options.verbose;
  if (options.script) {
    desktop.script = &script;
    desktop.script_posts = [web] { return web->posts(); };
  }
  return RunDesktop(engine, desktop);
}

}  // namespace pd::app

int main(int argc, char** argv) {
  return pd::app::Main(std::vector<std::string>(argv + 1, argv + argc));
}
