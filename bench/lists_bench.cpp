// The long lists of the main menu against one frame at 45 fps (22.2 ms), on the
// real Main scene:
//   - the ticket leaderboard built from 1,000 and 10,000 records, as the poll
//     builds it (records read, the recyclable view filling a screenful of rows);
//   - for comparison, 1,000 and 10,000 rows instantiated one per record, which is
//     what building every row would cost (the reason the leaderboard does not);
//   - the chat feed rebuilt from 200 messages, with the loop iteration that
//     removes the rows it replaced.
// Debian's libbenchmark is a debug build: read the figures as ratios to the frame.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "menu_scene.h"
#include "platform/scene_edit.h"

namespace {

using pd::session::Data;

// The scene's areas that are not built yet say so at every load: errors only.
const bool kQuietLog = [] {
  spdlog::set_level(spdlog::level::err);
  return true;
}();

// The scene with the player named, so that one leaderboard row is the own one.
struct ListsScene : pd::bench::MenuScene {
  ListsScene() { Data::Instance().player.DisplayName = "Player42"; }
};

std::vector<std::string> LeaderRecords(int n) {
  std::vector<std::string> records;
  records.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    records.push_back(std::to_string(n - i) + "#Player" + std::to_string(i + 1));
  return records;
}

void Label(benchmark::State& state) {
  state.SetLabel("ms; one frame at 45 fps = 22.2 ms");
}

void BM_LeaderboardBuild(benchmark::State& state) {
  ListsScene scene;
  std::vector<std::string> records = LeaderRecords(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    scene.library->ticketBoard = records;
    scene.menu->leaderboardArrive();
    state.PauseTiming();
    scene.harness.RunFrame();  // the replaced rows go
    state.ResumeTiming();
  }
  Label(state);
}
BENCHMARK(BM_LeaderboardBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LeaderboardEveryRowInstantiated(benchmark::State& state) {
  ListsScene scene;
  pd::platform::Engine& engine = scene.harness.engine();
  pd::platform::Element* list = engine.CreateElement("BenchList");
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    pd::platform::ClearList(engine, *list);
    for (int i = 0; i < n; ++i) {
      pd::platform::Element* row = pd::platform::AddRow(engine, *list, "Prefabs/TicketLeaders");
      std::vector<pd::platform::TextFacet*> texts = pd::platform::RowTexts(*row, 3);
      texts[0]->text = std::to_string(i + 1);
      texts[1]->text = "Player";
      texts[2]->text = "1";
    }
    state.PauseTiming();
    scene.harness.RunFrame();
    state.ResumeTiming();
  }
  Label(state);
}
BENCHMARK(BM_LeaderboardEveryRowInstantiated)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChatRebuild(benchmark::State& state) {
  ListsScene scene;
  std::vector<std::string> records;
  for (int i = 0; i < state.range(0); ++i) {
    records.push_back(
        "2026-12-22 10:00#Player" + std::to_string(i % 40) +
        "#A+message+of+a+few+words%2C+long+enough+to+wrap+once+or+twice+in+the+feed#" +
        std::to_string(1000 - i));
  }
  scene.library->chat_messages = records;
  for (auto _ : state) {
    scene.menu->ChatArrive();
    scene.harness.RunFrame();  // the loop iteration that removes the replaced rows
  }
  Label(state);
}
BENCHMARK(BM_ChatRebuild)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
