// Sign-in click to the first panel with content (the main menu's news panel with
// the period's puzzles, the loading panel gone), with both back ends on loopback
// (the reference web service over HTTPS and its game server) and the client's
// loop paced at 45 frames a second as the window paces it, waiting between
// frames as the window waits (what arrives meanwhile is passed on at once).
// Beside it, in the same run and interleaved with it: the same sign-in form
// posted by libcurl on a connection it has already warmed (the client warms its
// own on the title screen), which is what the click cannot beat (the password
// hash is most of it). A probe program: it prints each run and, at the end, the
// figure's TABLE line.
//
//   signin_bench [runs]        (default 7; the first run of a player is left out:
//                               a first login also resets the puzzle progress)
//   TRACE=1 signin_bench       also prints each frame after the click
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_table.h"
#include "loopback_app.h"
#include "platform/engine.h"
#include "wire/form.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameRate = 45;
constexpr auto kFrame = std::chrono::microseconds(1000000 / kFrameRate);
constexpr const char* kAddress = "127.0.0.171";

// One sign-in through the client as a player does it: the title screen shows for
// a moment (its connection is warmed meanwhile), then the click; timed until the
// first panel with content shows. Seconds and frames, or a negative time when it
// did not get there.
struct SignInRun {
  double seconds = -1;
  int frames = 0;
};

SignInRun SignInThroughTheClient(const pd::bench::LoopbackBackend& backend) {
  auto data_dir = pd::testing::MakeTempDir("signin-bench-client");
  SignInRun run;
  {
    auto engine = pd::bench::MakeClientEngine(backend, data_dir);
    if (!engine->LoadSceneNow("Titlescreen")) return run;
    auto next = Clock::now();
    auto frame = [&] {
      engine->RunIteration();
      next += kFrame;
      engine->WaitForNextFrame(next);
    };
    for (int i = 0; i < kFrameRate / 2; ++i) frame();  // half a second on the title screen
    const auto clicked = Clock::now();
    if (!pd::bench::ClickSignIn(*engine)) return run;
    for (int frames = 1; frames <= 20 * kFrameRate; ++frames) {
      const auto it0 = Clock::now();
      engine->RunIteration();
      if (std::getenv("TRACE")) {
        std::printf("  f%d +%.1f ms (iteration %.2f ms): %s\n", frames,
                    std::chrono::duration<double>(Clock::now() - clicked).count() * 1e3,
                    std::chrono::duration<double>(Clock::now() - it0).count() * 1e3,
                    pd::bench::DescribeProgress(*engine).c_str());
      }
      if (pd::bench::FirstContentShown(*engine)) {
        run.seconds = std::chrono::duration<double>(Clock::now() - clicked).count();
        run.frames = frames;
        break;
      }
      next += kFrame;
      engine->WaitForNextFrame(next);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return run;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The anchor: the same sign-in form posted by libcurl on its own, on a connection
// it opened (and shook hands on) just before with a request of its own, as the
// client's title screen keeps its connection warm. Seconds, or a negative time
// on failure.
double WarmCurlSignIn(const pd::bench::LoopbackBackend& backend) {
  CURL* e = curl_easy_init();
  if (!e) return -1;
  curl_easy_setopt(e, CURLOPT_CAINFO, backend.ca_file().c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const std::string root = backend.base_url() + "/";
  curl_easy_setopt(e, CURLOPT_URL, root.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  const CURLcode warmed = curl_easy_perform(e);
  const std::string url = backend.base_url() + "/rodorEZ_login_nowgg.php";
  const std::string body = pd::wire::EncodeForm({{"email", pd::bench::kBenchEmail},
                                                 {"password", pd::bench::kBenchPassword},
                                                 {"version", pd::platform::Settings{}.app_version},
                                                 {"platform", "Android"}});
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  const auto t0 = Clock::now();
  const CURLcode code = curl_easy_perform(e);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long status = 0, connects = -1;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(e);
  if (warmed != CURLE_OK || code != CURLE_OK || status != 200) return -1;
  if (connects != 0)
    std::fprintf(stderr, "signin_bench: the anchor's post was not on a warm connection\n");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  LoopbackBackend backend(kAddress);
  if (!backend.ok()) {
    std::fprintf(stderr, "signin_bench: the back end did not start: %s\n", backend.error().c_str());
    return 1;
  }
  // The player's first login resets the puzzle progress (a different figure): run
  // it once, unmeasured.
  if (SignInThroughTheClient(backend).seconds < 0) {
    std::fprintf(stderr, "signin_bench: the first sign-in did not reach the first content\n");
    return 1;
  }
  std::vector<double> client, anchor, frames, over;
  for (int i = 0; i < runs; ++i) {
    const double post = WarmCurlSignIn(backend);
    const SignInRun run = SignInThroughTheClient(backend);
    if (post < 0 || run.seconds < 0) {
      std::fprintf(stderr, "signin_bench: run %d failed (post %.3f s, sign-in %.3f s)\n", i, post,
                   run.seconds);
      return 1;
    }
    std::printf("run %d: click to first content %.1f ms in %d frames; warm post %.1f ms\n", i,
                run.seconds * 1e3, run.frames, post * 1e3);
    std::fflush(stdout);
    client.push_back(run.seconds);
    anchor.push_back(post);
    frames.push_back(run.frames);
    // Each run against the post of its own round, in frames of 45 a second.
    over.push_back((run.seconds - post) * kFrameRate);
  }
  const Spread now = SpreadOf(client), post = SpreadOf(anchor), beyond = SpreadOf(over);
  const Spread frame_count = SpreadOf(frames);
  auto ms = [](double s) { return FormatSeconds(s); };
  char value[160], ratio[96], outcome[96];
  std::snprintf(value, sizeof value, "%s, %.0f frames", now.Text(ms).c_str(), frame_count.median);
  std::snprintf(ratio, sizeof ratio, "post + %.1f frames (%.1f–%.1f)", beyond.median, beyond.low,
                beyond.high);
  if (beyond.median <= 3.0) {
    std::snprintf(outcome, sizeof outcome, "met");
  } else {
    std::snprintf(outcome, sizeof outcome, "%.1f frames over", beyond.median - 3.0);
  }
  PrintTableLine(
      "sign-in click -> first panel with content (news puzzles), both back ends on loopback", value,
      "warm libcurl sign-in post " + post.Text(ms), ratio, "≤ the post + 3 frames (66.7 ms)",
      outcome);
  curl_global_cleanup();
  return 0;
}
