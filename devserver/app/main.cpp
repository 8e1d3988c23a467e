// prizedraw-devserver: the reference back end. Runs until SIGINT or SIGTERM
// (which drain it first); SIGHUP reads its settings again.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "devserver/app/config.h"
#include "devserver/app/data_folder.h"
#include "devserver/app/draw_commands.h"
#include "devserver/app/log_format.h"
#include "devserver/app/startup.h"
#include "devserver/common/free_memory.h"
#include "devserver/common/metrics.h"
#include "devserver/doors/operator_server.h"
#include "devserver/service/service.h"

namespace {

using namespace pd::devserver;

// What the allocator may keep free between bursts; past it, the free pages go
// back to the system at the next tick.
constexpr size_t kKeepFreeBytes = 32u * 1024 * 1024;

// What the whole process needs before anything else runs. Returns the signals
// that stop it, blocked here so that they reach sigtimedwait in Serve and not
// whichever thread happens to run.
sigset_t PrepareProcess() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // SIGHUP reloads; it never ends the process as its default action would.
  sigaddset(&stop_signals, SIGHUP);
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
  auto drawn = db.RunDueDraws();
  if (!drawn) {
    common::Metrics::Global().Count("prizedraw_store_errors_total");
    spdlog::error("devserver: {}", drawn.error().message);
  } else if (*drawn > 0) {
    common::Metrics::Global().Count("prizedraw_draws_total", {}, *drawn);
  }
}

// SIGHUP: the settings are read again (file, environment, the same flags) and
// what can change while the process runs does: the log level and format, the
// game's switches and chat limits, the sign-in and registration limits, and the
// certificate (an operator's renewed one). Addresses, the store and the fan-out
// stay until a restart. A configuration that does not read changes nothing.
void Reload(const std::vector<std::string>& args, const doors::TlsFiles& tls, app::Servers& servers,
            service::SettingsStore& settings, service::Service& service) {
  app::ParseOutcome parsed = app::ParseCommandLine(args);
  if (!parsed.config) {
    spdlog::error("devserver: reload: the settings do not read, nothing changes: {}",
                  parsed.message.substr(0, parsed.message.find("\n\n")));
  } else {
    const app::Config& c = *parsed.config;
    if (auto logging = app::ConfigureLogging(c.log_level, c.log_json); !logging)
      spdlog::error("devserver: reload: {}", logging.error().message);
    settings.Update([&c](service::ServiceSettings& s) { s = c.settings; });
    service.SetAbuseLimits(c.abuse);
    spdlog::info("devserver: reloaded the settings (log level {}, chat {} at once then {}/min)",
                 c.log_level, c.settings.chat_burst, c.settings.chat_per_second * 60);
  }
  if (auto reloaded = servers.ReloadCertificate(tls); !reloaded) {
    spdlog::error("devserver: reload: {}; the certificate in use stays", reloaded.error().message);
  } else {
    spdlog::info("devserver: reloaded the certificate {}", tls.server_cert.string());
  }
}

// The statistics the servers keep, read at each scrape.
void CollectStatistics(common::MetricSink& sink, app::Servers& servers, bool ready) {
  const auto w = servers.web().stats();
  sink.Value("prizedraw_web_connections_total", {}, static_cast<double>(w.connections));
  sink.Value("prizedraw_web_connections_refused_total", {}, static_cast<double>(w.refused));
  sink.Value("prizedraw_web_deadlines_total", {}, static_cast<double>(w.timed_out));
  sink.Value("prizedraw_web_too_large_total", {}, static_cast<double>(w.too_large));
  sink.Value("prizedraw_web_busy_total", {}, static_cast<double>(w.busy));
  auto& link = servers.game().link();
  const auto l = link.stats();
  sink.Value("prizedraw_game_connections", {}, static_cast<double>(link.connection_count()));
  sink.Value("prizedraw_game_players", {}, static_cast<double>(link.bound_count()));
  sink.Value("prizedraw_game_connections_total", {}, static_cast<double>(l.accepted));
  sink.Value("prizedraw_game_connections_refused_total", {}, static_cast<double>(l.refused));
  sink.Value("prizedraw_game_slow_readers_total", {}, static_cast<double>(l.slow_readers));
  sink.Value("prizedraw_game_stray_datagrams_total", {}, static_cast<double>(l.stray_datagrams));
  if (auto* redis = servers.redis()) {
    const auto f = redis->stats();
    sink.Value("prizedraw_redis_published_total", {}, static_cast<double>(f.published));
    sink.Value("prizedraw_redis_received_total", {}, static_cast<double>(f.received));
    sink.Value("prizedraw_redis_errors_total", {}, static_cast<double>(f.delivered_locally));
    sink.Value("prizedraw_redis_resubscribed_total", {}, static_cast<double>(f.resubscribed));
  }
  sink.Value("prizedraw_ready", {}, ready ? 1 : 0);
}

