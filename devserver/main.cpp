// prizedraw-devserver: the reference back end. Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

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
#include "devserver/pg_store.h"
#include "devserver/redis_fanout.h"
#include "devserver/service.h"
#include "devserver/tls_certs.h"
#include "devserver/web.h"

namespace {

using namespace pd::devserver;

// Reuses the certificate of an earlier run; makes the CA and localhost
// certificate on the first one.
pd::Result<TlsFiles> EnsureCertificates(const std::filesystem::path& folder,
                                        const std::string& web_address) {
  TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::error_code ec;
  // All three files have to be there. If one is missing, the whole set is made again, so a key is
  // not paired with a certificate from another run. The error_code overloads make a failed lookup
  // count as absence instead of throwing.
  if (std::filesystem::exists(files.ca_cert, ec) &&
      std::filesystem::exists(files.server_cert, ec) &&
      std::filesystem::exists(files.server_key, ec)) {
    return files;
  }
  TlsCertOptions options;
  options.ip_addresses = {"127.0.0.1"};
  // The loopback address is in the list already, and "localhost" is a name rather than an IP
  // address, so neither is added. A server on another address gets two entries, a local one keeps
  // one.
  if (web_address != "127.0.0.1" && web_address != "localhost")
    options.ip_addresses.push_back(web_address);
  auto made = MakeCaAndServerCert(folder, options);
  if (!made)
    spdlog::error("devserver: cannot make the certificates in {}: {}", folder.string(),
                  made.error().message);
  else
    spdlog::info("devserver: made a CA ({}) and a localhost certificate", made->ca_cert.string());
  // On failure this is the error that was just logged, so main only has to return 1.
  return made;
}

// Creates an account unless one with this email exists. An existing account is left as it is, even
// when the name, password or admin flag given here differ, so seeding can run at every start.
// Errors are logged and not returned: the server starts without the account.
void SeedAccount(Store& db, const std::string& name, const std::string& email,
                 const std::string& password, bool admin) {
  auto existing = db.FindPlayerByEmail(email);
  if (!existing.ok()) {
    spdlog::error("devserver: could not seed {}: {}", email, existing.error().message);
    return;
  }
  if (existing.value()) return;
  auto r = db.Register(name, password, email, "", admin);
  // Success needs both a working store and the outcome kOk. Below, r.ok() tells the other two
  // cases apart: the store answered but turned the details down, or the call itself failed and
  // carries a message.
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
  // The limit is 268,435,456 bytes, and a file of exactly that size still passes. It is tested
  // before the resize below, so the size of the file cannot make the program allocate more than
  // this.
  if (size > (256u << 20)) return pd::Fail(file.string() + " is too large for a draw export");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return pd::Fail("cannot open " + file.string());
  out->resize(size);
  size_t got = std::fread(out->data(), 1, size, f);
  std::fclose(f);
  // A short read, for example of a file that shrank after its size was taken, is an error rather
  // than a partly filled buffer. An empty file reads as empty text and succeeds, which leaves the
  // verdict to the parser.
  if (got != size) return pd::Fail("cannot read " + file.string());
  return pd::Ok();
}

// --verify-draw: the period's export (the file, or the store's own) against what
// the store published for the period.
int VerifyDrawCommand(Store& db, int64_t period, const std::filesystem::path& file) {
  // There are three results to tell apart: the store failed, the store has no draw for the period,
  // or the draw is there. The first two end with exit code 1 and different messages.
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
  // Without a file the store's own export is checked. With one, only the export comes from the
  // file: the published values still come from the store.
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
  // The seed, commitment, table digest and winner are taken from the store's draw record, not from
  // the export, so an export that merely agrees with itself is not enough to pass.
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

// Standard output carries nothing but the export, so it can be redirected into a file. Errors go
// to standard error with exit code 1.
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
  if (auto drawn = db.RunDueDraws(); !drawn) spdlog::error("devserver: {}", drawn.error().message);
}

}  // namespace

