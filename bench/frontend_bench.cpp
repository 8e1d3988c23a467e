// The front end's frame cost on the loaded main menu (the data in, the loading
// panel gone, the tickets panel shown): one frame drawn by the offscreen
// software renderer (what screenshots use), and one headless loop iteration at
// the app's 45 frames a second.
#include <benchmark/benchmark.h>

#include "app/offscreen.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/harness.h"

namespace {

constexpr double kFrame = 1.0 / 45.0;

// The player's data as the web service sends it.
constexpr const char* kDataReply =
    "id:42|displayname:Ann|ref_code:1234|audio:3|video:0|tickets:17|first_login:1|easy:1|medium:0|"
    "hard:1|"
    "referrals:5|referral_t:10|prize_money:1250|device_problem:0;";

// The data applied and the loading panel gone.
bool Loaded(pd::testing::Harness& h) {
  pd::platform::Element* loading = h.engine().FindIncludingInactive("Canvas_loading");
  return loading && loading->canvas && !loading->canvas->enabled &&
         pd::session::Data::Instance().player.tickets == 17;
}

// The main menu as a signed-in player reaches it: the title scene first (for the
// shared state that survives), then "Main", loaded from the (fake) web service,
// with the tickets panel shown. nullptr when the menu did not load.
std::unique_ptr<pd::testing::Harness> MainMenu() {
  auto h = std::make_unique<pd::testing::Harness>();
  // Nothing listens here: the menu falls back to the web service at once.
  h->engine().mutable_settings().game_server_address = "127.0.0.149";
  h->engine().LoadSceneNow("Titlescreen");
  h->RunFrames(3, kFrame);
  pd::platform::Element* shared = h->engine().Find("Library");
  pd::session::Library* library = shared ? shared->GetComponent<pd::session::Library>() : nullptr;
  if (!library) return nullptr;
  library->strings["email"] = "ann@example.com";  // as a sign-in leaves it
  h->web().Queue(pd::testing::FakeReply::Body(kDataReply));
  h->engine().LoadSceneNow("Main");
  if (!h->RunUntil([&] { return Loaded(*h); }, 120, kFrame)) return nullptr;
  if (pd::platform::Element* tickets = h->engine().Find("Button_Tickets"))
    h->engine().Click(tickets);
  h->RunFrames(3, kFrame);
  return h;
}

void BM_RenderMainMenuFrame(benchmark::State& state) {
  auto h = MainMenu();
  if (!h) {
    state.SkipWithError("the main menu did not load");
    return;
  }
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
    t += kFrame;
  }
}
BENCHMARK(BM_RenderMainMenuFrame)->Unit(benchmark::kMillisecond);

void BM_HeadlessLoopIteration(benchmark::State& state) {
  auto h = MainMenu();
  if (!h) {
    state.SkipWithError("the main menu did not load");
    return;
  }
  for (auto _ : state) h->RunFrame(kFrame);
}
BENCHMARK(BM_HeadlessLoopIteration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
