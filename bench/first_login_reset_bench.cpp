// The first-login reset as the main menu runs it: 243 puzzle keys set to 0 with
// a save after each cell, 81 saves in all, on a store in a real folder. What it
// costs the main thread, against one frame at the app's 45 frames a second and
// against one save of the whole store carried all the way to the disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_table.h"
#include "platform/preferences.h"
#include "sudoku/puzzle_progress.h"
#include "support/harness.h"

namespace {

constexpr double kFrameNs = 1e9 / 45.0;

// A store as a player has it: credentials, volumes and three boards of progress.
struct Store {
  std::filesystem::path dir = pd::testing::MakeTempDir("pd-reset-bench");
  pd::platform::Preferences prefs{dir / "prefs.json"};
  Store() {
    prefs.SetInt("userDataSaved", 1);
    prefs.SetString("savedEmail", "player@example.com");
    prefs.SetInt("eulaconfirm", 1);
    prefs.SetString("savedMusic", "0.4");
    prefs.SetString("savedSound", "0.6");
    prefs.SetInt("notifications", 1);
    for (int i = 0; i < pd::sudoku::kCells; ++i) {
      for (const char* p : {"sudoku_easy", "sudoku_medium", "sudoku_hard"})
        prefs.SetInt(p + std::to_string(i), 5);
    }
    // A store that cannot be written shows in the timed loops below.
    (void)prefs.Save();
    (void)prefs.Flush();
  }
  ~Store() {
    (void)prefs.Flush();
    std::filesystem::remove_all(dir);
  }
};

void BM_FirstLoginResetMainThread(benchmark::State& state) {
  Store store;
  pd::platform::Preferences& prefs = store.prefs;
  for (auto _ : state) {
    pd::sudoku::ClearAllProgress(prefs);
    // The writer's work happens on its own thread; it is finished here, outside
    // the main thread's time, so that every reset starts from the same place.
    state.PauseTiming();
    if (!prefs.Flush()) {
      state.SkipWithError("the store could not be written");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLoginResetMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: one save of the whole store until it is on disk (JSON, temporary
// file, fsync, rename, folder fsync).
void BM_OneWholeSaveToDisk(benchmark::State& state) {
  Store store;
  int v = 0;
  for (auto _ : state) {
    store.prefs.SetInt("sudoku_easy0", ++v % 10);
    (void)store.prefs.Save();  // a failed write shows in the flush
    if (!store.prefs.Flush()) {
      state.SkipWithError("the store could not be written");
      break;
    }
  }
}
BENCHMARK(BM_OneWholeSaveToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  RecordingReporter reporter;
  if (!RunBenchmarks(argc, argv, reporter)) return 1;
  const double reset = reporter.MedianNs("BM_FirstLoginResetMainThread");
  const double save = reporter.MedianNs("BM_OneWholeSaveToDisk");
  if (reset > 0 && save > 0) {
    PrintTableLine("first-login reset (243 keys, 81 saves), main thread", FormatNs(reset),
                   "one frame " + FormatNs(kFrameNs) + "; one whole save to disk " + FormatNs(save),
                   FormatRatio(reset / kFrameNs) + " of a frame", "≤ 5 ms",
                   VerdictAtMost(reset, 5e6));
  }
  return 0;
}