// Serves until a stop signal: the servers started, then a tick a second for
// the draw (due at 12:00 UTC; requests also run it when they find it due), the
// repeated-event log and the memory a burst left free.
int Serve(const app::Config& config, const std::vector<std::string>& args, store::Store& db,
          const sigset_t& stop_signals) {
  auto tls = app::CertificatesFor(config);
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
  // The operator's endpoints: ready while the store and the fan-out answer and
  // no drain runs.
  std::atomic<bool> draining{false};
  auto ready = [&]() -> pd::Result<void> {
    if (draining.load()) return pd::Fail("draining before a stop");
    if (auto version = db.SchemaVersion(); !version.ok())
      return pd::Fail("store: " + version.error().message);
    if (servers.redis() && !servers.redis()->Subscribed())
      return pd::Fail("fan-out: no subscription at Redis");
    return pd::Ok();
  };
  const size_t collector = common::Metrics::Global().AddCollector(
      [&](common::MetricSink& sink) { CollectStatistics(sink, servers, ready().ok()); });
  doors::OperatorServer operator_server;
  if (!config.no_operator) {
    doors::OperatorOptions o;
    o.address = config.operator_address;
    if (o.address.empty()) {
      o.address = config.web_address.rfind("127.", 0) == 0 ? config.web_address : "127.0.0.1";
    }
    o.port = config.operator_port;
    if (auto started = operator_server.Start(
            o, doors::OperatorChecks{ready, [] { return common::Metrics::Global().Render(); }});
        !started) {
      spdlog::error("devserver: {}", started.error().message);
      common::Metrics::Global().RemoveCollector(collector);
      return 1;
    }
  }
  spdlog::info("devserver: ready; CA file for clients: {}", tls->ca_cert.string());
  sd_notify(0, "READY=1\nSTATUS=serving");
  for (;;) {
    timespec tick{1, 0};
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      spdlog::info("devserver: signal {}; draining for at most {} s", sig, config.drain_seconds);
      break;
    }
    if (sig == SIGHUP) {
      sd_notify(0, "RELOADING=1");
      Reload(args, *tls, servers, settings, service);
      sd_notify(0, "READY=1\nSTATUS=serving");
      continue;
    }
    RunDraws(db);
    service.FlushLog();
    common::ReturnFreeMemory(kKeepFreeBytes);
  }
  // The drain: the balancer sees the process unready, no new connection is
  // taken, requests in flight are answered and what is queued for each player
  // goes out, all within the bound; then everything stops.
  sd_notify(0, "STOPPING=1\nSTATUS=draining");
  draining.store(true);
  if (!servers.Drain(std::chrono::seconds(config.drain_seconds)))
    spdlog::warn("devserver: the drain's {} s ran out; the connections left are closed",
                 config.drain_seconds);
  servers.Stop();
  operator_server.Stop();
  common::Metrics::Global().RemoveCollector(collector);
  RunDraws(db);
  service.FlushLog();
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
  if (auto logging = app::ConfigureLogging(config.log_level, config.log_json); !logging) {
    spdlog::error("devserver: {}", logging.error().message);
    return 2;
  }
  if (!config.config_file.empty())
    spdlog::info("devserver: settings from {}", config.config_file.string());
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
  return Serve(config, args, **db, stop_signals);
}
