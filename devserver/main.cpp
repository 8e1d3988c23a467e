// prizedraw-devserver: the reference back end. Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <systemd/sd-daemon.h>
#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "devserver/config.h"
#include "devserver/data_folder.h"
#include "devserver/db.h"
#include "devserver/demo_content.h"
#include "devserver/draw_proof.h"
#include "devserver/game_server.h"
#include "devserver/log_format.h"
#include "devserver/metrics.h"
#include "devserver/operator_server.h"
#include "devserver/pg_store.h"
#include "devserver/redis_fanout.h"
#include "devserver/redis_limits.h"
#include "devserver/service.h"
#include "devserver/tls_certs.h"
#include "devserver/web.h"

namespace {

using namespace pd::devserver;

// Reuses the certificate of an earlier run; makes the CA and localhost
// certificate on the first one.
pd::Result<TlsFiles> EnsureCertificates(const std::filesystem::path& folder,
                                        const std::string& web_address,
                                        const std::vector<std::string>& names) {
  TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::error_code ec;
  if (std::filesystem::exists(files.ca_cert, ec) &&
      std::filesystem::exists(files.server_cert, ec) &&
      std::filesystem::exists(files.server_key, ec)) {
    return files;
  }
  TlsCertOptions options;
  options.ip_addresses = {"127.0.0.1"};
  if (web_address != "127.0.0.1" && web_address != "localhost")
    options.ip_addresses.push_back(web_address);
  // The operator's names instead: addresses as addresses, the rest as DNS names.
  if (!names.empty()) {
    options.dns_names.clear();
    options.ip_addresses.clear();
    for (const auto& name : names) {
      boost::system::error_code ec;
      boost::asio::ip::make_address(name, ec);
      (ec ? options.dns_names : options.ip_addresses).push_back(name);
    }
  }
  auto made = MakeCaAndServerCert(folder, options);
  if (!made)
    spdlog::error("devserver: cannot make the certificates in {}: {}", folder.string(),
                  made.error().message);
  else
    spdlog::info("devserver: made a CA ({}) and a localhost certificate", made->ca_cert.string());
  return made;
}

void SeedAccount(Store& db, const std::string& name, const std::string& email,
                 const std::string& password, bool admin) {
  auto existing = db.FindPlayerByEmail(email);
  if (!existing.ok()) {
    spdlog::error("devserver: could not seed {}: {}", email, existing.error().message);
    return;
  }
  if (existing.value()) return;
  auto r = db.Register(name, password, email, "", admin);
  if (r == RegisterOutcome::kOk) {
    spdlog::info("devserver: seeded {} ({})", email, admin ? "moderator" : "player");
  } else {
    spdlog::error("devserver: could not seed {}: {}", email,
                  r.ok() ? "the account details are refused" : r.error().message);
  }
}

// Reads a file of at most 256 MiB.
pd::Result<void> ReadSmallFile(const std::filesystem::path& file, std::string* out) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return pd::Fail("cannot read " + file.string() + ": " + ec.message());
  if (size > (256u << 20)) return pd::Fail(file.string() + " is too large for a draw export");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return pd::Fail("cannot open " + file.string());
  out->resize(size);
  size_t got = std::fread(out->data(), 1, size, f);
  std::fclose(f);
  if (got != size) return pd::Fail("cannot read " + file.string());
  return pd::Ok();
}

