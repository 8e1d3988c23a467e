// The desktop window, signed in and idle on the main menu, measured from outside
// as whole processes under the same display and renderer: its resident memory
// against a bare SDL window of the same size that only clears (and one that
// draws a blended rectangle and a textured triangle a frame, for context), and
// its processor time against that drawing window. The reference back end runs as
// its own process on a loopback address; the client signs in with the demo
// account through a script run in its window (prizedraw --script). Runs
// alternate (bare, drawing, app, bare, ...) so that a machine whose load drifts
// moves all three alike; the figures are medians with their spread.
//
// Needs a display (bench.sh runs it under xvfb-run).
//   window_probe [rounds]    (default 5)
//   window_probe --bare | --bare-drawing    the anchors themselves, until stopped
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "process_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr long kRssMarginKb = 25 * 1024;
constexpr double kCpuGoal = 1.2;
constexpr const char* kAddress = "127.0.0.152";
constexpr const char* kPort = "18552";

// The desktop host's window and renderer, 45 frames a second, clearing only or
// (`drawing`) also drawing the least that uses the renderer's blending and
// texturing (under Xvfb, Mesa's llvmpipe compiles its shaders for that).
int RunBareWindow(bool drawing) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 540,
                                        960, SDL_WINDOW_SHOWN);
  if (!window) return 1;
  SDL_Renderer* renderer =
      SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) return 1;
  static Uint32 pixels[64 * 64];
  for (Uint32& p : pixels) p = 0x80FFFFFF;
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 64, 64);
  if (!texture || SDL_UpdateTexture(texture, nullptr, pixels, 64 * 4) != 0) return 1;
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) return 0;
    }
    SDL_SetRenderDrawColor(renderer, 0x12, 0x13, 0x1A, 255);
    SDL_RenderClear(renderer);
    if (drawing) {
      SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(renderer, 200, 100, 50, 128);
      SDL_Rect rect{10, 10, 300, 300};
      SDL_RenderFillRect(renderer, &rect);
      SDL_Vertex v[3] = {{{10, 10}, {255, 255, 255, 200}, {0, 0}},
                         {{400, 10}, {255, 0, 255, 200}, {1, 0}},
                         {{10, 400}, {0, 255, 255, 200}, {0, 1}}};
      SDL_RenderGeometry(renderer, texture, v, 3, nullptr, 0);
    }
    SDL_RenderPresent(renderer);
    // Paced as the app paces its frames: 45 a second from each frame's start.
    next += std::chrono::microseconds(1000000 / 45);
    std::this_thread::sleep_until(next);
  }
}

// Processor time (user and system, all threads) of a running process, seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is field 3, utime 14.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Sample {
  long rss_kb = 0;  // the largest resident set seen while sampling
  double cpu = -1;  // share of one core over the sampling time
};

// Samples a running process for `span`: its resident set every 50 ms and its
// processor time at both ends.
Sample SampleProcess(pid_t pid, std::chrono::milliseconds span) {
  Sample s;
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < span) {
    s.rss_kb = std::max(s.rss_kb, pd::bench::CurrentRssKb(pid));
    std::this_thread::sleep_for(50ms);
  }
  const double cpu1 = CpuSeconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (cpu0 >= 0 && cpu1 >= 0 && ::kill(pid, 0) == 0) s.cpu = (cpu1 - cpu0) / wall;
  return s;
}

