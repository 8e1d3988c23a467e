// The devserver program's command line: where its data lives, where it listens,
// the demo accounts and the switches that make each sign-in outcome testable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/service/abuse_limits.h"
#include "devserver/service/settings.h"

namespace pd::devserver::app {

struct Config {
  std::filesystem::path data_dir = "devserver-data";
  std::string web_address = "127.0.0.1";
  int web_port = 8443;
  std::string game_address = "127.0.0.1";
  int game_port = 7781;  // TCP and the set-up datagrams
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
  size_t game_unbound_per_address = 16;
  size_t game_per_player = 4;
  service::AbuseLimits abuse;
  service::ServiceSettings settings;
  // Where the players live: "sqlite:FILE", or "postgresql://..." (a libpq URI;
  // "postgresql:" before libpq's key=value form). Empty: prizedraw.sqlite in the
  // data folder.
  std::string store;
  // Chat across game-server processes: "local" (this process only) or a
  // redis:// address, with the channel the processes share.
  std::string fanout = "local";
  std::string fanout_channel = "prizedraw:chat";
  // The key that seals each period's seed until its draw; every process on one
  // store needs the same one. Empty: draw-seed.key in the data folder.
  std::filesystem::path draw_key_file;
  // Instead of serving: recompute the draw of this period from its export (the
  // file, or the store's own export) and hold it against what was published,
  // or print the store's export of the period.
  std::optional<int64_t> verify_draw;
  std::optional<int64_t> export_draw;
  std::filesystem::path draw_file;
  // The store's UTC clock starts here (epoch seconds) and runs on at the real
  // pace: to try the 12:00 draw without waiting for it. Never for players.
  std::optional<int64_t> clock_start;
};

struct ParseOutcome {
  std::optional<Config> config;  // nullopt: stop (help shown or an error)
  int exit_code = 0;
  std::string message;  // the help text or the error
};

ParseOutcome ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace pd::devserver::app
