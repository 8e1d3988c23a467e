// The reference back end under chat load: 200 players sign in over HTTPS, bind on
// the game server and chat for PD_LOAD_SECONDS (default 30) seconds. Reports
// messages per second, latency quantiles, and lost and duplicated deliveries.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "load/load_driver.h"

namespace {

void BM_DevserverChatLoad(benchmark::State& state) {
  pd::load::LoadOptions o;
  o.address = "127.0.0.87";
  o.players = static_cast<int>(state.range(0));
  const char* seconds = std::getenv("PD_LOAD_SECONDS");
  o.duration = std::chrono::milliseconds((seconds ? std::atoi(seconds) : 30) * 1000);
  pd::load::LoadReport r;
  for (auto _ : state) {
    r = pd::load::RunChatLoad(o);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      return;
    }
  }
  state.counters["players"] = r.players_bound;
  state.counters["sent"] = static_cast<double>(r.sent);
  state.counters["sent_per_s"] = r.sent_per_s;
  state.counters["delivered_per_s"] = r.delivered_per_s;
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  state.counters["max_ms"] = r.max_ms;
  state.counters["lost"] = static_cast<double>(r.lost);
  state.counters["duplicated"] = static_cast<double>(r.duplicated);
  state.counters["signin_s"] = r.signin_seconds;
  state.counters["bind_s"] = r.connect_seconds;
}
BENCHMARK(BM_DevserverChatLoad)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