// --verify-draw: the period's export (the file, or the store's own) against what
// the store published for the period.
int VerifyDrawCommand(Store& db, int64_t period, const std::filesystem::path& file) {
  auto published = db.FindDraw(period);
  if (!published.ok()) {
    std::fprintf(stderr, "verify-draw: %s\n", published.error().message.c_str());
    return 1;
  }
  if (!published.value()) {
    std::fprintf(stderr, "verify-draw: period %lld has not been drawn\n",
                 static_cast<long long>(period));
    return 1;
  }
  const DrawResult& d = *published.value();
  DrawExport exported;
  if (file.empty()) {
    auto e = db.ExportDraw(period);
    if (!e.ok() || !e.value()) {
      std::fprintf(stderr, "verify-draw: %s\n",
                   e.ok() ? "the period was drawn without a seed" : e.error().message.c_str());
      return 1;
    }
    exported = std::move(*e.value());
  } else {
    std::string text;
    if (auto read = ReadSmallFile(file, &text); !read) {
      std::fprintf(stderr, "verify-draw: %s\n", read.error().message.c_str());
      return 1;
    }
    auto parsed = ParseExport(text);
    if (!parsed.ok()) {
      std::fprintf(stderr, "verify-draw: %s: %s\n", file.c_str(), parsed.error().message.c_str());
      return 1;
    }
    exported = std::move(parsed.value());
  }
  auto verified = VerifyDraw(
      exported, PublishedDraw{period, d.seed, d.commitment, d.table_digest, d.winner_id});
  if (!verified) {
    std::fprintf(stderr, "verify-draw: period %lld REFUSED: %s\n", static_cast<long long>(period),
                 verified.error().message.c_str());
    return 1;
  }
  std::printf(
      "verify-draw: period %lld verified: seed %s hashes to commitment %s; %zu rows, %lld tickets; "
      "winner "
      "player %lld\n",
      static_cast<long long>(period), d.seed.c_str(), d.commitment.c_str(), exported.table.size(),
      static_cast<long long>(d.total_tickets), static_cast<long long>(d.winner_id));
  return 0;
}

int ExportDrawCommand(Store& db, int64_t period) {
  auto e = db.ExportDraw(period);
  if (!e.ok()) {
    std::fprintf(stderr, "export-draw: %s\n", e.error().message.c_str());
    return 1;
  }
  if (!e.value()) {
    std::fprintf(stderr, "export-draw: period %lld has not been drawn with a seed\n",
                 static_cast<long long>(period));
    return 1;
  }
  std::fputs(ExportText(*e.value()).c_str(), stdout);
  return 0;
}

// The draws that are due; a failing one is logged and tried again.
void RunDraws(Store& db) {
  auto drawn = db.RunDueDraws();
  if (!drawn) {
    Metrics::Global().Count("prizedraw_store_errors_total");
    spdlog::error("devserver: {}", drawn.error().message);
  } else if (*drawn > 0) {
    Metrics::Global().Count("prizedraw_draws_total", {}, *drawn);
  }
}

