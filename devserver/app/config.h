// The devserver program's configuration: where its data lives, where it listens,
// the demo accounts, the limits and the switches that make each sign-in outcome
// testable. Each setting comes from, in rising precedence, a TOML file
// (--config FILE), an environment variable PRIZEDRAW_<NAME> (--web-port is
// PRIZEDRAW_WEB_PORT) and the command line (--web-port 8443 or --web-port=8443).
// In the file a setting is its flag's name, or its last words under a table:
//   web-port = 8443      or      [web]
//                                port = 8443
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/doors/proxy_protocol.h"
#include "devserver/service/abuse_limits.h"
#include "devserver/service/settings.h"

namespace pd::devserver::app {

struct Config {
  std::filesystem::path data_dir = "devserver-data";
  std::string web_address = "127.0.0.1";
  int web_port = 8443;
  std::string game_address = "127.0.0.1";
  bool seed_demo = false;
  std::optional<uint32_t> puzzle_seed;  // repeatable puzzles (screenshots, demonstrations)
  // The built web client served at / (empty: none), and the pages of other
  // origins that may open the browser's game link.
  std::filesystem::path site_dir;
  std::vector<std::string> link_origins;
  std::string demo_email = "demo@prizedraw.test";
  std::string demo_name = "DemoPlayer";
  std::string demo_password = "prizedraw-demo";
  std::string moderator_email = "mod@prizedraw.test";
  std::string moderator_name = "Moderator";
  std::string moderator_password = "prizedraw-mod";
  // The cheapest argon2id cost instead of the interactive one: for load runs
  // that register thousands of accounts, never for players' accounts.
  bool fast_password_hash = false;
  size_t threads = 0;  // event loops of each server; 0: one per core
  size_t game_per_address = 128;
  size_t web_per_address = 128;
  size_t game_unbound_per_address = 16;
  size_t game_per_player = 4;
  service::AbuseLimits abuse;
  service::ServiceSettings settings;
  // Where the players live: "sqlite:FILE", or "postgresql://..." (a libpq URI;
  // "postgresql:" before libpq's key=value form). Empty: prizedraw.sqlite in the
  // data folder.
  std::string store;
  // PostgreSQL connections the process keeps; 0: twice its event loops, at least 4.
  size_t store_pool = 0;
  // Chat across game-server processes: "local" (this process only) or a
  // redis:// address, with the channel the processes share.
  std::string fanout = "local";
  std::string fanout_channel = "prizedraw:chat";
  // The key that seals each period's seed until its draw; every process on one
  // store needs the same one. Empty: draw-seed.key in the data folder.
  std::filesystem::path draw_key_file;
  // The advert network's Ed25519 key (its 32-byte seed): the receipts it signs
  // are checked with it. Empty: advert-network.key in the data folder.
  std::filesystem::path advert_network_key_file;
  // Instead of serving: recompute the draw of this period from its export (the
  // file, or the store's own export) and hold it against what was published,
  // or print the store's export of the period.
  std::optional<int64_t> verify_draw;
  std::optional<int64_t> export_draw;
  std::filesystem::path draw_file;
  // The store's UTC clock starts here (epoch seconds) and runs on at the real
  // pace: to try the 12:00 draw without waiting for it. Never for players.
  std::optional<int64_t> clock_start;
  // The web service's certificate and key (an operator's); empty: the data
  // folder's own, made on the first run for `tls_names`.
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_key;
  std::vector<std::string> tls_names;  // DNS names and IP addresses; empty: loopback
  std::string log_level = "info";      // trace, debug, info, warn, error, critical, off
  bool log_json = false;               // one JSON object a line instead of text
  std::filesystem::path config_file;   // the TOML file read, if any
  // Behind a load balancer: the balancers' addresses, whose PROXY headers (and
  // X-Forwarded-For) name the client; and the game link's set-up there.
  doors::TrustedNetworks trusted_proxies;
  bool game_behind_balancer = false;
  std::string game_balancer_datagrams;
  // Health, readiness and metrics for the operator, over plain HTTP. Empty
  // address: the web service's when that is loopback, else 127.0.0.1.
  std::string operator_address;
  int operator_port = 9781;  // 0: any free port
  bool no_operator = false;
  // On SIGTERM: how long requests and deliveries in flight may take to finish.
  int drain_seconds = 10;
};

struct ParseOutcome {
  std::optional<Config>
      config;  // nullopt: stop (help, version or configuration shown, or an error)
  int exit_code = 0;
  std::string message;  // what to print: help, version, the configuration, or the error and usage
};

// From the file, the environment and `args` (the program's arguments, without
// its name). --help, --version and --print-config stop with exit code 0 and
// their text; a bad value, an unknown setting or an unreadable file stop with
// exit code 2 and the reason.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();
// The settings in force as a TOML file that reads back the same, secrets hidden.
std::string ConfigText(const std::vector<std::string>& args);

}  // namespace pd::devserver::app
