#include "app/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace pd::app {

namespace {

bool IsIpv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::optional<int> ParseCount(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<platform::UtcTime> ParseUtc(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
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
  if (rest != "Z") return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Written as "within range" so that a NaN ("nan" reads as a number) is refused too.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || !(seconds >= 0 && seconds < 61))
    return std::nullopt;
  auto t = sys_days{ymd} + hours{h} + minutes{mi};
  return time_point_cast<microseconds>(t) +
         microseconds{static_cast<long long>(seconds * 1e6 + 0.5)};
}

std::string FormatUtc(platform::UtcTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

namespace {

constexpr std::string_view kValueOptions[] = {
    "--web-url",          "--game-server",     "--game-port", "--ca-file",
    "--data-dir",         "--assets-dir",      "--start-utc", "--scene",
    "--screenshot-after", "--screenshot-file", "--script"};

// The base address as the client joins paths to it, or the reason it is refused.
Result<std::string> CheckWebUrl(std::string v) {
  const std::string given = v;
  if (v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0) {
    return Fail("--web-url must start with https:// or http://, got '" + v + "'");
  }
  while (!v.empty() && v.back() == '/') v.pop_back();  // paths are appended with '/'
  // Without a host ("https:///", which would leave "https:") every post would
  // fail as a lost connection, retried for ever.
  const size_t scheme_end = v.find("://");
  if (scheme_end == std::string::npos || scheme_end + 3 >= v.size() || v[scheme_end + 3] == '/') {
    return Fail("--web-url needs a host after the scheme, got '" + given + "'");
  }
  return v;
}

Result<void> CheckScene(const std::string& v) {
  if (v.empty() || v.find('/') != std::string::npos || v.find("..") != std::string::npos) {
    return Fail("--scene wants a scene name such as Titlescreen, got '" + v + "'");
  }
  // The scenes after the sign-in work on the session that only the title
  // screen's sign-in makes: started directly, they would wait forever.
  if (v == "Main" || v == "LoggingIn") {
    return Fail("--scene " + v +
                " needs a signed-in session, which only the title screen's sign-in makes: start "
                "without --scene and sign in (a script can, see docs/main.script)");
  }
  return Ok();
}

// Checks and stores the value of option `a` (one of kValueOptions).
Result<void> TakeValue(const std::string& a, const std::string& v, Options& o) {
  if (a == "--web-url") {
    PD_TRY_ASSIGN(o.web_url, CheckWebUrl(v));
  } else if (a == "--game-server") {
    if (!IsIpv4(v)) return Fail("--game-server must be an IPv4 address, got '" + v + "'");
    o.game_server = v;
  } else if (a == "--game-port") {
    auto n = ParseCount(v);
    if (!n || *n < 1 || *n > 65535)
      return Fail("--game-port wants a port number (1-65535), got '" + v + "'");
    o.game_port = *n;
  } else if (a == "--ca-file") {
    o.ca_file = v;
  } else if (a == "--data-dir") {
    o.data_dir = v;
  } else if (a == "--assets-dir") {
    o.assets_dir = v;
  } else if (a == "--start-utc") {
    auto t = ParseUtc(v);
    if (!t) return Fail("--start-utc wants a UTC time like 2026-12-22T11:59:30Z, got '" + v + "'");
    o.start_utc = t;
  } else if (a == "--scene") {
    PD_TRY(CheckScene(v));
    o.scene = v;
  } else if (a == "--script") {
    o.script = v;
  } else if (a == "--screenshot-after") {
    auto n = ParseCount(v);
    if (!n) return Fail("--screenshot-after wants a frame count, got '" + v + "'");
    o.screenshot_after = *n;
  } else if (a == "--screenshot-file") {
    o.screenshot_file = v;
  }
  return Ok();
}

// The options that make sense only together.
Result<void> CheckCombination(const Options& o) {
  if (o.script && !o.headless) return Fail("--script needs --headless");
  if (o.real_clock && !o.headless)
    return Fail("--real-clock needs --headless (the window always runs on it)");
  if (o.headless && !o.script && !o.help)
    return Fail("--headless needs --script FILE (or - for standard input)");
  return Ok();
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--real-clock") {
      o.real_clock = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), a) !=
               std::end(kValueOptions)) {
      if (i + 1 >= args.size()) return {std::nullopt, a + " needs a value"};
      if (auto taken = TakeValue(a, args[++i], o); !taken) {
        return {std::nullopt, taken.error().message};
      }
    } else {
      return {std::nullopt, "unknown option '" + a + "' (see --help)"};
    }
  }
  if (auto checked = CheckCombination(o); !checked) return {std::nullopt, checked.error().message};
  return {o, ""};
}

std::string HelpText() {
  return R"(prizedraw - the prize-draw client in a desktop window, or headless for scripts.

Usage:
  prizedraw [options]                          open the 540x960 window
  prizedraw --headless --script FILE|- [opts]  run a script without a window

Options:
  --web-url URL           web service base address (build default otherwise)
  --game-server IPV4      game-server address (build default otherwise)
  --game-port N           game-server port, TCP and its set-up datagrams (default 7781)
  --ca-file FILE          extra CA certificate trusted by the web client
  --data-dir DIR          preferences, secure store and log folder (window default:
                          ~/.local/share/prizedraw; headless default: a fresh
                          temporary folder, removed at exit)
  --assets-dir DIR        scenes, prefabs and sounds (default: the built-in assets)
  --start-utc TIME        start the clock at a UTC instant, e.g. 2026-12-22T11:59:30Z
                          (headless: the virtual clock starts there; window: the
                          clock runs on from that instant)
  --scene NAME            first scene (default Titlescreen; Main and LoggingIn
                          need a sign-in, so they are reached from it)
  --headless              no window; needs --script
  --real-clock            headless on the system clock: waits take real time
  --script FILE           the script to run; - reads standard input
  --screenshot-after N    window: save a screenshot after N frames, then quit
  --screenshot-file FILE  where --screenshot-after writes (default prizedraw.png)
  --verbose               debug logging
  --help                  this text

Script language (one command a line; # starts a comment; NAME may be "quoted"):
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
}

}  // namespace pd::app