// Start-up goes from what others depend on outwards: signal mask, data folder, store,
// certificates, fan-out, game server, web service. A failure in one of the steps from the data
// folder on returns 1, except that seeding and due draws only log theirs.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseOutcome parsed = ParseCommandLine(args);
  // No config does not have to mean an error: with exit code 0 the message goes to standard
  // output, otherwise to standard error.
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
  // Threads inherit the mask of the thread that starts them, so this has to stay ahead of
  // everything that starts one. A thread without the mask could take SIGTERM and end the process
  // without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the peer has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Whatever the server writes (the store, the TLS key) is its user's alone.
  ::umask(077);
  // Every player holds a connection: the usual soft limit of 1024 descriptors
  // would refuse players long before the server's own bounds do.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // A process may raise its soft limit up to the hard one without extra rights. If the call
    // fails, the server runs on with the old limit.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // The commands that read the store and stop log to standard error only.
  const bool command = config.verify_draw || config.export_draw;
  // The default logger writes to standard output, where its lines would mix with the exported
  // draw.
  if (command) spdlog::set_default_logger(spdlog::stderr_color_mt("devserver"));
  if (auto prepared = PrepareDataFolder(config.data_dir); !prepared) {
    spdlog::error("devserver: {}", prepared.error().message);
    return 1;
  }
  DbOptions db_options;
  // rfind with position 0 tests for a prefix. An empty store means the SQLite file in the data
  // folder, "sqlite:/tmp/a.db" means /tmp/a.db (the prefix is 7 characters), and other values go
  // to PostgreSQL.
  const bool postgres = !config.store.empty() && config.store.rfind("sqlite:", 0) != 0;
  db_options.file = config.store.empty() ? config.data_dir / "prizedraw.sqlite"
                                         : std::filesystem::path(config.store.substr(7));
  db_options.prize_money = config.settings.prize_money;
  if (config.puzzle_seed) db_options.puzzle_random = SeededRandomBelow(*config.puzzle_seed);
  db_options.minimum_password_cost = config.fast_password_hash;
  if (config.clock_start) {
    // The store's clock is shifted, not frozen. If the start asked for is 1000 and the real time
    // is 1600, the offset is -600 seconds, and 30 seconds later the store reads 1030. The lambda
    // holds the offset by value, so it stays valid after this block.
    const auto offset = std::chrono::seconds(*config.clock_start) -
                        std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch());
    db_options.clock = [offset] { return std::chrono::system_clock::now() + offset; };
    spdlog::warn(
        "devserver: the store's clock starts at {} (--clock-start): for trying the draw only",
        *config.clock_start);
  }
  // Tested before the database is opened, so a mistyped path ends with this message.
  if (command && !postgres && !std::filesystem::exists(db_options.file)) {
    spdlog::error("devserver: no store at {}", db_options.file.string());
    return 1;
  }
  // The two commands only read draws, so they neither load nor create a seed key.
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
    // The second value follows the thread count but is at least 4: 0 threads gives 8, 1 gives 4
    // and 6 gives 12. In the key=value form the 11 characters of "postgresql:" have been cut off,
    // so "postgresql:host=db" arrives as "host=db".
    PgOptions pg{uri, std::max<size_t>(4, config.threads == 0 ? 8 : config.threads * 2),
                 db_options};
    auto opened = PgDatabase::Open(pg);
    if (!opened.ok()) {
      spdlog::error("devserver: the store at {}: {}", DescribePgUri(uri), opened.error().message);
      return 1;
    }
    spdlog::info("devserver: store on PostgreSQL at {}", DescribePgUri(uri));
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
  // Both commands leave here, before certificates are made, accounts seeded or due draws run.
  if (config.verify_draw) return VerifyDrawCommand(*db, *config.verify_draw, config.draw_file);
  if (config.export_draw) return ExportDrawCommand(*db, *config.export_draw);
  auto tls = EnsureCertificates(config.data_dir / "tls", config.web_address);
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
  // Draws that came due while the server was down are run before it takes connections.
  RunDraws(*db);

  SettingsStore settings(config.settings);
  Service service(*db, settings, config.abuse);
  // The fan-out before the game server: once it takes players, their chat goes
  // to every process.
  std::unique_ptr<RedisFanout> fanout;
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
    // The callbacks hold service by reference, so service has to outlive the fan-out. It does
    // because it is declared earlier, and locals are destroyed in reverse order.
    fanout = std::make_unique<RedisFanout>(
        fanout_options,
        FanoutDelivery{[&service](const ChatRecord& r) { service.DeliverPosted(r); },
                       [&service](int64_t id) { service.DeliverDeleted(id); },
                       [&service](int64_t player) { service.DeliverAccountDeleted(player); }});
    if (auto started = fanout->Start(); !started) {
      spdlog::error("devserver: chat fan-out: {}", started.error().message);
      return 1;
    }
    // Installed only after a successful start. The service gets a plain pointer, and ownership
    // stays with the local unique_ptr.
    service.set_chat_fanout(fanout.get());
  }
  // The game server first: it installs the chat listener that the web service uses.
  GameServerOptions game_options{config.game_address, static_cast<uint16_t>(config.game_port),
                                 std::chrono::milliseconds(1000)};
  game_options.threads = config.threads;
  game_options.max_per_address = config.game_per_address;
  game_options.max_unbound_per_address = config.game_unbound_per_address;
  game_options.max_connections_per_player = config.game_per_player;
  GameServer game(service, game_options);
  if (auto started = game.Start(); !started) {
    spdlog::error("devserver: game server: {}", started.error().message);
    // The fan-out's thread must be stopped before returning: game is declared after fanout and so
    // is destroyed before it, while deliveries could still be arriving.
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
  if (auto started = web.Start(web_options); !started) {
    spdlog::error("devserver: {}", started.error().message);
    if (fanout) fanout->Stop();
    return 1;
  }
  spdlog::info("devserver: ready; CA file for clients: {}", tls->ca_cert.string());

  // The draw is due at 12:00 UTC; requests also run it when they find it due.
  for (;;) {
    timespec tick{1, 0};
    // Waits at most one second for a blocked signal. On a timeout it returns -1, which matches
    // neither signal, so the loop goes on to the periodic work.
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      spdlog::info("devserver: signal {}; stopping", sig);
      break;
    }
    // A draw that failed is tried again on the next pass, about a second later.
    RunDraws(*db);
    service.FlushLog();
  }
  // The web service goes first because it uses the chat listener that the game server installed.
  web.Stop();
  // Before the game server: the fan-out's thread delivers to it.
  if (fanout) fanout->Stop();
  game.Stop();
  spdlog::info("devserver: stopped");
  return 0;
}