// SIGHUP: the settings are read again (file, environment, the same flags) and
// what can change while the process runs does: the log level and format, the
// game's switches and chat limits, the sign-in and registration limits, and the
// certificate (an operator's renewed one). Addresses, the store and the fan-out
// stay until a restart. A configuration that does not read changes nothing.
void Reload(const std::vector<std::string>& args, const TlsFiles& tls, WebService& web,
            SettingsStore& settings, Service& service) {
  ParseOutcome parsed = ParseCommandLine(args);
  if (!parsed.config) {
    spdlog::error("devserver: reload: the settings do not read, nothing changes: {}",
                  parsed.message.substr(0, parsed.message.find("\n\n")));
  } else {
    const Config& c = *parsed.config;
    if (auto logging = ConfigureLogging(c.log_level, c.log_json); !logging)
      spdlog::error("devserver: reload: {}", logging.error().message);
    settings.Update([&c](ServiceSettings& s) { s = c.settings; });
    service.SetAbuseLimits(c.abuse);
    spdlog::info("devserver: reloaded the settings (log level {}, chat {} at once then {}/min)",
                 c.log_level, c.settings.chat_burst, c.settings.chat_per_second * 60);
  }
  if (auto reloaded = web.ReloadCertificate(tls.server_cert.string(), tls.server_key.string());
      !reloaded) {
    spdlog::error("devserver: reload: {}; the certificate in use stays", reloaded.error().message);
  } else {
    spdlog::info("devserver: reloaded the certificate {}", tls.server_cert.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseOutcome parsed = ParseCommandLine(args);
  if (!parsed.config) {
    std::fputs(parsed.message.c_str(), parsed.exit_code ? stderr : stdout);
    return parsed.exit_code;
  }
  Config config = *parsed.config;

  // Signals go to sigwait below, not to whichever thread happens to run.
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

  // The commands that read the store and stop log to standard error only.
  const bool command = config.verify_draw || config.export_draw;
  if (command) spdlog::set_default_logger(spdlog::stderr_color_mt("devserver"));
  if (auto logging = ConfigureLogging(config.log_level, config.log_json); !logging) {
    spdlog::error("devserver: {}", logging.error().message);
    return 2;
  }
  if (!config.config_file.empty())
    spdlog::info("devserver: settings from {}", config.config_file.string());
  if (auto prepared = PrepareDataFolder(config.data_dir); !prepared) {
    spdlog::error("devserver: {}", prepared.error().message);
    return 1;
  }
  DbOptions db_options;
  const bool postgres = !config.store.empty() && config.store.rfind("sqlite:", 0) != 0;
  db_options.file = config.store.empty() ? config.data_dir / "prizedraw.sqlite"
                                         : std::filesystem::path(config.store.substr(7));
  db_options.prize_money = config.settings.prize_money;
  if (config.puzzle_seed) db_options.puzzle_random = SeededRandomBelow(*config.puzzle_seed);
  db_options.minimum_password_cost = config.fast_password_hash;
  if (config.clock_start) {
    const auto offset = std::chrono::seconds(*config.clock_start) -
                        std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch());
    db_options.clock = [offset] { return std::chrono::system_clock::now() + offset; };
    spdlog::warn(
        "devserver: the store's clock starts at {} (--clock-start): for trying the draw only",
        *config.clock_start);
  }
  if (command && !postgres && !std::filesystem::exists(db_options.file)) {
    spdlog::error("devserver: no store at {}", db_options.file.string());
    return 1;
  }
  if (!command) {
    const auto key_file =
        config.draw_key_file.empty() ? config.data_dir / "draw-seed.key" : config.draw_key_file;
    auto key = LoadOrMakeSeedKey(key_file);
    if (!key.ok()) {
      spdlog::error("devserver: {}", key.error().message);
      return 1;
    }
    db_options.seed_key = key.value();
  }
  if (config.fast_password_hash)
    spdlog::warn("devserver: the cheapest password hash is on: for load runs only");
  std::unique_ptr<Store> db;
  if (postgres) {
    // "postgresql://..." is libpq's own URI; "postgresql:" may also stand before
    // libpq's key=value form.
    const std::string uri =
        config.store.rfind("postgresql:", 0) == 0 && config.store.rfind("postgresql://", 0) != 0
            ? config.store.substr(11)
            : config.store;
    const size_t pool = config.store_pool > 0
                            ? config.store_pool
                            : std::max<size_t>(4, config.threads == 0 ? 8 : config.threads * 2);
    PgOptions pg{uri, pool, db_options};
    auto opened = PgDatabase::Open(pg);
    if (!opened.ok()) {
      spdlog::error("devserver: the store at {}: {}", DescribePgUri(uri), opened.error().message);
      return 1;
    }
    spdlog::info("devserver: store on PostgreSQL at {} ({} connections)", DescribePgUri(uri), pool);
    db = std::move(opened).value();
  } else {
    if (auto prepared = PrepareDatabaseFile(db_options.file); !prepared) {
      spdlog::error("devserver: {}", prepared.error().message);
      return 1;
    }
    auto opened = Database::Open(db_options);
    if (!opened) {
      spdlog::error("devserver: {}", opened.error().message);
      return 1;
    }
    db = std::move(opened).value();
  }
  if (config.verify_draw) return VerifyDrawCommand(*db, *config.verify_draw, config.draw_file);
  if (config.export_draw) return ExportDrawCommand(*db, *config.export_draw);
  pd::Result<TlsFiles> tls = pd::Fail("no certificate");
  if (!config.tls_certificate.empty()) {
    // The operator's own: what clients trust is the operator's business.
    tls = TlsFiles{config.tls_certificate, config.tls_certificate, config.tls_key};
    spdlog::info("devserver: the web service's certificate is {}", config.tls_certificate.string());
  } else {
    tls = EnsureCertificates(config.data_dir / "tls", config.web_address, config.tls_names);
  }
  if (!tls) return 1;
  if (config.seed_demo) {
    SeedAccount(*db, config.demo_name, config.demo_email, config.demo_password, false);
    SeedAccount(*db, config.moderator_name, config.moderator_email, config.moderator_password,
                true);
    if (auto seeded = SeedDemoContent(*db, config.demo_email, config.moderator_email,
                                      config.settings.prize_money);
        !seeded) {
      spdlog::error("devserver: {}", seeded.error().message);
    }
  }
  RunDraws(*db);

  SettingsStore settings(config.settings);
  Service service(*db, settings, config.abuse);
  // The fan-out before the game server: once it takes players, their chat goes
  // to every process.
  std::unique_ptr<RedisFanout> fanout;
  std::unique_ptr<RedisLimits> limits;
  if (config.fanout != "local") {
    auto address = ParseRedisUri(config.fanout);
    if (!address.ok()) {
      spdlog::error("devserver: --fanout: {}", address.error().message);
      return 1;
    }
    RedisFanoutOptions fanout_options;
    fanout_options.address = address.value();
    // The password may stay off the command line (which every user of the
    // machine can read): PRIZEDRAW_REDIS_PASSWORD gives it when the address has none.
    if (const char* password = std::getenv("PRIZEDRAW_REDIS_PASSWORD");
        fanout_options.address.password.empty() && password) {
      fanout_options.address.password = password;
    }
    fanout_options.channel = config.fanout_channel;
    fanout = std::make_unique<RedisFanout>(
        fanout_options,
        FanoutDelivery{[&service](const ChatRecord& r) { service.DeliverPosted(r); },
                       [&service](int64_t id) { service.DeliverDeleted(id); },
                       [&service](int64_t player) { service.DeliverAccountDeleted(player); }});
    if (auto started = fanout->Start(); !started) {
      spdlog::error("devserver: chat fan-out: {}", started.error().message);
      return 1;
    }
    service.set_chat_fanout(fanout.get());
    // The same Redis counts the sign-in, registration and chat limits, so that
    // a client spread over the processes meets one rate.
    limits =
        std::make_unique<RedisLimits>(fanout_options.address, config.fanout_channel + ":limits:");
    if (auto started = limits->Start(); !started) {
      spdlog::error("devserver: {}", started.error().message);
      fanout->Stop();
      return 1;
    }
    service.set_shared_limits(limits.get());
    spdlog::info("devserver: sign-in, registration and chat limits counted in Redis at {}",
                 fanout_options.address.Describe());
  }
  // The game server first: it installs the chat listener that the web service uses.
  GameServerOptions game_options{config.game_address, 7781, std::chrono::milliseconds(1000)};
  game_options.threads = config.threads;
  game_options.max_per_address = config.game_per_address;
  game_options.max_unbound_per_address = config.game_unbound_per_address;
  game_options.max_connections_per_player = config.game_per_player;
  game_options.trusted_proxies = config.trusted_proxies;
  game_options.setup_behind_balancer = config.game_behind_balancer;
  game_options.balancer_datagram_address = config.game_balancer_datagrams;
  GameServer game(service, game_options);
  if (auto started = game.Start(); !started) {
    spdlog::error("devserver: game server: {}", started.error().message);
    if (fanout) fanout->Stop();
    return 1;
  }
  WebService web(service);
  WebOptions web_options;
  web_options.address = config.web_address;
  web_options.port = config.web_port;
  web_options.cert_file = tls->server_cert.string();
  web_options.key_file = tls->server_key.string();
  web_options.io_threads = config.threads;
  web_options.trusted_proxies = config.trusted_proxies;
  if (auto started = web.Start(web_options); !started) {
    spdlog::error("devserver: {}", started.error().message);
    if (fanout) fanout->Stop();
    return 1;
  }
  // The operator's endpoints: ready while the store and the fan-out answer and
  // no drain runs.
  std::atomic<bool> draining{false};
  auto ready = [&]() -> pd::Result<void> {
    if (draining.load()) return pd::Fail("draining before a stop");
    if (auto version = db->SchemaVersion(); !version.ok())
      return pd::Fail("store: " + version.error().message);
    if (fanout && !fanout->Subscribed()) return pd::Fail("fan-out: no subscription at Redis");
    return pd::Ok();
  };
  const size_t collector = Metrics::Global().AddCollector([&](MetricSink& sink) {
    const auto w = web.stats();
    sink.Value("prizedraw_web_connections_total", {}, static_cast<double>(w.connections));
    sink.Value("prizedraw_web_connections_refused_total", {}, static_cast<double>(w.refused));
    sink.Value("prizedraw_web_deadlines_total", {}, static_cast<double>(w.timed_out));
    sink.Value("prizedraw_web_too_large_total", {}, static_cast<double>(w.too_large));
    sink.Value("prizedraw_web_busy_total", {}, static_cast<double>(w.busy));
    const auto l = game.link().stats();
    sink.Value("prizedraw_game_connections", {},
               static_cast<double>(game.link().connection_count()));
    sink.Value("prizedraw_game_players", {}, static_cast<double>(game.link().bound_count()));
    sink.Value("prizedraw_game_connections_total", {}, static_cast<double>(l.accepted));
    sink.Value("prizedraw_game_connections_refused_total", {}, static_cast<double>(l.refused));
    sink.Value("prizedraw_game_slow_readers_total", {}, static_cast<double>(l.slow_readers));
    sink.Value("prizedraw_game_stray_datagrams_total", {}, static_cast<double>(l.stray_datagrams));
    if (fanout) {
      const auto f = fanout->stats();
      sink.Value("prizedraw_redis_published_total", {}, static_cast<double>(f.published));
      sink.Value("prizedraw_redis_received_total", {}, static_cast<double>(f.received));
      sink.Value("prizedraw_redis_errors_total", {}, static_cast<double>(f.delivered_locally));
      sink.Value("prizedraw_redis_resubscribed_total", {}, static_cast<double>(f.resubscribed));
    }
    sink.Value("prizedraw_ready", {}, ready().ok() ? 1 : 0);
  });
  OperatorServer operator_server;
  if (!config.no_operator) {
    OperatorOptions o;
    o.address = config.operator_address;
    if (o.address.empty()) {
      o.address = config.web_address.rfind("127.", 0) == 0 ? config.web_address : "127.0.0.1";
    }
    o.port = config.operator_port;
    if (auto started = operator_server.Start(
            o, OperatorChecks{ready, [] { return Metrics::Global().Render(); }});
        !started) {
      spdlog::error("devserver: {}", started.error().message);
      web.Stop();
      if (fanout) fanout->Stop();
      game.Stop();
      return 1;
    }
  }
  spdlog::info("devserver: ready; CA file for clients: {}", tls->ca_cert.string());
  sd_notify(0, "READY=1\nSTATUS=serving");

  // The draw is due at 12:00 UTC; requests also run it when they find it due.
  for (;;) {
    timespec tick{1, 0};
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      spdlog::info("devserver: signal {}; draining for at most {} s", sig, config.drain_seconds);
      break;
    }
    if (sig == SIGHUP) {
      sd_notify(0, "RELOADING=1");
      Reload(args, *tls, web, settings, service);
      sd_notify(0, "READY=1\nSTATUS=serving");
      continue;
    }
    RunDraws(*db);
    service.FlushLog();
  }
  // The drain: the balancer sees the process unready, no new connection is
  // taken, requests in flight are answered and what is queued for each player
  // goes out, all within the bound; then everything stops.
  sd_notify(0, "STOPPING=1\nSTATUS=draining");
  draining.store(true);
  const auto bound = std::chrono::seconds(config.drain_seconds);
  const auto drain_end = std::chrono::steady_clock::now() + bound;
  const bool web_drained = web.Drain(bound);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
      drain_end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  const bool game_drained = game.Drain(left);
  if (!web_drained || !game_drained)
    spdlog::warn("devserver: the drain's {} s ran out; the connections left are closed",
                 config.drain_seconds);
  web.Stop();
  // Before the game server: the fan-out's thread delivers to it.
  if (fanout) fanout->Stop();
  game.Stop();
  operator_server.Stop();
  Metrics::Global().RemoveCollector(collector);
  RunDraws(*db);
  service.FlushLog();
  spdlog::info("devserver: stopped");
  return 0;
}
