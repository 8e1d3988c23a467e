/*
 * Turns a parsed configuration into a running process: it opens the store, finds or makes the
 * certificates, fills in demo data and builds the servers. Failures travel back as a Result for
 * the caller to act on, while demo seeding logs them and carries on. Servers owns what it starts
 * and lends the service plain pointers to the fan-out, the limits and the advert key. Start
 * follows the dependencies between the servers, and Stop takes the web service down first.
 */
#include "devserver/app/startup.h"

#include <spdlog/spdlog.h>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "devserver/app/data_folder.h"
#include "devserver/app/demo_content.h"
#include "devserver/postgresql/pg_store.h"
#include "devserver/sqlite/sqlite_store.h"

namespace pd::devserver::app {
namespace {

// "postgresql:..." names a PostgreSQL store; anything else is SQLite's.
bool OnPostgres(const Config& config) {
  // An empty setting or a "sqlite:" prefix selects SQLite; every other value is handled as
  // PostgreSQL.
  return !config.store.empty() && config.store.rfind("sqlite:", 0) != 0;
}

// Looking the email up first makes seeding repeatable: an account that exists keeps its name,
// password and role even when the configuration now says otherwise.
void SeedAccount(store::Store& db, const std::string& name, const std::string& email,
                 const std::string& password, bool admin) {
  auto existing = db.FindPlayerByEmail(email);
  if (!existing.ok()) {
    spdlog::error("devserver: could not seed {}: {}", email, existing.error().message);
    return;
  }
  if (existing.value()) return;
  auto r = db.Register(name, password, email, "", admin);
  if (r == store::RegisterOutcome::kOk) {
    spdlog::info("devserver: seeded {} ({})", email, admin ? "moderator" : "player");
  } else {
    spdlog::error("devserver: could not seed {}: {}", email,
                  r.ok() ? "the account details are refused" : r.error().message);
  }
}

}  // namespace

Result<store::StoreOptions> StoreOptionsFor(const Config& config, bool command) {
  store::StoreOptions options;
  // substr(7) drops the "sqlite:" prefix, so "sqlite:/srv/a.db" gives /srv/a.db.
  options.file = config.store.empty() ? config.data_dir / "prizedraw.sqlite"
                                      : std::filesystem::path(config.store.substr(7));
  options.prize_money = config.settings.prize_money;
  if (config.puzzle_seed) options.puzzle_random = sudoku::SeededRandomBelow(*config.puzzle_seed);
  options.minimum_password_cost = config.fast_password_hash;
  if (config.clock_start) {
    // A fixed offset in whole seconds, so the clock starts at the chosen moment and then runs at
    // normal speed. With a start of 1000 while the system reads 5000.7 s, the offset is 1000 -
    // 5000 = -4000 and the store sees 1000.7 s.
    const auto offset = std::chrono::seconds(*config.clock_start) -
                        std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch());
    options.clock = [offset] { return std::chrono::system_clock::now() + offset; };
    spdlog::warn(
        "devserver: the store's clock starts at {} (--clock-start): for trying the draw only",
        *config.clock_start);
  }
  // Checked before OpenStore gets to prepare the file, so a command pointed at a wrong path ends
  // with this message. PostgreSQL has no file to look for.
  if (command && !OnPostgres(config) && !std::filesystem::exists(options.file)) {
    return Fail("no store at " + options.file.string());
  }
  // Verifying and exporting a draw go without the sealing key: a command neither reads nor makes
  // the key file, and seed_key keeps its default.
  if (!command) {
    const auto key_file =
        config.draw_key_file.empty() ? config.data_dir / "draw-seed.key" : config.draw_key_file;
    PD_TRY_ASSIGN(options.seed_key, draw::LoadOrMakeSeedKey(key_file));
  }
  if (config.fast_password_hash)
    spdlog::warn("devserver: the cheapest password hash is on: for load runs only");
  return options;
}

