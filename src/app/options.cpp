/*
 * Turns the command line into Options with CLI11 and supplies the help text. Declare describes
 * each option along with the check on its value, and both ParseOptions and HelpText build on it,
 * so the help cannot drift from what is accepted. Parsing fills some fields of Options directly
 * and others by way of strings that are copied over only when the option was given. Rules that
 * involve two options come last, once all the arguments have been read.
 */
#include "app/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace pd::app {

namespace {

// inet_pton returns 1 only for a complete dotted address of four numbers; a host name such as
// localhost gives 0.
bool IsIpv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// The whole text has to be one number from 0 up. "12x" fails because reading stops before the end,
// "-5" because it is negative, and a number too large for an int because from_chars reports an
// error. An empty text fails too.
std::optional<int> ParseCount(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// Reads date, hour and minute first, then the optional seconds. For "2026-12-22T11:59:30.25Z" the
// scan consumes 16 characters and leaves ":30.25Z"; the seconds are the "30.25" between the colon
// and the Z, and "Z" is what remains for the last test.
std::optional<platform::UtcTime> ParseUtc(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
  // The %n stores how many characters were read and does not count as a conversion, so a full
  // match returns 5.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &consumed) != 5) {
    return std::nullopt;
  }
  std::string rest = text.substr(static_cast<size_t>(consumed));
  double seconds = 0;
  if (!rest.empty() && rest[0] == ':') {
    size_t z = rest.find('Z');
    if (z == std::string::npos) return std::nullopt;
    std::string sec = rest.substr(1, z - 1);
    if (sec.empty() || sec.size() > 12) return std::nullopt;
    auto [end, ec] = std::from_chars(sec.data(), sec.data() + sec.size(), seconds);
    if (ec != std::errc() || end != sec.data() + sec.size()) return std::nullopt;
    rest = rest.substr(z);
  }
  // Compared whole, so a missing Z and any text after it are both refused.
  if (rest != "Z") return std::nullopt;
  using namespace std::chrono;
  // ok() refuses dates that the calendar lacks, such as 30 February. The bound of 61 on the
  // seconds lets a leap second through: 11:59:60 becomes 12:00:00.
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Written as "within range" so that a NaN ("nan" reads as a number) is refused too.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || !(seconds >= 0 && seconds < 61))
    return std::nullopt;
  auto t = sys_days{ymd} + hours{h} + minutes{mi};
  // The added half rounds to the nearest microsecond, where the cast alone would cut off: 0.29 s
  // could come out as 289999 if the product fell just below 290000.
  return time_point_cast<microseconds>(t) +
         microseconds{static_cast<long long>(seconds * 1e6 + 0.5)};
}

