// The headless client's memory signed in on the main menu: the reference back end
// on a loopback address, the client signing in with the demo account and waiting
// on the main menu, its peak resident set against `prizedraw --help`'s, both from
// the kernel's count at the end of each run.
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_table.h"
#include "process_probe.h"

namespace {

// In kilobytes, the unit of peak_rss_kb: 30 * 1024 = 30720.
constexpr long kGoalKb = 30 * 1024;
constexpr const char* kAddress = "127.0.0.151";
constexpr const char* kPort = "18551";

// Polls up to 300 times, 100 ms apart, so it gives up after about 30 seconds. The log is read
// afresh from its start on each try.
bool WaitForBackEnd(const std::filesystem::path& dir, pid_t server) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream log(dir / "server.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Both are required: the client is given this certificate file, and the log must report that
    // the server is ready.
    if (std::filesystem::exists(dir / "server" / "tls" / "ca.pem") &&
        text.find("ready") != std::string::npos) {
      return true;
    }
    // Signal 0 delivers nothing and only tests whether the process exists, which ends the wait
    // early once it is gone.
    if (::kill(server, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main() {
  using namespace pd::bench;
  // The process id keeps the folders of simultaneous runs apart.
  auto dir =
      std::filesystem::temp_directory_path() / ("pd-headless-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "server");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the client opens it. The waits for the scene and the loading panel come before the
  // tickets click, which needs the menu in place.
  std::ofstream(dir / "menu.script") << "type LoginField_email demo@prizedraw.test\n"
                                        "type LoginField_password prizedraw-demo\n"
                                        "click eulaconfirm\n"
                                        "click LoginButton\n"
                                        "wait-until scene Main timeout 30\n"
                                        "wait-until Canvas_loading hidden timeout 30\n"
                                        "click Button_Tickets\n"
                                        "wait 5 frames\n"
                                        "wait-real 1 s\n";
  pid_t server = pd::testing::StartProgram(
      {PRIZEDRAW_DEVSERVER, "--data", (dir / "server").string(), "--seed-demo", "--web-address",
       kAddress, "--web-port", kPort, "--game-address", kAddress, "--operator-port", "0"},
      dir / "server.log");
  if (server <= 0 || !WaitForBackEnd(dir, server)) {
    std::fprintf(stderr, "headless_memory_probe: the back end did not start (see %s)\n",
                 (dir / "server.log").c_str());
    // The folder is kept on failure, because the message points to the log in it.
    if (server > 0) ::kill(server, SIGKILL);
    return 1;
  }
  using pd::testing::ProgramRun;
  using pd::testing::RunProgram;
  // The baseline: the same program doing next to nothing, so the ratio shows what the signed-in
  // menu adds.
  ProgramRun help =
      RunProgram(PRIZEDRAW_PROGRAM, {"--help"}, dir / "help.log", std::chrono::seconds(30));
  // The 90 second limit leaves room for both 30 second waits in the script and the final second of
  // idling.
  ProgramRun menu = RunProgram(
      PRIZEDRAW_PROGRAM,
      {"--headless", "--script", (dir / "menu.script").string(), "--data-dir",
       (dir / "client").string(), "--web-url", std::string("https://") + kAddress + ":" + kPort,
       "--ca-file", (dir / "server" / "tls" / "ca.pem").string(), "--game-server", kAddress},
      dir / "client.log", std::chrono::seconds(90),
      {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  ::kill(server, SIGTERM);
  // The server is stopped before the results are judged, so it is not left running when the client
  // has failed.
  pd::testing::FinishProgram(server, dir / "server.log", std::chrono::seconds(10));
  std::printf(
      "prizedraw --help: %s peak\nheadless, signed in on the main menu: %s peak (script exit %d)\n",
      FormatMb(help.peak_rss_kb).c_str(), FormatMb(menu.peak_rss_kb).c_str(), menu.exit_code);
  // A failed script may never have reached the menu, so its peak gets no table line.
  if (menu.exit_code != 0 || help.exit_code != 0) {
    std::fprintf(stderr, "headless_memory_probe: the client run failed (see %s)\n",
                 (dir / "client.log").c_str());
    return 1;
  }
  std::filesystem::remove_all(dir);
  // A peak of 31744 kB is 1024 kB above the goal, and that excess is what the last column shows;
  // exactly 30720 still counts as met.
  PrintTableLine(
      "headless RSS, signed in on the main menu", FormatMb(menu.peak_rss_kb),
      "prizedraw --help " + FormatMb(help.peak_rss_kb),
      FormatRatio(static_cast<double>(menu.peak_rss_kb) / static_cast<double>(help.peak_rss_kb)),
      "≤ 30 MB",
      menu.peak_rss_kb <= kGoalKb ? "met" : "+" + FormatMb(menu.peak_rss_kb - kGoalKb) + " over");
  return 0;
}
