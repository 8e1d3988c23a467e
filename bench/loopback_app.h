// The client as a player has it, for the benchmarks that time the real thing:
// the reference back end in this process on a loopback address (its HTTPS web
// service with a CA of its own, its game server, a SQLite store with the password
// hash at its production cost) and a client engine built as the program builds
// it (libcurl's transport, the production game link, stores in a fresh folder),
// signed in through the title screen and waiting on the main menu.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devserver/doors/game_server.h"
#include "devserver/doors/tls_certs.h"
#include "devserver/doors/web.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sqlite_store.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "support/harness.h"

namespace pd::bench {

inline constexpr const char* kBenchEmail = "bench@example.test";
inline constexpr const char* kBenchPassword = "bench-pass-1";

class LoopbackBackend {
 public:
  // Both doors on `address` (the game server on its fixed port, the web service
  // on a free one). error() says why when it did not start.
  explicit LoopbackBackend(const std::string& address) : address_(address) {
    namespace ds = pd::devserver;
    ds::store::StoreOptions o;
    o.file = dir_ / "bench.sqlite";
    auto opened = ds::sqlite::SqliteStore::Open(o);
    if (!opened) {
      error_ = opened.error().message;
      return;
    }
    db_ = std::move(opened).value();
    // One player signs in over and over: the sign-in throttles are opened wide,
    // so that every run is a real sign-in, not a refusal.
    ds::service::AbuseLimits limits;
    limits.signin_per_email.attempts = 100000;
    limits.signin_per_address.attempts = 100000;
    limits.signin_per_address_email.attempts = 100000;
    service_ = std::make_unique<ds::service::Service>(*db_, settings_, limits);
    ds::doors::GameServerOptions g;
    g.address = address;
    g.threads = 1;
    game_ = std::make_unique<ds::doors::GameServer>(*service_, g);
    if (auto started = game_->Start(); !started) {
      error_ = started.error().message;
      game_.reset();
      return;
    }
    ds::doors::TlsCertOptions cert;
    cert.ip_addresses = {address};
    auto tls = ds::doors::MakeCaAndServerCert(dir_ / "tls", cert);
    if (!tls) {
      error_ = tls.error().message;
      return;
    }
    ca_file_ = tls->ca_cert;
    web_ = std::make_unique<ds::doors::WebService>(*service_);
    ds::doors::WebOptions w;
    w.address = address;
    w.port = 0;
    w.cert_file = tls->server_cert.string();
    w.key_file = tls->server_key.string();
    if (auto started = web_->Start(w); !started) {
      error_ = started.error().message;
      web_.reset();
      return;
    }
    if (db_->Register("Bench", kBenchPassword, kBenchEmail, "") != ds::store::RegisterOutcome::kOk)
      error_ = "cannot register the bench player";
  }
  ~LoopbackBackend() {
    if (web_) web_->Stop();
    if (game_) game_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LoopbackBackend(const LoopbackBackend&) = delete;
  LoopbackBackend& operator=(const LoopbackBackend&) = delete;

  bool ok() const { return error_.empty() && web_ && game_; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::string base_url() const {
    return "https://" + address_ + ":" + std::to_string(web_->port());
  }

 private:
  std::string address_;
  std::filesystem::path dir_ = pd::testing::MakeTempDir("bench-backend");
  std::unique_ptr<pd::devserver::sqlite::SqliteStore> db_;
  pd::devserver::service::SettingsStore settings_;
  std::unique_ptr<pd::devserver::service::Service> service_;
  std::unique_ptr<pd::devserver::doors::GameServer> game_;
  std::unique_ptr<pd::devserver::doors::WebService> web_;
  std::filesystem::path ca_file_;
  std::string error_;
};

// The app's clock, except that its monotonic time moves only when the benchmark
// steps it (a frame at a time), so that the fixed steps come due as at the
// app's frame rate however fast the loop runs; the wall clock is the system's,
// read as the app reads it (no lock, unlike the tests' virtual clock).
class SteppedTime final : public platform::TimeSource {
 public:
  double monotonic_seconds() override { return now_; }
  platform::UtcTime utc_now() override { return system_.utc_now(); }
  int local_offset_seconds(platform::UtcTime utc) override {
    return system_.local_offset_seconds(utc);
  }
  void sleep_for(double seconds) override { now_ += seconds; }
  void Advance(double seconds) { now_ += seconds; }

 private:
  platform::SystemTimeSource system_;
  double now_ = 0;
};

// A client engine against `backend`, with its stores in `data_dir`, built as the
// program builds it. `time`: the engine's clock (the system's when empty).
inline std::unique_ptr<platform::Engine> MakeClientEngine(
    const LoopbackBackend& backend, const std::filesystem::path& data_dir,
    std::unique_ptr<platform::TimeSource> time = nullptr) {
  session::Data::ResetForTest();
  platform::EngineServices s;
  s.settings.web_base_url = backend.base_url();
  s.settings.game_server_address = backend.address();
  s.settings.data_dir = data_dir;
  s.time = time ? std::move(time) : std::make_unique<platform::SystemTimeSource>();
  s.web = platform::MakeCurlTransport(platform::CurlTransportOptions{backend.ca_file().string()});
  s.prefs = std::make_unique<platform::Preferences>(data_dir / "prefs.json");
  s.secure = std::make_unique<platform::SecureStore>(data_dir);
  return std::make_unique<platform::Engine>(std::move(s));
}

// The period's puzzles have arrived (a puzzle has givens).
inline bool PuzzlesIn() {
  const auto& grid = session::Data::Instance().sudoku_grid_easy;
  return grid && std::any_of(grid->values.begin(), grid->values.end(), [](int v) { return v > 0; });
}

// The first panel with content on the main menu: the loading panel gone and the
// news panel shown with the period's puzzles offered.
inline bool FirstContentShown(const platform::Engine& engine) {
  if (engine.active_scene() != "Main") return false;
  const platform::Element* loading = engine.Find("Canvas_loading");
  const platform::Element* news = engine.Find("Canvas_News");
  return loading && loading->canvas && !loading->canvas->enabled && news && news->canvas &&
         news->canvas->enabled && PuzzlesIn();
}

// Where the sign-in stands, for a bench that gave up waiting: the scene, the
// status line, the loading and news panels, the puzzles.
inline std::string DescribeProgress(platform::Engine& engine) {
  auto shown = [&](const char* name) {
    const platform::Element* e = engine.Find(name);
    return !e ? "absent" : (e->canvas && !e->canvas->enabled) ? "hidden" : "shown";
  };
  const platform::Element* status = engine.Find("error_text");
  return "scene " + engine.active_scene() + ", status line '" +
         (status && status->text ? status->text->text : std::string("-")) + "', loading " +
         shown("Canvas_loading") + ", news " + shown("Canvas_News") + ", puzzles " +
         (PuzzlesIn() ? "in" : "not in") + ", web posts in flight " +
         std::to_string(engine.web().transport().in_flight());
}

// Types the bench player's e-mail and password on the title screen, ticks the
// terms and clicks the sign-in button. False when the title screen lacks one
// of them.
inline bool ClickSignIn(platform::Engine& engine) {
  platform::Element* email = engine.Find("LoginField_email");
  platform::Element* password = engine.Find("LoginField_password");
  platform::Element* terms = engine.Find("eulaconfirm");
  if (!email || !password || !terms || !email->input || !password->input || !terms->toggle)
    return false;
  email->input->text = kBenchEmail;
  password->input->text = kBenchPassword;
  terms->toggle->on = true;
  return engine.Click(engine.Find("LoginButton"));
}

// Loads the title screen, shows it for `title_frames` frames, signs in and runs
// frames until the first content shows; each frame is `frame()` (an iteration
// and whatever pacing the caller wants). False when it did not get there within
// `max_frames` frames.
inline bool SignInToFirstContent(platform::Engine& engine, const std::function<void()>& frame,
                                 int title_frames = 20, int max_frames = 45 * 30) {
  if (!engine.LoadSceneNow("Titlescreen")) return false;
  for (int i = 0; i < title_frames; ++i) frame();
  if (!ClickSignIn(engine)) return false;
  for (int i = 0; i < max_frames; ++i) {
    frame();
    if (FirstContentShown(engine)) return true;
  }
  return false;
}

// A client signed in on the main menu against a back end of its own on
// `address`, on a clock that the benchmark moves one frame (1/45 s) a Step, so
// that the fixed steps come due as at 45 frames a second however fast the loop
// runs. Signs in at construction; ready() says whether the first content showed.
class SignedInClient {
 public:
  explicit SignedInClient(const std::string& address) : backend_(address) {
    if (!backend_.ok()) {
      std::fprintf(stderr, "the back end did not start: %s\n", backend_.error().c_str());
      return;
    }
    auto time = std::make_unique<SteppedTime>();
    clock_ = time.get();
    engine_ = MakeClientEngine(backend_, data_dir_, std::move(time));
    // Replies take real time: each frame also gives the network a moment.
    ready_ = SignInToFirstContent(*engine_, [&] {
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    if (!ready_) {
      std::fprintf(stderr, "the main menu did not show its first content (%s)\n",
                   DescribeProgress(*engine_).c_str());
      return;
    }
    // A few seconds on the menu: what the start-up started has settled.
    for (int i = 0; i < 3 * 45; ++i) {
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~SignedInClient() {
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
  SignedInClient(const SignedInClient&) = delete;
  SignedInClient& operator=(const SignedInClient&) = delete;

  bool ready() const { return ready_; }
  platform::Engine& engine() { return *engine_; }
  // One loop iteration a frame's time after the last.
  void Step() {
    clock_->Advance(1.0 / 45.0);
    engine_->RunIteration();
  }

 private:
  LoopbackBackend backend_;
  std::filesystem::path data_dir_ = pd::testing::MakeTempDir("bench-client");
  SteppedTime* clock_ = nullptr;
  std::unique_ptr<platform::Engine> engine_;
  bool ready_ = false;
};

}  // namespace pd::bench