std::string FormatUtc(platform::UtcTime t) {
  using namespace std::chrono;
  // floor rounds down for instants before 1970 as well, so the time of day is never negative.
  // Fractions of a second are cut off in the output, not rounded: 30.75 prints as 30.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

namespace {

// Checks that give the reason in the program's own words.
CLI::Validator Check(std::function<std::string(std::string&)> check) {
  // CLI11 takes an empty result as acceptance and any other text as the error message. The check
  // gets the value by reference, so one installed with transform can also rewrite it.
  return CLI::Validator(std::move(check), "", "");
}

// The parser and the strings it writes to. CLI11 keeps references to these strings, so the object
// is made on the heap and must not be copied or taken apart before parsing is over. The Options
// given to Declare are referenced in the same way and have to outlive it.
struct Declared {
  std::unique_ptr<CLI::App> app;
  std::string web_url, game_server, ca_file, data_dir, assets_dir, start_utc, script;
};

// Every option, bound to `o`.
std::unique_ptr<Declared> Declare(Options& o) {
  auto d = std::make_unique<Declared>();
  d->app = std::make_unique<CLI::App>(
      "prizedraw - the prize-draw client in a desktop window, or headless for scripts.\n\n"
      "  prizedraw [options]                          open the 540x960 window\n"
      "  prizedraw --script FILE|- [opts]             the window, running a script first\n"
      "                                               (it stays open when the script\n"
      "                                               passes; a failed one ends it)\n"
      "  prizedraw --headless --script FILE|- [opts]  run a script without a window\n\n"
      "Every option takes its value as the next argument or after '=' (--scene=Titlescreen).",
      "prizedraw");
  CLI::App& app = *d->app;
  // An option given twice takes its last value, so "--scene A --scene B" starts B. The default is
  // copied into each option as it is added, which is why it is set before the first one.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.get_formatter()->column_width(26);
  app.set_version_flag("--version", std::string("prizedraw ") + PRIZEDRAW_VERSION);
  app.add_option("--web-url", d->web_url, "web service base address (build default otherwise)")
      ->type_name("URL")
      ->transform(Check([](std::string& v) -> std::string {
        // Kept for the second message, since by then the slashes have been stripped from the
        // value.
        const std::string given = v;
        if (v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0)
          return "--web-url must start with https:// or http://, got '" + v + "'";
        while (!v.empty() && v.back() == '/') v.pop_back();  // paths are appended with '/'
        // Without a host ("https:///", which would leave "https:") every post
        // would fail as a lost connection, retried for ever.
        const size_t scheme_end = v.find("://");
        if (scheme_end == std::string::npos || scheme_end + 3 >= v.size() ||
            v[scheme_end + 3] == '/')
          return "--web-url needs a host after the scheme, got '" + given + "'";
        return "";
      }));
  app.add_option("--game-server", d->game_server, "game-server address; the port is always 7781")
      ->type_name("IPV4")
      ->check(Check([](std::string& v) -> std::string {
        return IsIpv4(v) ? "" : "--game-server must be an IPv4 address, got '" + v + "'";
      }));
  app.add_option("--ca-file", d->ca_file, "extra CA certificate trusted by the web client")
      ->type_name("FILE");
  app.add_option("--data-dir", d->data_dir,
                 "preferences, secure store and log folder (window default: "
                 "~/.local/share/prizedraw, its log in ~/.local/state/prizedraw; headless "
                 "default: a fresh temporary folder, removed at exit)")
      ->type_name("DIR");
  app.add_option("--assets-dir", d->assets_dir,
                 "scenes, prefabs, images and sounds (default: ../share/prizedraw from the "
                 "program's folder)")
      ->type_name("DIR");
  // The check only tests the text. ParseOptions converts it again after parsing, and because of
  // this check that conversion yields a value.
  app.add_option("--start-utc", d->start_utc,
                 "start the clock at a UTC instant, e.g. 2026-12-22T11:59:30Z (headless: the "
                 "virtual clock starts there; window: the clock runs on from that instant)")
      ->type_name("TIME")
      ->check(Check([](std::string& v) -> std::string {
        return ParseUtc(v)
                   ? ""
                   : "--start-utc wants a UTC time like 2026-12-22T11:59:30Z, got '" + v + "'";
      }));
  // Written straight into the Options, whose default stands when the option is absent. Empty names
  // and those with a slash or two dots in a row are refused, so the value cannot be a path to
  // another folder.
  app.add_option("--scene", o.scene,
                 "first scene (default Titlescreen; Main and LoggingIn need a sign-in, so they "
                 "are reached from it)")
      ->type_name("NAME")
      ->check(Check([](std::string& v) -> std::string {
        if (v.empty() || v.find('/') != std::string::npos || v.find("..") != std::string::npos)
          return "--scene wants a scene name such as Titlescreen, got '" + v + "'";
        // The scenes after the sign-in work on the session that only the title
        // screen's sign-in makes: started directly, they would wait forever.
        if (v == "Main" || v == "LoggingIn")
          return "--scene " + v +
                 " needs a signed-in session, which only the title screen's sign-in makes: "
                 "start without --scene and sign in (a script can, see docs/main.script)";
        return "";
      }));
  app.add_flag("--headless", o.headless, "no window; needs --script");
  app.add_flag("--real-clock", o.real_clock, "headless on the system clock: waits take real time");
  app.add_option("--script", d->script,
                 "the script to run (headless or in the window); - reads standard input")
      ->type_name("FILE");
  // Negative counts are refused, which leaves the default of -1 to mean that the option was not
  // given.
  app.add_option("--screenshot-after", o.screenshot_after,
                 "window: save a screenshot after N frames, then quit")
      ->type_name("N")
      ->check(Check([](std::string& v) -> std::string {
        return ParseCount(v) ? "" : "--screenshot-after wants a frame count, got '" + v + "'";
      }));
  app.add_option("--screenshot-file", o.screenshot_file,
                 "where --screenshot-after writes (default prizedraw.png)")
      ->type_name("FILE");
  app.add_flag("--verbose", o.verbose, "debug logging, and the status line from the start");
  return d;
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& args) {
  Options o;
  auto d = Declare(o);
  CLI::App& app = *d->app;
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // Help and version requests arrive as exceptions as well. They return before the rules on
    // combined options, so "--headless --help" prints the help and does not complain about a
    // missing script.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    o.help = true;
    return {o, ""};
  } catch (const CLI::CallForVersion&) {
    o.version = true;
    return {o, ""};
  } catch (const CLI::ExtrasError& e) {
    // Names the first argument that CLI11 could not place, or uses its own message if it lists
    // none.
    std::string first = app.remaining().empty() ? std::string(e.what()) : app.remaining().front();
    return {std::nullopt, "unknown option '" + first + "' (see --help)"};
  } catch (const CLI::ArgumentMismatch& e) {
    return {std::nullopt, std::string(e.what()) + " (an option that needs a value)"};
  } catch (const CLI::ParseError& e) {
    // CLI11's other exceptions derive from this one, so it has to be caught last or the handlers
    // above would never run.
    return {std::nullopt, e.what()};
  }
  // The count tells whether an option was given at all. One that was not leaves its optional
  // empty, so later code can tell "not given" from any value and choose its own default.
  if (app.count("--web-url")) o.web_url = d->web_url;
  if (app.count("--game-server")) o.game_server = d->game_server;
  if (app.count("--ca-file")) o.ca_file = d->ca_file;
  if (app.count("--data-dir")) o.data_dir = d->data_dir;
  if (app.count("--assets-dir")) o.assets_dir = d->assets_dir;
  if (app.count("--start-utc")) o.start_utc = ParseUtc(d->start_utc);
  if (app.count("--script")) o.script = d->script;
  if (o.real_clock && !o.headless)
    return {std::nullopt, "--real-clock needs --headless (the window always runs on it)"};
  if (o.headless && !o.script)
    return {std::nullopt, "--headless needs --script FILE (or - for standard input)"};
  return {o, ""};
}

namespace {
// Plain text printed as it stands. Nothing ties it to the script parser, so a change to the
// commands has to be made here by hand too.
const char* const kScriptLanguage =
    R"(Script language (one command a line; # starts a comment; NAME may be "quoted"):
  type NAME TEXT...             set the input field NAME to TEXT ("" for empty)
  click NAME                    click the shown element NAME
  slide NAME VALUE              move slider NAME to VALUE; its binding runs
  key return|escape|tab|backspace|delete|up|down|left|right|1..9
                                press that key (a digit from 1 to 9)
  focus on|off                  window focus gained / lost
  pause on|off                  app paused (minimised) / resumed
  wait N frames                 run N loop iterations of 1/60 s virtual time
  wait S s                      run S seconds of virtual time in 1/60 s steps
  wait-real S s                 run the loop for S seconds of real time
  wait-until NAME shows TEXT [timeout S]
                                step until NAME is shown with a text containing
                                TEXT (network replies); S real seconds, default 10
  wait-until NAME text TEXT [timeout S]
                                step until NAME is shown with exactly TEXT ("" for
                                empty)
  wait-until NAME shown|hidden [timeout S]
  wait-until scene NAME [timeout S]
  expect NAME text TEXT         the element's text is exactly TEXT
  expect NAME text contains TEXT
  expect NAME shown|hidden      shown: active and under no disabled canvas
  expect NAME clear of OTHER    both drawn now, their rects apart
  expect scene NAME             the active scene
  expect posts N                N web posts were started so far
  dump                          print the visible scene as indented text
  screenshot FILE               render the current frame to a PNG file
  advert finish|interrupt       the audio advert that plays ends now: as heard to
                                the end, or cut off before it (no reward)
  advert source a|b|none        which audio advert SDK has adverts (a at first)
  video finish|close            the rewarded video runs to its end (reward), or
                                the player closes it early (no reward)

Exit status: 0 when every step held, 1 when an expectation failed, 2 on a script
or usage error.
)";

}  // namespace

// The Options serve only as targets for the declarations; nothing is parsed. The temporary from
// Declare lives to the end of the statement, long enough for help() to build its string.
std::string HelpText() {
  Options o;
  return Declare(o)->app->help() + "\n" + std::string(kScriptLanguage);
}

}  // namespace pd::app
