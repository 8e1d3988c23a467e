// The front end's frame on the main menu as a signed-in player has it (the
// reference back end on loopback, the data and the puzzles in, the loading panel
// gone, the tickets panel shown): one frame drawn by the offscreen software
// renderer (what screenshots use), and the headless loop's iteration at the app's
// 45 frames a second, each against one frame's time at 45 frames a second.
#include <benchmark/benchmark.h>

#include "app/offscreen.h"
#include "bench_table.h"
#include "loopback_app.h"
#include "platform/engine.h"

namespace {

constexpr double kFrame = 1.0 / 45.0;
constexpr const char* kAddress = "127.0.0.174";

// Signed in, then on the tickets panel. Made once for both benchmarks.
pd::bench::SignedInClient& Menu() {
  static pd::bench::SignedInClient menu(kAddress);
  static const bool on_tickets = [] {
    if (!menu.ready()) return false;
    pd::platform::Element* tickets = menu.engine().Find("Button_Tickets");
    if (!tickets || !menu.engine().Click(tickets)) return false;
    for (int i = 0; i < 3; ++i) menu.Step();
    return true;
  }();
  (void)on_tickets;
  return menu;
}

void BM_RenderMainMenuFrame(benchmark::State& state) {
  pd::bench::SignedInClient& m = Menu();
  if (!m.ready()) {
    state.SkipWithError("the main menu did not load");
    return;
  }
  pd::app::OffscreenRenderer offscreen;
  if (!offscreen.ok()) {
    state.SkipWithError(offscreen.error().c_str());
    return;
  }
  // The first frame builds the font texture: a one-off cost, not a frame's.
  offscreen.Render(m.engine(), 0);
  double t = 0;
  for (auto _ : state) {
    offscreen.Render(m.engine(), t);
    t += kFrame;
  }
}
BENCHMARK(BM_RenderMainMenuFrame)->Unit(benchmark::kMillisecond);

void BM_HeadlessLoopIteration(benchmark::State& state) {
  pd::bench::SignedInClient& m = Menu();
  if (!m.ready()) {
    state.SkipWithError("the main menu did not load");
    return;
  }
  for (auto _ : state) m.Step();
}
BENCHMARK(BM_HeadlessLoopIteration)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  RecordingReporter reporter;
  if (!RunBenchmarks(argc, argv, reporter)) return 1;
  const Spread drawn = reporter.SpreadNs("BM_RenderMainMenuFrame");
  const Spread iteration = reporter.SpreadNs("BM_HeadlessLoopIteration");
  const double frame_ns = kFrame * 1e9;
  if (drawn.ok()) {
    PrintTableLine("main menu frame drawn by the software renderer (screenshots), signed in",
                   drawn.Text(), "one frame at 45 fps " + FormatNs(frame_ns),
                   FormatRatio(drawn.median / frame_ns) + " of a frame", "≤ one frame",
                   VerdictAtMost(drawn.median, frame_ns));
  }
  if (iteration.ok()) {
    PrintTableLine("headless loop iteration on the main menu, signed in", iteration.Text(),
                   "one frame at 45 fps " + FormatNs(frame_ns),
                   FormatRatio(iteration.median / frame_ns) + " of a frame", "(context: no goal)",
                   "-");
  }
  return 0;
}
