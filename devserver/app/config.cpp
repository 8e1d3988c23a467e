#include "devserver/app/config.h"

#include <charconv>

namespace pd::devserver::app {

using namespace pd::devserver::service;
namespace {

std::optional<int> ToInt(const std::string& s, int lo, int hi) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

std::string UsageText() {
  return R"(prizedraw-devserver: the reference back end (web service + game server on SQLite)

  --data DIR             data folder: SQLite file, CA and localhost certificate (made on first run)
  --web-address IP       web service address (default 127.0.0.1)
  --web-port N           web service port (default 8443)
  --game-address IP      game server address (default 127.0.0.1)
  --game-port N          game server port, TCP and its set-up datagrams (default 7781)
  --seed-demo            create the demo player and a moderator when missing
  --demo-password P      the demo player's password (default prizedraw-demo)
  --moderator-password P the moderator's password (default prizedraw-mod)
  --app-version V        the app version clients must send (default 1.0.0)
  --wrong-version        answer every sign-in with version "wrong"
  --maintenance          sign-in reports maintenance
  --not-live             sign-in answers "Coming Soon"
  --country CC           the country this service detects for its clients (default GB)
  --allowed-country CC   the country the game is for (default GB)
  --idle-timeout S       game server: seconds of silence before a player is logged out (default 900)
  --max-audio N          audio advert tickets per period (default 20)
  --max-video N          video advert tickets per period (default 10)
  --prize N              the prize of each draw (default 100)
  --puzzle-seed N        make the period's puzzles from this seed: the same puzzles every run
  --site DIR             serve the built web client in DIR at / (build/web/site of the web preset),
                         and take the browser's game link over WebSocket at /link
  --link-origin ORIGIN   also take the browser's game link from pages of ORIGIN (https://host:port;
                         the web service's own origin always may; repeatable)

Limits (the defaults suit players; a load run from one address raises them):
  --threads N                    event loops of each server (default: one per core)
  --game-per-address N           game connections from one address (default 128)
  --game-unbound-per-address N   of those, bound to no player yet (default 16)
  --game-per-player N            game connections of one player; a newer one closes the oldest (default 4)
  --chat-burst N                 chat messages a player (and a connection) may send at once (default 5)
  --chat-per-minute N            and then per minute (default 30)
  --signin-per-minute N          sign-in attempts per e-mail address (default 5)
  --signin-per-minute-address N  sign-in attempts per client address (default 20)
  --registrations-per-hour N     registrations per client address (default 5)
  --fast-password-hash           the cheapest argon2id cost, for load runs only

Several processes (README: two processes on one store):
  --store sqlite:FILE|postgresql:URI   the store (default: sqlite: prizedraw.sqlite in the data folder); give
                                 PostgreSQL's password in PGPASSWORD or ~/.pgpass rather than in the URI
  --fanout local|redis://HOST[:PORT]   chat fan-out across game-server processes (default local); the
                                 password in PRIZEDRAW_REDIS_PASSWORD (or redis://:PASSWORD@HOST:PORT)
  --fanout-channel NAME          the Redis channel the processes share (default prizedraw:chat)
  --draw-key FILE                the key that seals each period's seed until its draw, shared by every
                                 process on one store (default: draw-seed.key in the data folder, made on first run)

The verifiable draw (README: the draw anyone can check):
  --export-draw PERIOD           print the export of a drawn period (its end, in epoch seconds) and stop
  --verify-draw PERIOD           recompute the period's winner from its export and check it against the
                                 published commitment, seed, table digest and winner; exit 1 if any differs
  --draw-file FILE               with --verify-draw: the export to check (default: the store's own)
  --clock-start EPOCH            start the store's UTC clock at EPOCH seconds (to try the noon draw; never for players)
  --help
)";
}

namespace {

// The options after the program's name, read one at a time; a value is the
// argument after its option.
struct Cursor {
  const std::vector<std::string>& args;
  size_t i = 0;
  std::optional<std::string> Value() {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  }
  std::optional<int> Number(int lo, int hi) {
    auto v = Value();
    return v ? ToInt(*v, lo, hi) : std::nullopt;
  }
};

// Each kind of option: nullopt when `a` is not of that kind; otherwise applied
// to `c`, with an empty text, or the reason it cannot be.
using Applied = std::optional<std::string>;

Applied SetSwitch(const std::string& a, Cursor&, Config& c) {
  if (a == "--seed-demo") {
    c.seed_demo = true;
  } else if (a == "--wrong-version") {
    c.settings.force_wrong_version = true;
  } else if (a == "--maintenance") {
    c.settings.maintenance = true;
  } else if (a == "--not-live") {
    c.settings.not_live = true;
  } else if (a == "--fast-password-hash") {
    c.fast_password_hash = true;
  } else {
    return std::nullopt;
  }
  return "";
}

Applied SetText(const std::string& a, Cursor& at, Config& c) {
  if (a != "--data" && a != "--web-address" && a != "--game-address" && a != "--demo-password" &&
      a != "--moderator-password" && a != "--app-version" && a != "--country" &&
      a != "--allowed-country")
    return std::nullopt;
  auto v = at.Value();
  if (!v || v->empty()) return a + " needs a value";
  if (a == "--data") c.data_dir = *v;
  if (a == "--web-address") c.web_address = *v;
  if (a == "--game-address") c.game_address = *v;
  if (a == "--demo-password") c.demo_password = *v;
  if (a == "--moderator-password") c.moderator_password = *v;
  if (a == "--app-version") c.settings.app_version = *v;
  if (a == "--country") c.settings.detected_country = *v;
  if (a == "--allowed-country") c.settings.allowed_country = *v;
  return "";
}

// Where the store, the fan-out and the draw's files are.
Applied SetPlace(const std::string& a, Cursor& at, Config& c) {
  if (a != "--fanout" && a != "--fanout-channel" && a != "--draw-key" && a != "--draw-file" &&
      a != "--store")
    return std::nullopt;
  auto v = at.Value();
  if (!v || v->empty()) return a + " needs a value";
  if (a == "--store") {
    const bool sqlite = v->rfind("sqlite:", 0) == 0 && v->size() > 7;
    const bool pg =
        (v->rfind("postgresql:", 0) == 0 && v->size() > 11) || v->rfind("postgres://", 0) == 0;
    if (!sqlite && !pg) return std::string("--store is sqlite:FILE or postgresql:URI");
    c.store = *v;
  }
  if (a == "--fanout") {
    if (*v != "local" && v->rfind("redis://", 0) != 0)
      return std::string("--fanout is local or a redis:// address");
    c.fanout = *v;
  }
  if (a == "--fanout-channel") c.fanout_channel = *v;
  if (a == "--draw-key") c.draw_key_file = *v;
  if (a == "--draw-file") c.draw_file = *v;
  return "";
}

// The built web client, and the other origins its game link may come from.
Applied SetSite(const std::string& a, Cursor& at, Config& c) {
  if (a != "--site" && a != "--link-origin") return std::nullopt;
  auto v = at.Value();
  if (!v || v->empty()) return a + " needs a value";
  if (a == "--site") c.site_dir = *v;
  if (a == "--link-origin") {
    if (v->rfind("https://", 0) != 0 || v->find('/', 8) != std::string::npos)
      return std::string("--link-origin takes an origin such as https://host:8443");
    c.link_origins.push_back(*v);
  }
  return "";
}

// Epoch seconds: a drawn period's end, or the clock's start.
Applied SetMoment(const std::string& a, Cursor& at, Config& c) {
  if (a != "--verify-draw" && a != "--export-draw" && a != "--clock-start") return std::nullopt;
  auto v = at.Value();
  int64_t period = 0;
  auto [end, ec] =
      v ? std::from_chars(v->data(), v->data() + v->size(), period) : std::from_chars_result{};
  if (!v || v->empty() || ec != std::errc() || end != v->data() + v->size() || period <= 0) {
    return a + (a == "--clock-start" ? " needs epoch seconds"
                                     : " needs a period: the epoch second of its end");
  }
  (a == "--verify-draw"   ? c.verify_draw
   : a == "--export-draw" ? c.export_draw
                          : c.clock_start) = period;
  return "";
}

Applied SetNumber(const std::string& a, Cursor& at, Config& c) {
  if (a == "--web-port" || a == "--game-port") {
    auto v = at.Number(1, 65535);
    if (!v) return a + " needs a port number";
    (a == "--web-port" ? c.web_port : c.game_port) = *v;
  } else if (a == "--idle-timeout") {
    auto v = at.Number(1, 86400 * 7);
    if (!v) return std::string("--idle-timeout needs seconds");
    c.settings.idle_timeout_s = *v;
  } else if (a == "--puzzle-seed") {
    auto v = at.Number(0, 1000000000);
    if (!v) return std::string("--puzzle-seed needs a number");
    c.puzzle_seed = static_cast<uint32_t>(*v);
  } else if (a == "--max-audio" || a == "--max-video" || a == "--prize") {
    auto v = at.Number(0, 1000000);
    if (!v) return a + " needs a number";
    if (a == "--max-audio") c.settings.max_audio = *v;
    if (a == "--max-video") c.settings.max_video = *v;
    if (a == "--prize") c.settings.prize_money = *v;
  } else {
    return std::nullopt;
  }
  return "";
}

// The bounds of the servers and of the abuse limits.
Applied SetLimit(const std::string& a, Cursor& at, Config& c) {
  if (a != "--threads" && a != "--game-per-address" && a != "--game-unbound-per-address" &&
      a != "--game-per-player" && a != "--chat-burst" && a != "--chat-per-minute" &&
      a != "--signin-per-minute" && a != "--signin-per-minute-address" &&
      a != "--registrations-per-hour")
    return std::nullopt;
  auto v = at.Number(a == "--threads" ? 0 : 1, 10000000);
  if (!v) return a + " needs a number";
  const auto n = static_cast<size_t>(*v);
  if (a == "--threads") c.threads = n;
  if (a == "--game-per-address") c.game_per_address = n;
  if (a == "--game-unbound-per-address") c.game_unbound_per_address = n;
  if (a == "--game-per-player") c.game_per_player = n;
  if (a == "--chat-burst") c.settings.chat_burst = c.settings.connection_chat_burst = *v;
  if (a == "--chat-per-minute")
    c.settings.chat_per_second = c.settings.connection_chat_per_second = *v / 60.0;
  if (a == "--signin-per-minute") c.abuse.signin_per_email.attempts = *v;
  if (a == "--signin-per-minute-address") c.abuse.signin_per_address.attempts = *v;
  if (a == "--registrations-per-hour") c.abuse.register_per_address.attempts = *v;
  return "";
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  Config c;
  ParseOutcome out;
  auto fail = [&](std::string why) {
    out.config.reset();
    out.exit_code = 2;
    out.message = why + "\n\n" + UsageText();
    return out;
  };
  constexpr Applied (*kKinds[])(const std::string&, Cursor&, Config&) = {
      SetSwitch, SetText, SetPlace, SetSite, SetMoment, SetNumber, SetLimit};
  for (Cursor at{args}; at.i < args.size(); ++at.i) {
    const std::string& a = args[at.i];
    if (a == "--help" || a == "-h") {
      out.message = UsageText();
      return out;
    }
    Applied applied;
    for (auto kind : kKinds) {
      if ((applied = kind(a, at, c))) break;
    }
    if (!applied) return fail("unknown option " + a);
    if (!applied->empty()) return fail(*applied);
  }
  if (!c.draw_file.empty() && !c.verify_draw) return fail("--draw-file goes with --verify-draw");
  if (c.verify_draw && c.export_draw)
    return fail("--verify-draw and --export-draw are one at a time");
  out.config = std::move(c);
  return out;
}

}  // namespace pd::devserver::app
