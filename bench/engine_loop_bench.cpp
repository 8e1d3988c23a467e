// One idle main-loop iteration at the app's 45 frames a second on the real Main
// scene, loaded from assets/ as a signed-in player has it (the reference back
// end on loopback, libcurl's transport, the production game link, the puzzles
// fetched): what the loop costs every frame when nothing happens. Beside it, in
// the same run: the same iteration followed by the window's frame on an idle
// screen (the renderer deciding that nothing changed, so nothing is drawn), a
// drawn frame of the same screen (what an idle frame cost when every frame was
// drawn), and the anchors: a synthetic scene of 300 to 30,000 elements with 20
// components, and those 20 components' callbacks called from a flat list.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/offscreen.h"
#include "bench_table.h"
#include "loopback_app.h"
#include "platform/engine.h"

namespace {

constexpr double kFrame = 1.0 / 45.0;
constexpr int kComponents = 20;
constexpr const char* kAddress = "127.0.0.173";

// ---- The real Main scene ----------------------------------------------------

// Made once for all the benchmarks on it.
pd::bench::SignedInClient& Menu() {
  static pd::bench::SignedInClient menu(kAddress);
  return menu;
}

void BM_MainSceneIdleIteration(benchmark::State& state) {
  pd::bench::SignedInClient& m = Menu();
  if (!m.ready()) {
    state.SkipWithError("the main menu did not load");
    return;
  }
  // Under callgrind (bash scripts/bench.sh counts instructions this way) only
  // the timed loop is counted.
  CALLGRIND_TOGGLE_COLLECT;
  for (auto _ : state) m.Step();
  CALLGRIND_TOGGLE_COLLECT;
  state.counters["iterations"] = static_cast<double>(state.iterations());
}
BENCHMARK(BM_MainSceneIdleIteration);

// The iteration and the window's frame after it, as the desktop host runs them:
// the renderer sees that nothing changed and draws nothing.
void BM_MainSceneIdleFrame(benchmark::State& state) {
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
  double t = 0;
  offscreen.Render(m.engine(), t);  // the first frame builds the font texture
  int64_t drawn = 0;
  for (auto _ : state) {
    m.Step();
    t += kFrame;
    drawn += offscreen.RenderIfChanged(m.engine(), t) ? 1 : 0;
  }
  state.counters["drawn"] =
      benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MainSceneIdleFrame);

// The iteration and a frame drawn whatever changed: what every idle frame cost
// before the window learnt to skip them.
void BM_MainSceneDrawnFrame(benchmark::State& state) {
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
  double t = 0;
  offscreen.Render(m.engine(), t);
  for (auto _ : state) {
    m.Step();
    t += kFrame;
    offscreen.Render(m.engine(), t);
  }
}
BENCHMARK(BM_MainSceneDrawnFrame)->Unit(benchmark::kMicrosecond);

// ---- The synthetic scene and the flat list (anchors) ------------------------

// A component with every per-frame callback, doing nothing of note.
class Idle : public pd::platform::Component {
 public:
  std::string_view type_name() const override { return "Idle"; }
  void FixedUpdate() override { ++fixed_steps; }
  void Update() override { ++frames; }
  long frames = 0;
  long fixed_steps = 0;
};

// Panels of 29 children, some with text, buttons, canvases and audio sources,
// `elements` in all; 20 of them carry a component, spread over the scene.
void BuildScene(pd::platform::Engine& engine, int elements) {
  constexpr int kPerPanel = 29;
  const int panels = elements / (kPerPanel + 1);
  const int every = std::max(1, panels * kPerPanel / kComponents);
  int components = 0;
  int made = 0;
  for (int p = 0; p < panels; ++p) {
    pd::platform::Element* panel = engine.CreateElement("Canvas_Panel" + std::to_string(p));
    panel->canvas.emplace();
    ++made;
    for (int c = 0; c < kPerPanel; ++c) {
      pd::platform::Element* e = engine.CreateElement("Item" + std::to_string(c), panel);
      ++made;
      if (c % 3 == 0) e->text.emplace().text = "text";
      if (c % 7 == 0) e->button.emplace();
      if (p < 2 && c == 5) e->audio.emplace();
      if ((p * kPerPanel + c) % every == 0 && components < kComponents) {
        engine.AddComponent<Idle>(*e);
        ++components;
      }
    }
  }
  while (made < elements || components < kComponents) {
    pd::platform::Element* e = engine.CreateElement("Extra" + std::to_string(made++));
    if (components < kComponents) {
      engine.AddComponent<Idle>(*e);
      ++components;
    }
  }
}

void BM_SyntheticIdleIteration(benchmark::State& state) {
  pd::platform::EngineServices services;
  auto time = std::make_unique<pd::platform::VirtualTimeSource>();
  pd::platform::VirtualTimeSource* clock = time.get();
  services.time = std::move(time);
  pd::platform::Engine engine(std::move(services));
  BuildScene(engine, static_cast<int>(state.range(0)));
  clock->Advance(kFrame);
  engine.RunIteration();  // every Start runs here, outside the measurement

  for (auto _ : state) {
    clock->Advance(kFrame);
    engine.RunIteration();
  }
  state.counters["elements"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SyntheticIdleIteration)->Arg(300)->Arg(3000)->Arg(30000);

// The anchor: the same callbacks, at the same rate, from a plain list.
void BM_FlatListCallbacks(benchmark::State& state) {
  std::vector<std::unique_ptr<pd::platform::Component>> owned;
  std::vector<pd::platform::Component*> list;
  for (int i = 0; i < kComponents; ++i) {
    owned.push_back(std::make_unique<Idle>());
    list.push_back(owned.back().get());
  }
  double now = 0, fixed = 0;
  for (auto _ : state) {
    now += kFrame;
    while (fixed + pd::platform::Clock::kFixedDelta <= now + 1e-9) {
      fixed += pd::platform::Clock::kFixedDelta;
      for (pd::platform::Component* c : list) c->FixedUpdate();
    }
    for (pd::platform::Component* c : list) c->Update();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FlatListCallbacks);

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  RecordingReporter reporter;
  if (!RunBenchmarks(argc, argv, reporter)) return 1;
  const Spread flat = reporter.SpreadNs("BM_FlatListCallbacks");
  const Spread synthetic = reporter.SpreadNs("BM_SyntheticIdleIteration/300");
  const Spread at3k = reporter.SpreadNs("BM_SyntheticIdleIteration/3000");
  const Spread at30k = reporter.SpreadNs("BM_SyntheticIdleIteration/30000");
  const Spread real = reporter.SpreadNs("BM_MainSceneIdleIteration");
  const Spread idle_frame = reporter.SpreadNs("BM_MainSceneIdleFrame");
  const Spread drawn_frame = reporter.SpreadNs("BM_MainSceneDrawnFrame");
  if (real.ok() && synthetic.ok() && flat.ok()) {
    PrintTableLine(
        "idle iteration of the real Main scene (signed in, 45 fps)", real.Text(),
        "synthetic scene " + FormatNs(synthetic.median) + "; flat list " + FormatNs(flat.median),
        FormatRatio(real.median / synthetic.median) + " of the synthetic", "≤ 300 ns",
        VerdictAtMost(real.median, 300));
  }
  if (idle_frame.ok() && drawn_frame.ok()) {
    PrintTableLine(
        "rendered idle frame of the real Main scene (iteration + frame, nothing changed)",
        idle_frame.Text(), "a drawn frame " + FormatNs(drawn_frame.median),
        FormatRatio(idle_frame.median / drawn_frame.median) + " of a drawn frame",
        "(context: no goal)", "-");
  }
  if (flat.ok() && synthetic.ok()) {
    PrintTableLine("idle iteration, synthetic scene of 300 elements, 20 components",
                   synthetic.Text(), "flat list " + FormatNs(flat.median),
                   FormatRatio(synthetic.median / flat.median), "≤ 500 ns",
                   VerdictAtMost(synthetic.median, 500));
  }
  // Growing with components, not elements: ten and a hundred times the elements
  // should cost about the same iteration.
  if (synthetic.ok() && at3k.ok()) {
    PrintTableLine("idle iteration, synthetic scene of 3,000 elements", at3k.Text(),
                   "300 elements " + FormatNs(synthetic.median),
                   FormatRatio(at3k.median / synthetic.median), "≤ 1.5× of 300",
                   VerdictAtMost(at3k.median / synthetic.median, 1.5));
  }
  if (synthetic.ok() && at30k.ok()) {
    PrintTableLine("idle iteration, synthetic scene of 30,000 elements", at30k.Text(),
                   "300 elements " + FormatNs(synthetic.median),
                   FormatRatio(at30k.median / synthetic.median), "≤ 1.5× of 300",
                   VerdictAtMost(at30k.median / synthetic.median, 1.5));
  }
  return 0;
}