// Whether `log` shows `text` within `limit` while `pid` runs.
bool WaitForLog(const std::filesystem::path& log, const std::string& text, pid_t pid,
                std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
    if (::kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void Stop(pid_t pid, const std::filesystem::path& log) {
  ::kill(pid, SIGTERM);
  pd::testing::FinishProgram(pid, log, std::chrono::seconds(10));
}

constexpr auto kSettle = 2500ms;
constexpr auto kSpan = 3000ms;

// A bare window, settled, then sampled.
Sample BareWindow(bool drawing, const std::filesystem::path& log) {
  pid_t pid =
      pd::testing::StartProgram({"/proc/self/exe", drawing ? "--bare-drawing" : "--bare"}, log);
  if (pid <= 0) return {};
  std::this_thread::sleep_for(kSettle);
  Sample s = SampleProcess(pid, kSpan);
  Stop(pid, log);
  return s;
}

// The app signed in on the main menu, settled there, then sampled.
Sample AppWindow(const std::filesystem::path& dir, int round) {
  const auto log = dir / ("app" + std::to_string(round) + ".log");
  const auto data = dir / ("client" + std::to_string(round));
  pid_t pid = pd::testing::StartProgram(
      {PRIZEDRAW_PROGRAM, "--script", (dir / "menu.script").string(), "--data-dir", data.string(),
       "--web-url", std::string("https://") + kAddress + ":" + kPort, "--ca-file",
       (dir / "server" / "tls" / "ca.pem").string(), "--game-server", kAddress},
      log, {"SDL_AUDIODRIVER=dummy"});
  if (pid <= 0) return {};
  if (!WaitForLog(log, "script passed", pid, std::chrono::seconds(60))) {
    std::fprintf(stderr, "window_probe: the app did not reach the main menu (see %s)\n",
                 log.c_str());
    Stop(pid, log);
    return {};
  }
  std::this_thread::sleep_for(kSettle);
  Sample s = SampleProcess(pid, kSpan);
  Stop(pid, log);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return s;
}

bool WaitForBackEnd(const std::filesystem::path& dir, pid_t server) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream log(dir / "server.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (std::filesystem::exists(dir / "server" / "tls" / "ca.pem") &&
        text.find("ready") != std::string::npos) {
      return true;
    }
    if (::kill(server, 0) != 0) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string Mb(double kb) {
  return pd::bench::FormatMb(static_cast<long>(kb));
}

std::string Percent(double share) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", share * 100);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  if (argc > 1 && std::string(argv[1]) == "--bare") return RunBareWindow(false);
  if (argc > 1 && std::string(argv[1]) == "--bare-drawing") return RunBareWindow(true);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_probe: no display (run it under xvfb-run -a)\n");
    return 2;
  }
  auto dir =
      std::filesystem::temp_directory_path() / ("pd-window-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "server");
  std::ofstream(dir / "menu.script") << "type LoginField_email demo@prizedraw.test\n"
                                        "type LoginField_password prizedraw-demo\n"
                                        "click eulaconfirm\n"
                                        "click LoginButton\n"
                                        "wait-until scene Main timeout 30\n"
                                        "wait-until Canvas_loading hidden timeout 30\n"
                                        "wait-until Canvas_News shown timeout 30\n";
  pid_t server = pd::testing::StartProgram(
      {PRIZEDRAW_DEVSERVER, "--data", (dir / "server").string(), "--seed-demo", "--web-address",
       kAddress, "--web-port", kPort, "--game-address", kAddress},
      dir / "server.log");
  if (server <= 0 || !WaitForBackEnd(dir, server)) {
    std::fprintf(stderr, "window_probe: the back end did not start (see %s)\n",
                 (dir / "server.log").c_str());
    if (server > 0) ::kill(server, SIGKILL);
    return 1;
  }
  std::vector<double> bare_rss, drawing_rss, app_rss, drawing_cpu, app_cpu, cpu_ratio;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    const Sample bare = BareWindow(false, dir / "bare.log");
    const Sample drawing = BareWindow(true, dir / "drawing.log");
    const Sample app = AppWindow(dir, round);
    std::printf(
        "round %d: bare window %s; drawing window %s, %s of a core; app on the main menu %s, %s "
        "of a core\n",
        round, FormatMb(bare.rss_kb).c_str(), FormatMb(drawing.rss_kb).c_str(),
        Percent(drawing.cpu).c_str(), FormatMb(app.rss_kb).c_str(), Percent(app.cpu).c_str());
    std::fflush(stdout);
    if (bare.rss_kb == 0 || drawing.rss_kb == 0 || app.rss_kb == 0 || drawing.cpu <= 0 ||
        app.cpu < 0) {
      failed = true;
      break;
    }
    bare_rss.push_back(static_cast<double>(bare.rss_kb));
    drawing_rss.push_back(static_cast<double>(drawing.rss_kb));
    app_rss.push_back(static_cast<double>(app.rss_kb));
    drawing_cpu.push_back(drawing.cpu);
    app_cpu.push_back(app.cpu);
    cpu_ratio.push_back(app.cpu / drawing.cpu);
  }
  Stop(server, dir / "server.log");
  if (failed) {
    std::fprintf(stderr, "window_probe: a window did not run (logs in %s)\n", dir.c_str());
    return 1;
  }
  std::filesystem::remove_all(dir);

  const Spread bare = SpreadOf(bare_rss), drawing = SpreadOf(drawing_rss), app = SpreadOf(app_rss);
  const Spread dcpu = SpreadOf(drawing_cpu), acpu = SpreadOf(app_cpu), ratio = SpreadOf(cpu_ratio);
  const double bound = bare.median + kRssMarginKb;
  PrintTableLine("windowed RSS, main menu signed in", app.Text(Mb),
                 "bare window that only clears " + Mb(bare.median),
                 "+" + Mb(app.median - bare.median), "≤ the clear-only window + 25 MB",
                 app.median <= bound ? "met" : Mb(app.median - bound) + " over");
  PrintTableLine("windowed RSS, main menu signed in, against a window that draws", Mb(app.median),
                 "bare window that draws " + drawing.Text(Mb),
                 "+" + Mb(app.median - drawing.median), "(context: no goal)", "-");
  PrintTableLine("windowed CPU, idle main menu at 45 fps", acpu.Text(Percent),
                 "bare window that draws " + dcpu.Text(Percent),
                 ratio.Text([](double r) { return FormatRatio(r); }), "≤ 1.2× the bare window",
                 VerdictAtMost(ratio.median, kCpuGoal));
  return 0;
}
