// One idle main-loop iteration at the app's 45 frames a second, over scenes of
// 300, 3,000 and 30,000 elements that carry the same 20 components: the cost the
// loop adds to every frame before any controller does real work. The anchor is
// the same callbacks (the due fixed steps and one frame) called from a flat list.
#include <benchmark/benchmark.h>

#include "bench_table.h"
#include "platform/engine.h"

namespace {

constexpr double kFrame = 1.0 / 45.0;
constexpr int kComponents = 20;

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

void BM_IdleIteration(benchmark::State& state) {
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
  state.counters["components"] = kComponents;
}
BENCHMARK(BM_IdleIteration)->Arg(300)->Arg(3000)->Arg(30000);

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
  const double flat = reporter.MedianNs("BM_FlatListCallbacks");
  const double at300 = reporter.MedianNs("BM_IdleIteration/300");
  const double at3k = reporter.MedianNs("BM_IdleIteration/3000");
  const double at30k = reporter.MedianNs("BM_IdleIteration/30000");
  if (flat > 0 && at300 > 0) {
    PrintTableLine("idle loop iteration, 300 elements, 20 components, 45 fps", FormatNs(at300),
                   "flat list " + FormatNs(flat), FormatRatio(at300 / flat), "≤ 500 ns",
                   VerdictAtMost(at300, 500));
  }
  // Growing with components, not elements: ten and a hundred times the elements
  // should cost about the same iteration.
  if (at300 > 0 && at3k > 0) {
    PrintTableLine("idle loop iteration, 3,000 elements", FormatNs(at3k),
                   "300 elements " + FormatNs(at300), FormatRatio(at3k / at300), "≤ 1.5× of 300",
                   VerdictAtMost(at3k / at300, 1.5));
  }
  if (at300 > 0 && at30k > 0) {
    PrintTableLine("idle loop iteration, 30,000 elements", FormatNs(at30k),
                   "300 elements " + FormatNs(at300), FormatRatio(at30k / at300), "≤ 1.5× of 300",
                   VerdictAtMost(at30k / at300, 1.5));
  }
  return 0;
}
