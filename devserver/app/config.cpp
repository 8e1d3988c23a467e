#include "devserver/app/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <CLI/CLI.hpp>

namespace pd::devserver::app {
namespace {

const char* kSummary =
    "prizedraw-devserver: the reference back end (web service + game server, on SQLite or "
    "PostgreSQL)";

// A TOML file as CLI11's configuration: every value becomes the setting named by
// its key, a table's name and its keys joined by '-' ([web] port is web-port),
// underscores written as dashes. Arrays become comma-separated lists.
class TomlConfig final : public CLI::Config {
 public:
  std::string to_config(const CLI::App*, bool, bool, std::string) const override { return ""; }

  std::vector<CLI::ConfigItem> from_config(std::istream& in) const override {
    std::stringstream text;
    text << in.rdbuf();
    toml::table root;
    try {
      root = toml::parse(text.str());
    } catch (const toml::parse_error& e) {
      throw CLI::ConversionError(fmt::format("the configuration file, line {}, column {}: {}",
                                             e.source().begin.line, e.source().begin.column,
                                             e.description()));
    }
    std::vector<CLI::ConfigItem> items;
    Flatten(root, "", items);
    return items;
  }

 private:
  static std::string Name(std::string_view prefix, std::string_view key) {
    std::string name = std::string(prefix) + std::string(key);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
  }
  static std::string Text(const toml::node& node) {
    if (auto s = node.as_string()) return s->get();
    if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
    if (auto i = node.as_integer()) return std::to_string(i->get());
    if (auto f = node.as_floating_point()) return fmt::format("{}", f->get());
    throw CLI::ConversionError(
        "the configuration file holds a value that is no string, number "
        "or true/false");
  }
  static void Flatten(const toml::table& table, const std::string& prefix,
                      std::vector<CLI::ConfigItem>& items) {
    for (const auto& [key, node] : table) {
      const std::string name = Name(prefix, key.str());
      if (auto sub = node.as_table()) {
        Flatten(*sub, name + "-", items);
        continue;
      }
      CLI::ConfigItem item;
      item.name = name;
      if (auto array = node.as_array()) {
        std::string joined;
        for (const auto& element : *array) joined += (joined.empty() ? "" : ",") + Text(element);
        item.inputs = {joined};
      } else {
        item.inputs = {Text(node)};
      }
      items.push_back(std::move(item));
    }
  }
};

CLI::Validator Store() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        const bool sqlite = v.rfind("sqlite:", 0) == 0 && v.size() > 7;
        const bool pg =
            (v.rfind("postgresql:", 0) == 0 && v.size() > 11) || v.rfind("postgres://", 0) == 0;
        return sqlite || pg ? "" : "--store is sqlite:FILE or postgresql:URI";
      },
      "", "store");
}

CLI::Validator Fanout() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return v == "local" || v.rfind("redis://", 0) == 0
                   ? ""
                   : "--fanout is local or a redis:// address";
      },
      "", "fanout");
}

CLI::Validator Networks() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        auto nets = doors::ParseTrustedNetworks(v);
        return nets ? "" : nets.error().message;
      },
      "", "networks");
}

CLI::Validator Ipv4() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return doors::ParseIpv4(v) ? "" : "'" + v + "' is not an IPv4 address";
      },
      "", "ipv4");
}

// A page's origin: https://host or https://host:port, nothing after it.
CLI::Validator Origin() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return v.rfind("https://", 0) == 0 && v.size() > 8 && v.find('/', 8) == std::string::npos
                   ? ""
                   : "--link-origin takes an origin such as https://host:8443";
      },
      "", "origin");
}

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& v) -> std::string { return v.empty() ? "needs a value" : ""; }, "",
      "not empty");
}

// Everything the program takes, bound to `c`. The limits that set several
// fields at once go through functions.
struct Declared {
  std::unique_ptr<CLI::App> app;
  bool print_config = false;
  std::string trusted_proxies;
  std::string tls_names;
};

