// What keeping an award costs before it is reported: one atomic, flushed write
// of the award file (temporary file, fsync, rename, folder fsync) per award and
// per confirmation, with `range(0)` awards pending already (999: one short of the bound). Reported
// as measured; the award of an advert waits for it on the main thread.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ads/award_store.h"
#include "support/harness.h"

namespace {

pd::ads::Award MakeAward(int64_t n, pd::platform::UtcTime at) {
  pd::ads::Award a;
  a.id = "b" + std::to_string(n);
  a.player = "42";
  a.source = "audiomob";
  a.at = at;
  return a;
}

void BM_AwardKeptAndConfirmed(benchmark::State& state) {
  auto dir = pd::testing::MakeTempDir("award-bench");
  pd::ads::AwardStore store(dir / "award_outbox.json");
  pd::platform::UtcTime now = pd::testing::MakeUtc(2026, 12, 22, 10, 0, 0);
  int64_t n = 0;
  for (; n < state.range(0); ++n) (void)store.Add(MakeAward(n, now), now);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.Add(MakeAward(n, now), now));
    benchmark::DoNotOptimize(
        store.Settle("b" + std::to_string(n), pd::ads::AwardState::kConfirmed, now));
    ++n;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AwardKeptAndConfirmed)->Arg(0)->Arg(100)->Arg(999)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
