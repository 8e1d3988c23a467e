// Sign-in click to main menu loaded, with both back ends on loopback (the
// reference web service over HTTPS and its game server), the client's loop paced
// at 45 frames a second as the window paces it; beside it, in the same run, a
// plain libcurl sign-in post to the same server, which is what the click cannot
// beat (the password hash is most of it). A probe program: it prints each run
// and, at the end, the figure's TABLE line.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devserver/doors/game_server.h"
#include "devserver/doors/tls_certs.h"
#include "devserver/doors/web.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sqlite_store.h"
#include "platform/engine.h"
#include "session/data.h"
#include "support/harness.h"
#include "transport_table.h"
#include "wire/form.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ds = pd::devserver;

constexpr int kFrameRate = 45;
constexpr const char* kAddress = "127.0.0.171";
constexpr const char* kEmail = "bench@example.test";
constexpr const char* kPassword = "bench-pass-1";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Backend {
  std::filesystem::path dir = pd::testing::MakeTempDir("signin-bench");
  std::unique_ptr<ds::sqlite::SqliteStore> db;
  ds::service::SettingsStore settings;
  std::unique_ptr<ds::service::Service> service;
  std::unique_ptr<ds::doors::GameServer> game;
  std::unique_ptr<ds::doors::WebService> web;
  std::filesystem::path ca_file;
  std::string error;

  Backend() {
    ds::store::StoreOptions o;
    o.file = dir / "bench.sqlite";  // the password hash at its production cost
    auto opened = ds::sqlite::SqliteStore::Open(o);
    if (!opened) {
      error = opened.error().message;
      return;
    }
    db = std::move(opened).value();
    // One player signs in over and over here: the sign-in throttles are opened
    // wide, so that every run is a real sign-in, not a refusal.
    ds::service::AbuseLimits limits;
    limits.signin_per_email.attempts = 1000;
    limits.signin_per_address.attempts = 1000;
    service = std::make_unique<ds::service::Service>(*db, settings, limits);
    ds::doors::GameServerOptions g;
    g.address = kAddress;
    game = std::make_unique<ds::doors::GameServer>(*service, g);
    if (auto started = game->Start(); !started) {
      error = started.error().message;
      return;
    }
    ds::doors::TlsCertOptions cert;
    cert.ip_addresses = {kAddress};
    auto tls = ds::doors::MakeCaAndServerCert(dir / "tls", cert);
    if (!tls) {
      error = tls.error().message;
      return;
    }
    ca_file = tls->ca_cert;
    web = std::make_unique<ds::doors::WebService>(*service);
    ds::doors::WebOptions w;
    w.address = kAddress;
    w.port = 0;
    w.cert_file = tls->server_cert.string();
    w.key_file = tls->server_key.string();
    if (auto started = web->Start(w); !started) {
      error = started.error().message;
      web.reset();
      return;
    }
    if (db->Register("Bench", kPassword, kEmail, "") != ds::store::RegisterOutcome::kOk)
      error = "cannot register";
  }
  ~Backend() {
    if (web) web->Stop();
    if (game) game->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string base_url() const {
    return "https://" + std::string(kAddress) + ":" + std::to_string(web->port());
  }
};

// One sign-in through the client as a player does it: the title screen shows for
// a moment (its connection is warmed meanwhile), then the click; timed until the
// main menu has its data and the loading panel is gone. Seconds and frames, or a
// negative time when it did not get there.
struct SignInRun {
  double seconds = -1;
  int frames = 0;
};

SignInRun SignInThroughTheClient(const Backend& backend) {
  pd::session::Data::ResetForTest();
  auto data_dir = pd::testing::MakeTempDir("signin-bench-client");
  SignInRun run;
  {
    pd::platform::EngineServices s;
    s.settings.web_base_url = backend.base_url();
    s.settings.game_server_address = kAddress;
    s.settings.data_dir = data_dir;
    s.time = std::make_unique<pd::platform::SystemTimeSource>();
    s.web = pd::platform::MakeCurlTransport(
        pd::platform::CurlTransportOptions{backend.ca_file.string()});
    s.prefs = std::make_unique<pd::platform::Preferences>(data_dir / "prefs.json");
    s.secure = std::make_unique<pd::platform::SecureStore>(data_dir);
    pd::platform::Engine engine(std::move(s));
    if (!engine.LoadSceneNow("Titlescreen")) return run;
    auto next = Clock::now();
    auto frame = [&] {
      engine.RunIteration();
      next += std::chrono::microseconds(1000000 / kFrameRate);
      std::this_thread::sleep_until(next);
    };
    for (int i = 0; i < kFrameRate / 2; ++i) frame();  // half a second on the title screen
    pd::platform::Element* email = engine.Find("LoginField_email");
    pd::platform::Element* password = engine.Find("LoginField_password");
    pd::platform::Element* terms = engine.Find("eulaconfirm");
    if (!email || !password || !terms) return run;
    email->input->text = kEmail;
    password->input->text = kPassword;
    terms->toggle->on = true;
    const auto clicked = Clock::now();
    if (!engine.Click(engine.Find("LoginButton"))) return run;
    for (int frames = 1; frames <= 20 * kFrameRate; ++frames) {
      auto it0 = Clock::now();
      engine.RunIteration();
      if (std::getenv("TRACE")) {
        pd::platform::Element* et = engine.Find("error_text");
        std::printf("  f%d +%.1f ms (iter %.2f ms) %s [%s] in_flight=%zu\n", frames,
                    std::chrono::duration<double>(Clock::now() - clicked).count() * 1e3,
                    std::chrono::duration<double>(Clock::now() - it0).count() * 1e3,
                    engine.active_scene().c_str(), et && et->text ? et->text->text.c_str() : "",
                    engine.web().transport().in_flight());
      }
      pd::platform::Element* loading = engine.Find("Canvas_loading");
      if (engine.active_scene() == "Main" && loading && loading->canvas &&
          !loading->canvas->enabled) {
        run.seconds = std::chrono::duration<double>(Clock::now() - clicked).count();
        run.frames = frames;
        break;
      }
      next += std::chrono::microseconds(1000000 / kFrameRate);
      std::this_thread::sleep_until(next);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return run;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The anchor: the same sign-in form posted by libcurl on its own, on a new
// connection, with nothing else to do. Seconds, or a negative time on failure.
double PlainCurlSignIn(const Backend& backend) {
  CURL* e = curl_easy_init();
  if (!e) return -1;
  const std::string url = backend.base_url() + "/rodorEZ_login_nowgg.php";
  const std::string body = pd::wire::EncodeForm({{"email", kEmail},
                                                 {"password", kPassword},
                                                 {"version", pd::platform::Settings{}.app_version},
                                                 {"platform", "Android"}});
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, backend.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const auto t0 = Clock::now();
  const CURLcode code = curl_easy_perform(e);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  return code == CURLE_OK && status == 200 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Backend backend;
  if (!backend.error.empty() || !backend.web) {
    std::fprintf(stderr, "signin_bench: the back end did not start: %s\n", backend.error.c_str());
    return 1;
  }
  // The player's first login resets the puzzle progress (a different figure): run
  // it once, unmeasured.
  if (SignInThroughTheClient(backend).seconds < 0) {
    std::fprintf(stderr, "signin_bench: the first sign-in did not reach the main menu\n");
    return 1;
  }
  std::vector<double> client, anchor, frames;
  for (int i = 0; i < runs; ++i) {
    const double post = PlainCurlSignIn(backend);
    const SignInRun run = SignInThroughTheClient(backend);
    if (post < 0 || run.seconds < 0) {
      std::fprintf(stderr, "signin_bench: run %d failed (post %.3f s, sign-in %.3f s)\n", i, post,
                   run.seconds);
      return 1;
    }
    std::printf("run %d: click to menu %.1f ms in %d frames; plain post %.1f ms\n", i,
                run.seconds * 1e3, run.frames, post * 1e3);
    client.push_back(run.seconds);
    anchor.push_back(post);
    frames.push_back(run.frames);
  }
  const double now = Median(client);
  const double post = Median(anchor);
  const double allowance = 3.0 / kFrameRate;
  char value[96], anchor_text[96], ratio[64], outcome[96];
  std::snprintf(value, sizeof value, "%s, %.0f frames", pd::bench::FormatSeconds(now).c_str(),
                Median(frames));
  std::snprintf(anchor_text, sizeof anchor_text, "libcurl sign-in post %s",
                pd::bench::FormatSeconds(post).c_str());
  std::snprintf(ratio, sizeof ratio, "%.2f x the post", now / post);
  if (now <= post + allowance) {
    std::snprintf(outcome, sizeof outcome, "met");
  } else {
    std::snprintf(outcome, sizeof outcome, "%.1f ms over", (now - post - allowance) * 1e3);
  }
  pd::bench::PrintTableLine("sign-in click -> main menu loaded, both back ends on loopback", value,
                            anchor_text, ratio, "<= the post + 3 frames (66.7 ms)", outcome);
  curl_global_cleanup();
  return 0;
}