std::unique_ptr<Declared> Declare(Config& c) {
  auto d = std::make_unique<Declared>();
  d->app = std::make_unique<CLI::App>(kSummary, "prizedraw-devserver");
  CLI::App& app = *d->app;
  app.option_defaults()->always_capture_default()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  // A setting the file names but nothing takes is a mistake, never ignored.
  app.allow_config_extras(CLI::config_extras_mode::error);
  app.footer(
      "Each setting may also come from a TOML file (--config) and from an environment variable "
      "PRIZEDRAW_<NAME> (--web-port: PRIZEDRAW_WEB_PORT); a flag wins over the variable, which "
      "wins "
      "over the file. Passwords stay off the command line: PostgreSQL's in PGPASSWORD or "
      "~/.pgpass, "
      "Redis's in PRIZEDRAW_REDIS_PASSWORD.");
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", std::string("prizedraw-devserver ") + PRIZEDRAW_VERSION);
  app.config_formatter(std::make_shared<TomlConfig>());
  app.set_config("--config", "", "read the settings from this TOML file first (see man 8)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  app.add_flag("--print-config", d->print_config,
               "print the settings in force (file, environment, flags) as TOML and stop");
  app.add_option("--log-level", c.log_level, "trace, debug, info, warn, error, critical or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
  app.add_flag("--log-json", c.log_json, "log one JSON object a line");

  auto where = "Addresses and data";
  app.add_option("--data", c.data_dir,
                 "data folder: SQLite file, CA and certificate, draw key (made on first run)")
      ->type_name("DIR")
      ->check(NotEmpty())
      ->group(where);
  app.add_option("--web-address", c.web_address, "web service address")
      ->type_name("IP")
      ->check(NotEmpty())
      ->group(where);
  app.add_option("--web-port", c.web_port, "web service port")
      ->type_name("N")
      ->check(CLI::Range(1, 65535))
      ->group(where);
  app.add_option("--game-address", c.game_address, "game server address (the port is always 7781)")
      ->type_name("IP")
      ->check(NotEmpty())
      ->group(where);
  app.add_option("--tls-certificate", c.tls_certificate,
                 "the web service's certificate (PEM, chain first); with --tls-key")
      ->type_name("FILE")
      ->group(where);
  app.add_option("--tls-key", c.tls_key, "the certificate's private key (PEM)")
      ->type_name("FILE")
      ->group(where);
  app.add_option("--tls-names", d->tls_names,
                 "names and addresses the certificate made on the first run is for (comma-"
                 "separated; default: localhost, 127.0.0.1 and the web address)")
      ->type_name("LIST")
      ->group(where);
  app.add_option("--operator-address", c.operator_address,
                 "/healthz, /readyz and /metrics over plain HTTP (default: the web address when "
                 "it is loopback, else 127.0.0.1)")
      ->type_name("IP")
      ->group(where);
  app.add_option("--operator-port", c.operator_port, "their port (0: any free port)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535))
      ->group(where);
  app.add_flag("--no-operator", c.no_operator, "no operator endpoints")->group(where);
  app.add_option("--drain-seconds", c.drain_seconds,
                 "on SIGTERM, how long requests and deliveries in flight may take")
      ->type_name("S")
      ->check(CLI::Range(0, 3600))
      ->group(where);
  app.add_option("--threads", c.threads, "event loops of each server (0: one per core)")
      ->type_name("N")
      ->check(CLI::Range(0, 10000000))
      ->group(where);

  auto site = "The web client in a phone's browser";
  app.add_option("--site", c.site_dir,
                 "serve the built web client in DIR at / (build/web/site of the web preset), and "
                 "take the browser's game link over WebSocket at /link")
      ->type_name("DIR")
      ->check(NotEmpty())
      ->group(site);
  // Repeatable, or one comma-separated list (the form a file's array and the
  // environment give).
  app.add_option("--link-origin", c.link_origins,
                 "also take the browser's game link from pages of ORIGIN (https://host:port; the "
                 "web service's own origin always may)")
      ->type_name("ORIGIN")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->delimiter(',')
      ->check(Origin())
      ->group(site);

  auto game = "Accounts and the game";
  app.add_flag("--seed-demo", c.seed_demo, "create the demo player and a moderator when missing")
      ->group(game);
  app.add_option("--demo-password", c.demo_password, "the demo player's password")
      ->type_name("P")
      ->check(NotEmpty())
      ->group(game);
  app.add_option("--moderator-password", c.moderator_password, "the moderator's password")
      ->type_name("P")
      ->check(NotEmpty())
      ->group(game);
  app.add_option("--app-version", c.settings.app_version, "the app version clients must send")
      ->type_name("V")
      ->check(NotEmpty())
      ->group(game);
  app.add_flag("--wrong-version", c.settings.force_wrong_version,
               "answer every sign-in with version \"wrong\"")
      ->group(game);
  app.add_flag("--maintenance", c.settings.maintenance, "sign-in reports maintenance")->group(game);
  app.add_flag("--not-live", c.settings.not_live, "sign-in answers \"Coming Soon\"")->group(game);
  app.add_option("--country", c.settings.detected_country,
                 "the country this service detects for its clients")
      ->type_name("CC")
      ->check(NotEmpty())
      ->group(game);
  app.add_option("--allowed-country", c.settings.allowed_country, "the country the game is for")
      ->type_name("CC")
      ->check(NotEmpty())
      ->group(game);
  app.add_option("--idle-timeout", c.settings.idle_timeout_s,
                 "game server: seconds of silence before a player is logged out")
      ->type_name("S")
      ->check(CLI::Range(1, 86400 * 7))
      ->group(game);
  app.add_option("--max-audio", c.settings.max_audio, "audio advert tickets per period")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000))
      ->group(game);
  app.add_option("--max-video", c.settings.max_video, "video advert tickets per period")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000))
      ->group(game);
  app.add_option("--prize", c.settings.prize_money, "the prize of each draw")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000))
      ->group(game);
  app.add_option_function<uint32_t>(
         "--puzzle-seed", [&c](uint32_t v) { c.puzzle_seed = v; },
         "make the period's puzzles from this seed: the same puzzles every run")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000000))
      ->group(game);

  auto limits = "Limits (the defaults suit players; a load run from one address raises them)";
  app.add_option("--game-per-address", c.game_per_address, "game connections from one address")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option("--web-per-address", c.web_per_address,
                 "web connections from one address, an IPv6 one by its /64 (of 4096 in all)")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option("--game-unbound-per-address", c.game_unbound_per_address,
                 "of those, bound to no player yet")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option("--game-per-player", c.game_per_player,
                 "game connections of one player; a newer one closes the oldest")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option_function<int>(
         "--chat-burst",
         [&c](int v) { c.settings.chat_burst = c.settings.connection_chat_burst = v; },
         "chat messages a player (and a connection) may send at once")
      ->type_name("N")
      ->default_str("5")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option_function<int>(
         "--chat-per-minute",
         [&c](int v) {
           c.settings.chat_per_second = c.settings.connection_chat_per_second = v / 60.0;
         },
         "and then per minute")
      ->type_name("N")
      ->default_str("30")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option_function<int>(
         "--signin-per-minute",
         [&c](int v) {
           c.abuse.signin_per_email.attempts = c.abuse.signin_per_address_email.attempts = v;
         },
         "sign-in attempts per e-mail address, from one address and from addresses it has not "
         "signed in from")
      ->type_name("N")
      ->default_str("5")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option("--signin-per-minute-address", c.abuse.signin_per_address.attempts,
                 "sign-in attempts per client address")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_option("--registrations-per-hour", c.abuse.register_per_address.attempts,
                 "registrations per client address")
      ->type_name("N")
      ->check(CLI::Range(1, 10000000))
      ->group(limits);
  app.add_flag("--fast-password-hash", c.fast_password_hash,
               "the cheapest argon2id cost, for load runs only")
      ->group(limits);

  auto several = "Several processes (README: the back end on several processes)";
  app.add_option("--store", c.store,
                 "the store: sqlite:FILE (default prizedraw.sqlite in the data folder) or "
                 "postgresql:URI; give PostgreSQL's password in PGPASSWORD or ~/.pgpass")
      ->type_name("URI")
      ->check(Store())
      ->group(several);
  app.add_option("--store-pool", c.store_pool,
                 "PostgreSQL connections this process keeps (0: twice its event loops, at "
                 "least 4); the sum over the processes stays under the server's "
                 "max_connections")
      ->type_name("N")
      ->check(CLI::Range(0, 10000))
      ->group(several);
  app.add_option("--fanout", c.fanout,
                 "chat across game-server processes: local or redis://HOST[:PORT] (the password "
                 "in PRIZEDRAW_REDIS_PASSWORD)")
      ->type_name("ADDRESS")
      ->check(Fanout())
      ->group(several);
  app.add_option("--fanout-channel", c.fanout_channel, "the Redis channel the processes share")
      ->type_name("NAME")
      ->check(NotEmpty())
      ->group(several);
  app.add_option("--draw-key", c.draw_key_file,
                 "the key sealing each period's seed until its draw, shared by every process on "
                 "one store (default: draw-seed.key in the data folder)")
      ->type_name("FILE")
      ->check(NotEmpty())
      ->group(several);
  app.add_option("--advert-network-key", c.advert_network_key_file,
                 "the advert network's signing key, whose receipts the awards carry, shared by "
                 "every process (default: advert-network.key in the data folder)")
      ->type_name("FILE")
      ->check(NotEmpty())
      ->group(several);
  app.add_option("--trusted-proxies", d->trusted_proxies,
                 "the load balancers' addresses (IPv4, a/n networks): their connections may start "
                 "with a PROXY protocol v2 header, their requests name the client in "
                 "X-Forwarded-For")
      ->type_name("LIST")
      ->check(Networks())
      ->group(several);
  app.add_flag("--game-behind-balancer", c.game_behind_balancer,
               "the game link's set-up behind a TCP balancer: complete without the client's "
               "datagram, answer every set-up datagram")
      ->group(several);
  app.add_option("--game-balancer-datagrams", c.game_balancer_datagrams,
                 "also answer set-up datagrams sent to IP, the balancer's address on this machine "
                 "(implies --game-behind-balancer)")
      ->type_name("IP")
      ->check(Ipv4())
      ->group(several);

  auto draw = "The verifiable draw (README: the draw anyone can check)";
  auto period = [](std::optional<int64_t>& into) { return [&into](int64_t v) { into = v; }; };
  app.add_option_function<int64_t>("--export-draw", period(c.export_draw),
                                   "print the export of a drawn period (its end, in epoch "
                                   "seconds) and stop")
      ->type_name("PERIOD")
      ->check(CLI::PositiveNumber)
      ->group(draw);
  app.add_option_function<int64_t>("--verify-draw", period(c.verify_draw),
                                   "recompute the period's winner from its export and check it "
                                   "against what was published; exit 1 if any differs")
      ->type_name("PERIOD")
      ->check(CLI::PositiveNumber)
      ->group(draw);
  app.add_option("--draw-file", c.draw_file,
                 "with --verify-draw: the export to check (default: the store's own)")
      ->type_name("FILE")
      ->check(NotEmpty())
      ->group(draw);
  app.add_option_function<int64_t>("--clock-start", period(c.clock_start),
                                   "start the store's UTC clock at EPOCH seconds (to try the "
                                   "noon draw; never for players)")
      ->type_name("EPOCH")
      ->check(CLI::PositiveNumber)
      ->group(draw);

  return d;
}

