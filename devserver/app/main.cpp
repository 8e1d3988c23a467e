// prizedraw-devserver: the reference back end. Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "devserver/app/config.h"
#include "devserver/app/data_folder.h"
#include "devserver/app/draw_commands.h"
#include "devserver/app/startup.h"
#include "devserver/service/service.h"

namespace {

using namespace pd::devserver;

// What the whole process needs before anything else runs. Returns the signals
// that stop it, blocked here so that they reach sigtimedwait in Serve and not
// whichever thread happens to run.
sigset_t PrepareProcess() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Whatever the server writes (the store, the TLS key) is its user's alone.
  ::umask(077);
  // Every player holds a connection: the usual soft limit of 1024 descriptors
  // would refuse players long before the server's own bounds do.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  return stop_signals;
}

// The draws that are due; a failing one is logged and tried again.
void RunDraws(store::Store& db) {
  if (auto drawn = db.RunDueDraws(); !drawn) spdlog::error("devserver: {}", drawn.error().message);
}

// Serves until a stop signal: the servers started, then a tick a second for
// the draw (due at 12:00 UTC; requests also run it when they find it due) and
// the repeated-event log.
int Serve(const app::Config& config, store::Store& db, const sigset_t& stop_signals) {
  auto tls = app::EnsureCertificates(config.data_dir / "tls", config.web_address);
  if (!tls) return 1;
  if (config.seed_demo) app::SeedDemo(db, config);
  RunDraws(db);
  service::SettingsStore settings(config.settings);
  service::Service service(db, settings, config.abuse);
  app::Servers servers(service, config);
  if (auto started = servers.Start(*tls); !started) {
    spdlog::error("devserver: {}", started.error().message);
    return 1;
  }
  spdlog::info("devserver: ready; CA file for clients: {}", tls->ca_cert.string());
  for (;;) {
    timespec tick{1, 0};
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      spdlog::info("devserver: signal {}; stopping", sig);
      break;
    }
    RunDraws(db);
    service.FlushLog();
  }
  servers.Stop();
  spdlog::info("devserver: stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  app::ParseOutcome parsed = app::ParseCommandLine(args);
  if (!parsed.config) {
    std::fputs(parsed.message.c_str(), parsed.exit_code ? stderr : stdout);
    return parsed.exit_code;
  }
  const app::Config config = *parsed.config;
  const sigset_t stop_signals = PrepareProcess();

  // The commands that read the store and stop log to standard error only.
  const bool command = config.verify_draw || config.export_draw;
  if (command) spdlog::set_default_logger(spdlog::stderr_color_mt("devserver"));
  if (auto prepared = app::PrepareDataFolder(config.data_dir); !prepared) {
    spdlog::error("devserver: {}", prepared.error().message);
    return 1;
  }
  auto options = app::StoreOptionsFor(config, command);
  if (!options) {
    spdlog::error("devserver: {}", options.error().message);
    return 1;
  }
  auto db = app::OpenStore(config, std::move(options).value());
  if (!db) {
    spdlog::error("devserver: {}", db.error().message);
    return 1;
  }
  if (config.verify_draw)
    return app::VerifyDrawCommand(**db, *config.verify_draw, config.draw_file);
  if (config.export_draw) return app::ExportDrawCommand(**db, *config.export_draw);
  return Serve(config, **db, stop_signals);
}
