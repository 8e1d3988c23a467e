// What keeping an award and its confirmation cost: the award store hands each of
// its two atomic writes (the award kept, then confirmed) to its writer thread, so
// the main thread pays a copy of the awards; the award's report waits for the
// write to reach the disk, the frame does not. Measured with `range(0)` awards
// held already (999: one short of the bound), against one fsync'd atomic write
// of a file of the same size made on the calling thread (the anchor).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ads/award_store.h"
#include "bench_table.h"
#include "platform/file_util.h"
#include "support/harness.h"

namespace {

using pd::ads::Award;
using pd::ads::AwardState;
using pd::ads::AwardStore;

pd::ads::Award MakeAward(int64_t n, pd::platform::UtcTime at) {
  Award a;
  a.id = "b" + std::to_string(n);
  a.player = "42";
  a.source = "audiomob";
  a.at = at;
  return a;
}

const pd::platform::UtcTime kNow = pd::testing::MakeUtc(2026, 12, 22, 10, 0, 0);

struct Store {
  explicit Store(int64_t held) {
    for (; n < held; ++n) (void)store.Add(MakeAward(n, kNow), kNow);
    store.Flush();
  }
  ~Store() {
    store.Flush();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir = pd::testing::MakeTempDir("award-bench");
  AwardStore store{dir / "award_outbox.json"};
  int64_t n = 0;
};

// The main thread's part: both hand-overs. The writes of one award finish before
// the next is timed, as awards come seconds apart.
void BM_KeptAndConfirmedMainThread(benchmark::State& state) {
  Store s(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.Add(MakeAward(s.n, kNow), kNow));
    benchmark::DoNotOptimize(
        s.store.Settle("b" + std::to_string(s.n), AwardState::kConfirmed, kNow));
    ++s.n;
    state.PauseTiming();
    s.store.Flush();
    state.ResumeTiming();
  }
}

// Until both writes are on disk: what the award's report waits for.
void BM_KeptAndConfirmedOnDisk(benchmark::State& state) {
  Store s(state.range(0));
  for (auto _ : state) {
    AwardStore::Adding added = s.store.Add(MakeAward(s.n, kNow), kNow);
    s.store.Flush();
    benchmark::DoNotOptimize(s.store.KeptState(added.write));
    s.store.Settle("b" + std::to_string(s.n), AwardState::kConfirmed, kNow);
    s.store.Flush();
    ++s.n;
  }
}

// The anchor: one atomic, fsync'd write of a file as large as the store's.
void BM_OneFsyncedWrite(benchmark::State& state) {
  Store s(state.range(0));
  const std::string text = pd::testing::ReadFileText(s.store.file());
  const auto file = s.dir / "same_size.json";
  for (auto _ : state) {
    auto written = pd::platform::WriteFileAtomically(file, text);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
}

// A fixed count: each iteration waits, untimed, for its two writes.
BENCHMARK(BM_KeptAndConfirmedMainThread)
    ->Arg(0)
    ->Arg(100)
    ->Arg(999)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptAndConfirmedOnDisk)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneFsyncedWrite)->Arg(0)->Arg(100)->Arg(999)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  pd::bench::RecordingReporter reporter;
  if (!pd::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double main_thread = reporter.MedianNs("BM_KeptAndConfirmedMainThread/100");
  const double on_disk = reporter.MedianNs("BM_KeptAndConfirmedOnDisk/100");
  const double anchor = reporter.MedianNs("BM_OneFsyncedWrite/100");
  if (main_thread > 0 && anchor > 0) {
    using pd::bench::FormatNs;
    pd::bench::PrintTableLine(
        "award kept + confirmed (two atomic writes), main thread, 100 awards held",
        FormatNs(main_thread), "one fsync'd write of the same size " + FormatNs(anchor),
        pd::bench::FormatRatio(main_thread / anchor),
        "off the frame: < 1× the write (writes " + FormatNs(on_disk) +
            " on the writer thread, which the report waits for)",
        pd::bench::VerdictAtMost(main_thread, anchor));
  }
  return 0;
}