Result<std::unique_ptr<store::Store>> OpenStore(const Config& config, store::StoreOptions options) {
  if (OnPostgres(config)) {
    // "postgresql://..." is libpq's own URI; "postgresql:" may also stand before
    // libpq's key=value form.
    const std::string uri =
        config.store.rfind("postgresql:", 0) == 0 && config.store.rfind("postgresql://", 0) != 0
            ? config.store.substr(11)
            : config.store;
    // A configured pool size wins. Otherwise it is two connections per thread with a floor of 4:
    // threads 1 gives 4, threads 6 gives 12, and threads 0 gives 8.
    const size_t pool = config.store_pool > 0
                            ? config.store_pool
                            : std::max<size_t>(4, config.threads == 0 ? 8 : config.threads * 2);
    postgresql::PgOptions pg{uri, pool, std::move(options)};
    auto opened = postgresql::PgStore::Open(std::move(pg));
    if (!opened.ok()) {
      return Fail("the store at " + postgresql::DescribePgUri(uri) + ": " + opened.error().message);
    }
    spdlog::info("devserver: store on PostgreSQL at {} ({} connections)",
                 postgresql::DescribePgUri(uri), pool);
    return std::unique_ptr<store::Store>(std::move(opened).value());
  }
  // Has to come before the next statement, which moves options away and the file path with it.
  PD_TRY(PrepareDatabaseFile(options.file));
  PD_TRY_ASSIGN(std::unique_ptr<sqlite::SqliteStore> opened,
                sqlite::SqliteStore::Open(std::move(options)));
  return std::unique_ptr<store::Store>(std::move(opened));
}

Result<doors::TlsFiles> EnsureCertificates(const std::filesystem::path& folder,
                                           const std::string& web_address,
                                           const std::vector<std::string>& names) {
  doors::TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::error_code ec;
  // The CA, certificate and key belong together, so one missing file has the whole set made again.
  // With the error_code overloads, a path that cannot be examined counts as missing instead of
  // throwing.
  if (std::filesystem::exists(files.ca_cert, ec) &&
      std::filesystem::exists(files.server_cert, ec) &&
      std::filesystem::exists(files.server_key, ec)) {
    // One certificate per address: one made for another address would be
    // refused by every client here, so a folder moved to a new address gets a
    // new one (and its CA).
    if (web_address == "localhost" || doors::CertNamesAddress(files.server_cert, web_address))
      return files;
    spdlog::warn("devserver: the certificate in {} does not name {}; making a new one",
                 folder.string(), web_address);
  }
  doors::TlsCertOptions options;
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
  auto made = doors::MakeCaAndServerCert(folder, options);
  if (!made)
    spdlog::error("devserver: cannot make the certificates in {}: {}", folder.string(),
                  made.error().message);
  else
    spdlog::info("devserver: made a CA ({}) and a localhost certificate", made->ca_cert.string());
  return made;
}

Result<doors::TlsFiles> CertificatesFor(const Config& config) {
  if (!config.tls_certificate.empty()) {
    // The operator's own: what clients trust is the operator's business.
    spdlog::info("devserver: the web service's certificate is {}", config.tls_certificate.string());
    // The certificate also stands in the CA's place, so its path is what main logs as the CA file
    // for clients.
    return doors::TlsFiles{config.tls_certificate, config.tls_certificate, config.tls_key};
  }
  return EnsureCertificates(config.data_dir / "tls", config.web_address, config.tls_names);
}

// The accounts come before the content, which is handed their email addresses. Each step runs even
// when an earlier one failed.
void SeedDemo(store::Store& db, const Config& config) {
  SeedAccount(db, config.demo_name, config.demo_email, config.demo_password, false);
  SeedAccount(db, config.moderator_name, config.moderator_email, config.moderator_password, true);
  if (auto seeded = SeedDemoContent(db, config.demo_email, config.moderator_email,
                                    config.settings.prize_money);
      !seeded) {
    spdlog::error("devserver: {}", seeded.error().message);
  }
}

// Keeps references to both arguments, so the service and the configuration must outlive this
// object.
Servers::Servers(service::Service& service, const Config& config)
    : service_(service), config_(config) {}

Servers::~Servers() {
  Stop();
}

Result<void> Servers::StartFanout() {
  // With "local" no Redis object is made and fanout_ stays null; the statistics and the readiness
  // check test redis() for that.
  if (config_.fanout == "local") return Ok();
  auto address = fanout::ParseRedisUri(config_.fanout);
  if (!address.ok()) return Fail("--fanout: " + address.error().message);
  fanout::RedisFanoutOptions options;
  options.address = address.value();
  // The password may stay off the command line (which every user of the
  // machine can read): PRIZEDRAW_REDIS_PASSWORD gives it when the address has none.
  if (const char* password = std::getenv("PRIZEDRAW_REDIS_PASSWORD");
      options.address.password.empty() && password) {
    options.address.password = password;
  }
  // The channel also prefixes the limit keys below ("chat" gives "chat:limits:"), so processes
  // meant to share chat and rates need the same channel.
  options.channel = config_.fanout_channel;
  fanout_ = std::make_unique<fanout::RedisFanout>(options, service_.Delivery());
  if (auto started = fanout_->Start(); !started) {
    fanout_.reset();
    return Fail("chat fan-out: " + started.error().message);
  }
  service_.set_chat_fanout(fanout_.get());
  // The same Redis counts the sign-in, registration and chat limits, so that a
  // client spread over the processes meets one rate.
  limits_ =
      std::make_unique<fanout::RedisLimits>(options.address, config_.fanout_channel + ":limits:");
  if (auto started = limits_->Start(); !started) {
    limits_.reset();
    return Fail(started.error().message);
  }
  service_.set_shared_limits(limits_.get());
  spdlog::info("devserver: sign-in, registration and chat limits counted in Redis at {}",
               options.address.Describe());
  return Ok();
}