// Whether `args` set the option --`name` (either form).
bool Named(const std::vector<std::string>& args, const std::string& name) {
  const std::string flag = "--" + name;
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return a == flag || a.rfind(flag + "=", 0) == 0;
  });
}

// The PRIZEDRAW_<NAME> variables of the settings `args` leave out, as
// arguments (a setting that takes a list would otherwise add the command
// line's values to the variable's instead of replacing them); the file fills
// in only what neither gave.
std::vector<std::string> FromEnvironment(const CLI::App& app,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const CLI::Option* o : app.get_options()) {
    const std::string name = o->get_lnames().empty() ? "" : o->get_lnames().front();
    if (name.empty() || name == "help" || name == "version" || name == "print-config") continue;
    if (Named(args, name)) continue;
    std::string variable = "PRIZEDRAW_" + name;
    std::transform(variable.begin(), variable.end(), variable.begin(),
                   [](char ch) { return ch == '-' ? '_' : static_cast<char>(std::toupper(ch)); });
    const char* value = std::getenv(variable.c_str());
    if (!value) continue;
    out.push_back("--" + name + "=" + value);
  }
  return out;
}

// A TOML basic string.
std::string Quoted(const std::string& value) {
  std::string quoted = "\"";
  for (char ch : value) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return quoted + "\"";
}

