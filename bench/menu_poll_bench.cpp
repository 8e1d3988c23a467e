// The main menu's fixed-step poll on the real Main scene: one step with nothing
// raised, and one with every mailbox flag raised (the data loading again, the
// countdown ticking, the status line written, the title scene requested).
#include <benchmark/benchmark.h>

#include "menu_scene.h"

namespace {

using pd::menu::MainMenu;
using pd::session::Data;
using pd::session::Library;

using pd::bench::MenuScene;

void BM_PollNothingRaised(benchmark::State& state) {
  MenuScene scene;
  for (auto _ : state) scene.menu->FixedUpdate();
  state.SetLabel("ns per poll step");
}
BENCHMARK(BM_PollNothingRaised);

void BM_PollEveryFlagRaised(benchmark::State& state) {
  MenuScene scene;
  Library& lib = *scene.library;
  for (auto _ : state) {
    lib.INACTIVITY_DISCONNECT = true;
    lib.versionMissmatch = true;
    lib.initial_data = true;
    lib.leaderBoardArrived = true;
    lib.ticketBoardArrived = true;
    lib.chat_messages_arrived = true;
    lib.chat_message_arrived = true;
    lib.chat_reported = 5;
    lib.account_delete = true;
    lib.update_received = true;
    lib.debug_text = "Message receivedPLAYER_DATA";
    scene.menu->countdown_prize_time_elapsed = 0;  // a tick is due
    scene.menu->FixedUpdate();
  }
  state.SetLabel("ns per poll step");
}
BENCHMARK(BM_PollEveryFlagRaised);

// The same poll reached through the engine's fixed step, which first collects
// every enabled component of the scene.
void BM_EngineFixedStepNothingRaised(benchmark::State& state) {
  MenuScene scene;
  for (auto _ : state) scene.harness.engine().RunFixedStep();
}
BENCHMARK(BM_EngineFixedStepNothingRaised);

}  // namespace

BENCHMARK_MAIN();
