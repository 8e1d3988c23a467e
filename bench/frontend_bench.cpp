// The front end's frame cost on the main menu: one frame drawn by the offscreen
// software renderer (what screenshots use), and one headless loop iteration.
#include <benchmark/benchmark.h>

#include "app/offscreen.h"
#include "platform/engine.h"
#include "support/harness.h"

namespace {

// The main menu as a signed-in player reaches it: the title scene first (for the
// shared state that survives), then "Main" with the tickets panel shown.
std::unique_ptr<pd::testing::Harness> MainMenu() {
  auto h = std::make_unique<pd::testing::Harness>();
  // Nothing listens here: the menu falls back to the (fake) web service at once.
  h->engine().mutable_settings().game_server_address = "127.0.0.149";
  h->engine().LoadSceneNow("Titlescreen");
  h->RunFrames(3);
  h->engine().LoadSceneNow("Main");
  h->RunFrames(30);
  if (pd::Element* tickets = h->engine().Find("Button_Tickets")) h->engine().Click(tickets);
  h->RunFrames(3);
  return h;
}

void BM_RenderMainMenuFrame(benchmark::State& state) {
  auto h = MainMenu();
  pd::app::OffscreenRenderer offscreen;
  if (!offscreen.ok()) {
    state.SkipWithError(offscreen.error().c_str());
    return;
  }
  // The first frame builds the font texture: a one-off cost, not a frame's.
  offscreen.Render(h->engine(), 0);
  double t = 0;
  for (auto _ : state) {
    offscreen.Render(h->engine(), t);
    t += 1.0 / 60.0;
  }
}
BENCHMARK(BM_RenderMainMenuFrame)->Unit(benchmark::kMillisecond);

void BM_HeadlessLoopIteration(benchmark::State& state) {
  auto h = MainMenu();
  for (auto _ : state) h->RunFrame(1.0 / 60.0);
}
BENCHMARK(BM_HeadlessLoopIteration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