// The options' values as TOML: strings quoted; passwords left out, and the one
// inside an address hidden.
std::string Render(const CLI::App& app) {
  std::string out = "# prizedraw-devserver " PRIZEDRAW_VERSION " settings\n";
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_lnames().empty()) continue;
    const std::string name = o->get_lnames().front();
    if (name == "help" || name == "version" || name == "print-config" || name == "config") continue;
    if (o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) {
      if (o->count() == 0) {
        out += fmt::format("# {} = (not set)\n", name);
        continue;
      }
      std::string items;
      for (const std::string& r : o->results()) items += (items.empty() ? "" : ", ") + Quoted(r);
      out += fmt::format("{} = [{}]\n", name, items);
      continue;
    }
    std::string value = o->count() > 0 ? o->results().back() : o->get_default_str();
    const bool flag = o->get_expected_max() == 0;
    if (!flag && value.empty() && o->count() == 0) {
      out += fmt::format("# {} = (not set)\n", name);
      continue;
    }
    if (flag) {
      value =
          (value == "true" || value == "1" || (o->count() > 0 && value.empty())) ? "true" : "false";
    }
    if (name.ends_with("password")) {
      out += fmt::format("# {} = (hidden)\n", name);
      continue;
    }
    // A password inside an address: scheme://user:SECRET@host.
    if (auto scheme = value.find("://"); scheme != std::string::npos) {
      auto at = value.find('@', scheme);
      auto colon = value.find(':', scheme + 3);
      if (at != std::string::npos && colon != std::string::npos && colon < at)
        value = value.substr(0, colon + 1) + "(hidden)" + value.substr(at);
    }
    double as_number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), as_number);
    const bool number = !value.empty() && ec == std::errc() && end == value.data() + value.size();
    if (flag || number) {
      out += fmt::format("{} = {}\n", name, value);
    } else {
      out += fmt::format("{} = {}\n", name, Quoted(value));
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string UsageText() {
  Config c;
  return Declare(c)->app->help();
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome out;
  Config c;
  auto d = Declare(c);
  CLI::App& app = *d->app;
  auto fail = [&](const std::string& why) {
    out.config.reset();
    out.exit_code = 2;
    out.message = why + "\n\n" + app.help();
    return out;
  };
  try {
    std::vector<std::string> all = FromEnvironment(app, args);
    all.insert(all.end(), args.begin(), args.end());
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(all.rbegin(), all.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out.message = app.help();
    return out;
  } catch (const CLI::CallForVersion&) {
    out.message = app.version() + "\n";
    return out;
  } catch (const CLI::ConfigError& e) {
    return fail(std::string("the configuration file: ") + e.what());
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  if (auto* config = app.get_config_ptr(); config && config->count() > 0)
    c.config_file = config->as<std::string>();
  if (!d->trusted_proxies.empty())
    c.trusted_proxies = doors::ParseTrustedNetworks(d->trusted_proxies).value();
  c.tls_names = Split(d->tls_names);
  if (c.tls_certificate.empty() != c.tls_key.empty())
    return fail("--tls-certificate and --tls-key go together");
  if (!c.draw_file.empty() && !c.verify_draw) return fail("--draw-file goes with --verify-draw");
  if (c.verify_draw && c.export_draw)
    return fail("--verify-draw and --export-draw are one at a time");
  if (d->print_config) {
    out.message = Render(app);
    return out;
  }
  out.config = std::move(c);
  return out;
}

std::string ConfigText(const std::vector<std::string>& args) {
  std::vector<std::string> with = args;
  with.push_back("--print-config");
  return ParseCommandLine(with).message;
}

}  // namespace pd::devserver::app