Result<void> Servers::LoadAdvertNetwork() {
  const std::filesystem::path file = config_.advert_network_key_file.empty()
                                         ? config_.data_dir / "advert-network.key"
                                         : config_.advert_network_key_file;
  PD_TRY_ASSIGN(adnet::AdvertNetworkKey key, adnet::AdvertNetworkKey::LoadOrMake(file));
  advert_network_.emplace(std::move(key));
  // The service gets a pointer into the optional, so the key must stay in place from here on;
  // Servers cannot be copied or moved, which keeps that address fixed.
  service_.set_advert_network(&*advert_network_);
  return Ok();
}

Result<void> Servers::Start(const doors::TlsFiles& tls) {
  PD_TRY(LoadAdvertNetwork());
  // The fan-out before the game server: once it takes players, their chat goes
  // to every process.
  PD_TRY(StartFanout());
  // The game server next: it installs the chat listener that the web service uses.
  doors::GameServerOptions game_options{config_.game_address, 7781,
                                        std::chrono::milliseconds(1000)};
  game_options.threads = config_.threads;
  game_options.max_per_address = config_.game_per_address;
  game_options.max_unbound_per_address = config_.game_unbound_per_address;
  game_options.max_connections_per_player = config_.game_per_player;
  game_options.trusted_proxies = config_.trusted_proxies;
  game_options.setup_behind_balancer = config_.game_behind_balancer;
  game_options.balancer_datagram_address = config_.game_balancer_datagrams;
  game_ = std::make_unique<doors::GameServer>(service_, game_options);
  if (auto started = game_->Start(); !started) {
    Stop();
    return Fail("game server: " + started.error().message);
  }
  web_ = std::make_unique<doors::WebService>(service_);
  if (!config_.site_dir.empty()) {
    auto site = doors::StaticSite::Load(config_.site_dir);
    if (!site) {
      Stop();
      return Fail(site.error().message);
    }
    spdlog::info("devserver: serving the web client ({} files) from {}", site->file_count(),
                 config_.site_dir.string());
    web_->ServeSite(std::move(site).value());
  }
  // The browser's game link comes in on the web service's port and stays on the
  // loop it arrived on: the web service runs on the game link's loops.
  web_->AcceptLinks(game_->link(), config_.link_origins);
  doors::WebOptions web_options;
  // Borrowed from the game server, which therefore has to start before the web service and stop
  // after it.
  web_options.loops = &game_->link().loops();
  web_options.address = config_.web_address;
  web_options.port = config_.web_port;
  web_options.cert_file = tls.server_cert.string();
  web_options.key_file = tls.server_key.string();
  web_options.io_threads = config_.threads;
  web_options.max_connections_per_address = config_.web_per_address;
  web_options.trusted_proxies = config_.trusted_proxies;
  if (auto started = web_->Start(web_options); !started) {
    Stop();
    return started;
  }
  return Ok();
}

// One deadline covers both servers: with a bound of 10 s of which the web service takes 7, the
// game server gets 3, and the clamp makes an overrun zero rather than negative. The game server is
// drained even when the web service ran out of time, and a server that was not made counts as
// drained.
bool Servers::Drain(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  const bool web_drained = !web_ || web_->Drain(bound);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  const bool game_drained = !game_ || game_->Drain(left);
  return web_drained && game_drained;
}

// The CA path is not used. main passes the same paths as at the start, so a renewed certificate
// has to replace the files in place.
Result<void> Servers::ReloadCertificate(const doors::TlsFiles& tls) {
  if (!web_) return Fail("the web service is not running");
  return web_->ReloadCertificate(tls.server_cert.string(), tls.server_key.string());
}

// Copes with a Start that got only part of the way, since each pointer is checked. The pointers
// stay set, so a second call, such as the destructor's, reaches the servers' own Stop again.
void Servers::Stop() {
  if (web_) web_->Stop();
  // Before the game server: the fan-out's thread delivers to it.
  if (fanout_) fanout_->Stop();
  if (game_) game_->Stop();
}

}  // namespace pd::devserver::app
