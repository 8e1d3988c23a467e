// One idle main-loop iteration over a 300-element scene with 20 components: the
// cost the loop adds to every frame before any controller does real work.
#include <benchmark/benchmark.h>

#include "platform/engine.h"

namespace {

// A component with every per-frame callback, doing nothing of note.
class Idle : public pd::Component {
 public:
  std::string_view type_name() const override { return "Idle"; }
  void FixedUpdate() override { ++fixed_steps; }
  void Update() override { ++frames; }
  long frames = 0;
  long fixed_steps = 0;
};

void BM_IdleIteration(benchmark::State& state) {
  pd::EngineServices services;
  auto time = std::make_unique<pd::VirtualTimeSource>();
  pd::VirtualTimeSource* clock = time.get();
  services.time = std::move(time);
  pd::Engine engine(std::move(services));

  // 300 elements: 10 panels of 29 children, some with text, buttons and canvases;
  // 20 of them carry a component.
  constexpr int kPanels = 10;
  constexpr int kPerPanel = 29;
  int components = 0;
  int elements = 0;
  for (int p = 0; p < kPanels; ++p) {
    pd::Element* panel = engine.CreateElement("Canvas_Panel" + std::to_string(p));
    panel->canvas.emplace();
    ++elements;
    for (int c = 0; c < kPerPanel; ++c) {
      pd::Element* e = engine.CreateElement("Item" + std::to_string(c), panel);
      ++elements;
      if (c % 3 == 0) e->text.emplace().text = "text";
      if (c % 7 == 0) e->button.emplace();
      if (c % 15 == 0 && components < 20) {
        engine.AddComponent<Idle>(*e);
        ++components;
      }
    }
  }
  while (components < 20) {
    engine.AddComponent<Idle>(*engine.CreateElement("Extra" + std::to_string(components)));
    ++components;
    ++elements;
  }
  state.counters["elements"] = elements;
  state.counters["components"] = components;
  clock->Advance(1.0 / 60.0);
  engine.RunIteration();  // every Start runs here, outside the measurement

  for (auto _ : state) {
    clock->Advance(1.0 / 60.0);
    engine.RunIteration();
  }
}
BENCHMARK(BM_IdleIteration);

}  // namespace

BENCHMARK_MAIN();
