/*
 * Turns the runner's script text into a list of commands and a list of errors, without running
 * anything. ParseScript cuts the text into numbered lines and hands each to ParseLine, which takes
 * the first word and looks it up in a table of verbs. The verb's parser then eats words from the
 * front of a shared LineParser, fills its Command and returns either that or an error naming the
 * line. Order matters within a parser: names and keywords come off first, and a free text takes
 * whatever is left.
 */
#include "app/script.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace pd::app {

using render::UiKey;

namespace {

// Splits off one word; a word may be written in double quotes to hold spaces
// ("Main Camera"). Returns nullopt on an unterminated quote.
std::optional<std::string> NextWord(std::string_view& rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // An empty word means the end of the line, though a written "" gives the same result; nullopt is
  // kept for a quote that never closes.
  if (rest.empty()) return std::string();
  if (rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string word(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    return word;
  }
  size_t end = rest.find_first_of(" \t");
  std::string word(rest.substr(0, end));
  // The blank that ended the word stays in `rest`; the next call skips it, and RestText and AtEnd
  // trim it.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

// Carriage returns count as blanks here, so a script with CRLF line ends parses like one with LF
// alone. The result is a view into the same characters, not a copy.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The rest of a line as a text: verbatim, or without its quotes when the whole
// rest is quoted (which keeps leading and trailing spaces and allows "").
std::string RestText(std::string_view rest) {
  rest = Trim(rest);
  // Only the outermost pair of quotes goes, and there are no escapes: "a" and "b" becomes a" and
  // "b. The size check keeps a lone quote mark from serving as both the opening and the closing
  // one.
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    return std::string(rest.substr(1, rest.size() - 2));
  }
  return std::string(rest);
}

// Accepts a finite number that is not negative and fills the whole of `s`: "2.5" and "1e3" pass,
// while "3s", "-1" and an empty word give nullopt. The finite check is needed because from_chars
// also reads "inf" and "nan".
std::optional<double> ParseNumber(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) {
    return std::nullopt;
  }
  return v;
}

std::optional<bool> OnOff(std::string_view s) {
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

// Strips a trailing "timeout S" from `rest`; false when "timeout" has no number.
bool TakeTimeout(std::string_view& rest, double* timeout) {
  std::string_view t = Trim(rest);
  // Searches from the right, so the last " timeout " counts. The leading blank means that
  // something must stand before it. Without a match both `rest` and the default timeout stay as
  // they were.
  size_t at = t.rfind(" timeout ");
  if (at == std::string_view::npos) return true;
  // 9 is the length of " timeout " with both blanks. For "Gem shown timeout 2.5" the match is at
  // 9, the number is read from 18 on, and `rest` becomes "Gem shown".
  auto number = ParseNumber(Trim(t.substr(at + 9)));
  // Bounded as waits are: the deadline is a steady-clock time point, which a huge
  // number would overflow.
  if (!number || *number > 86400) return false;
  *timeout = *number;
  rest = t.substr(0, at);
  return true;
}

// One line being parsed: the command filled so far, the words not yet read, and
// the way an error names the line.
struct LineParser {
  // A view into the caller's line, as `rest` is, so a LineParser must not outlive that text. The
  // Command holds strings of its own and can.
  std::string_view line;  // trimmed
  int number = 0;
  std::string_view rest;  // after the verb
  Command c;
  bool bad_quote = false;  // a quoted name never closed: say that, not the usage

  // An unclosed quote replaces the caller's message, since a missing name is then only its
  // consequence: click "Main Camera reports the quote, not the usage of click.
  ParseError Error(std::string what) const {
    if (bad_quote) what = "unterminated quote";
    return ParseError{number, fmt::format("line {}: {} (in \"{}\")", number, what, line)};
  }
  // The next word as an element name; nullopt when there is none (or its quote
  // never closes, which Error then reports).
  std::optional<std::string> NameWord() {
    auto w = NextWord(rest);
    if (!w) bad_quote = true;
    if (!w || w->empty()) return std::nullopt;
    return w;
  }
  bool AtEnd() const { return Trim(rest).empty(); }
  // "scene NAME" ending the line: fills the command as `kind` on that scene.
  bool SceneForm(const std::string& name, const std::optional<std::string>& what,
                 CommandKind kind) {
    // Touches the command only when the whole form matches, so a caller can go on to try other
    // forms after a false. With more words after the second, "scene" is read as an ordinary
    // element name.
    if (name != "scene" || !what || what->empty() || !AtEnd()) return false;
    c.kind = kind;
    c.name = *what;
    return true;
  }
  // "shown" or "hidden" ending the line: fills the command as `kind` with its flag.
  bool ShownForm(const std::optional<std::string>& what, CommandKind kind) {
    if (!what || (*what != "shown" && *what != "hidden") || !AtEnd()) return false;
    c.kind = kind;
    c.flag = *what == "shown";
    return true;
  }
};

// The text may be empty, unlike the one for write: type NAME "" gives a command with an empty
// text.
LineResult ParseType(LineParser& p) {
  auto name = p.NameWord();
  if (!name) return p.Error("type needs an element name and a text");
  p.c.kind = CommandKind::kType;
  p.c.name = *name;
  p.c.text = RestText(p.rest);
  return p.c;
}

LineResult ParseClick(LineParser& p) {
  auto name = p.NameWord();
  if (!name || !p.AtEnd()) return p.Error("click needs exactly one element name");
  p.c.kind = CommandKind::kClick;
  p.c.name = *name;
  return p.c;
}

LineResult ParseSlide(LineParser& p) {
  auto name = p.NameWord();
  auto value = NextWord(p.rest);
  std::optional<double> number;
  if (value && !value->empty()) {
    // Parsed here and not with ParseNumber, because a slider's value may be negative.
    double v = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), v);
    if (ec == std::errc() && end == value->data() + value->size() && std::isfinite(v)) number = v;
  }
  if (!name || !number || !p.AtEnd()) return p.Error("slide wants an element name and a value");
  p.c.kind = CommandKind::kSlide;
  p.c.name = *name;
  p.c.seconds = *number;
  return p.c;
}

LineResult ParseKey(LineParser& p) {
  std::string k(Trim(p.rest));
  // The whole rest is compared, so a second word makes the name unknown and no AtEnd check is
  // needed. The command keeps the name and not a key, since names such as "tab" and "left" are in
  // both tables.
  if (!KeyNamed(k) && !UiKeyNamed(k)) {
    return p.Error(
        "key wants return, escape, tab, shift+tab, space, backspace, delete, up, down, left, "
        "right, a digit 1 to 9, "
        "ctrl+plus, ctrl+minus, ctrl+0 or f12");
  }
  p.c.kind = CommandKind::kKey;
  p.c.text = k;
  return p.c;
}

LineResult ParseWrite(LineParser& p) {
  p.c.kind = CommandKind::kWrite;
  p.c.text = RestText(p.rest);
  // Written quotes are already gone here, so write "" is refused just like write with nothing
  // after it.
  if (p.c.text.empty()) return p.Error("write needs a text");
  return p.c;
}

LineResult ParseOnOff(LineParser& p, std::string_view verb, CommandKind kind) {
  auto v = OnOff(Trim(p.rest));
  if (!v) return p.Error(std::string(verb) + " wants on or off");
  p.c.kind = kind;
  p.c.flag = *v;
  return p.c;
}

LineResult ParseFocus(LineParser& p) {
  return ParseOnOff(p, "focus", CommandKind::kFocus);
}
LineResult ParsePause(LineParser& p) {
  return ParseOnOff(p, "pause", CommandKind::kPause);
}

// "wait N frames", "wait S s" (virtual time) and "wait-real S s".
LineResult ParseWaitFor(LineParser& p, bool real) {
  const char* usage = real ? "wait-real wants S s" : "wait wants N frames or S s";
  auto amount = NextWord(p.rest);
  auto unit = NextWord(p.rest);
  auto number = amount ? ParseNumber(*amount) : std::nullopt;
  if (!number || !unit || !p.AtEnd()) return p.Error(usage);
  // Frames belong to virtual waits only; "wait-real 3 frames" falls through to the usage error.
  if (!real && (*unit == "frames" || *unit == "frame")) {
    // The bound keeps the cast to int below in range. "3.0" counts as whole, "2.5" does not.
    if (*number != std::floor(*number) || *number > 1e7)
      return p.Error("wait wants a whole number of frames");
    p.c.kind = CommandKind::kWaitFrames;
    p.c.count = static_cast<int>(*number);
    return p.c;
  }
  if (*unit == "s") {
    if (*number > 86400) return p.Error("waits are bounded to a day");
    p.c.kind = real ? CommandKind::kWaitReal : CommandKind::kWaitSeconds;
    p.c.seconds = *number;
    return p.c;
  }
  return p.Error(usage);
}

// "skip S s": the virtual clock jumps S seconds at once, as when the machine
// sleeps; bounded to thirty days.
LineResult ParseSkip(LineParser& p) {
  auto amount = NextWord(p.rest);
  auto unit = NextWord(p.rest);
  auto number = amount ? ParseNumber(*amount) : std::nullopt;
  if (!number || !unit || *unit != "s" || !p.AtEnd()) return p.Error("skip wants S s");
  if (*number > 30 * 86400.0) return p.Error("skips are bounded to thirty days");
  p.c.kind = CommandKind::kSkip;
  p.c.seconds = *number;
  return p.c;
}

LineResult ParseWait(LineParser& p) {
  return ParseWaitFor(p, /*real=*/false);
}
LineResult ParseWaitReal(LineParser& p) {
  return ParseWaitFor(p, /*real=*/true);
}

LineResult ParseWaitUntil(LineParser& p) {
  // The timeout has to come off the end before anything else is read, because the text of "shows"
  // and "text" takes the whole rest. "Title shows Ready timeout 3" would otherwise wait for the
  // text "Ready timeout 3".
  if (!TakeTimeout(p.rest, &p.c.timeout))
    return p.Error("timeout wants a number of seconds, at most a day");
  auto name = p.NameWord();
  if (!name) return p.Error("wait-until needs an element name or scene");
  auto what = NextWord(p.rest);
  // Tried before the element forms, so "scene shown" waits for a scene called "shown", not for an
  // element called "scene".
  if (p.SceneForm(*name, what, CommandKind::kWaitUntilScene)) return p.c;
  p.c.name = *name;
  if (what && *what == "shows") {
    p.c.kind = CommandKind::kWaitUntilShows;
    p.c.text = RestText(p.rest);
    if (p.c.text.empty()) return p.Error("wait-until NAME shows needs a text");
    return p.c;
  }
  if (what && *what == "text") {
    // The exact text, "" included: what "shows" (a part of the text) cannot ask.
    p.c.kind = CommandKind::kWaitUntilText;
    p.c.text = RestText(p.rest);
    return p.c;
  }
  if (p.ShownForm(what, CommandKind::kWaitUntilShown)) return p.c;
  return p.Error(
      "wait-until wants NAME shows TEXT, NAME text TEXT, NAME shown|hidden or scene NAME");
}

LineResult ParseExpect(LineParser& p) {
  auto name = p.NameWord();
  if (!name) return p.Error("expect needs an element name, scene or posts");
  auto what = NextWord(p.rest);
  if (p.SceneForm(*name, what, CommandKind::kExpectScene)) return p.c;
  // Holds only when a single word follows, so "posts text Hi" still checks an element named
  // "posts".
  if (*name == "posts" && what && p.AtEnd()) {
    auto n = ParseNumber(*what);
    // A count up to 1e9 fits in an int, which the cast below relies on.
    if (!n || *n != std::floor(*n) || *n > 1e9) return p.Error("expect posts wants a count");
    p.c.kind = CommandKind::kExpectPosts;
    p.c.count = static_cast<int>(*n);
    return p.c;
  }
  if (*name == "texts" && what && *what == "fit" && p.AtEnd()) {
    p.c.kind = CommandKind::kExpectTextsFit;
    return p.c;
  }
  // "expect focus NAME" (or "none"): where the ring is. An element named
  // "focus" is still checked with text, shown or hidden.
  if (*name == "focus" && what && !what->empty() && *what != "text" && *what != "shown" &&
      *what != "hidden" && p.AtEnd()) {
    p.c.kind = CommandKind::kExpectFocus;
    p.c.name = *what == "none" ? "" : *what;
    return p.c;
  }
  p.c.name = *name;
  if (what && *what == "text") {
    p.c.kind = CommandKind::kExpectText;
    // Looks ahead on a copy, so that a first word other than "contains" stays part of the text.
    // "Title text contains Gem" looks for "Gem" within the text, while "Title text Gem contains"
    // compares with "Gem contains".
    std::string_view peek = p.rest;
    auto maybe_contains = NextWord(peek);
    if (maybe_contains && *maybe_contains == "contains") {
      p.c.contains = true;
      p.rest = peek;
    }
    p.c.text = RestText(p.rest);
    return p.c;
  }
  if (what && *what == "clear") {
    auto of = NextWord(p.rest);
    auto other = of && *of == "of" ? p.NameWord() : std::nullopt;
    if (!other || !p.AtEnd()) return p.Error("expect NAME clear of OTHER wants one other name");
    p.c.kind = CommandKind::kExpectClearOf;
    // `name` already holds the first element, so the second travels in `text`.
    p.c.text = *other;
    return p.c;
  }
  if (p.ShownForm(what, CommandKind::kExpectShown)) return p.c;
  return p.Error(
      "expect wants NAME text [contains] TEXT, NAME shown|hidden, NAME clear of OTHER, scene "
      "NAME, posts N, focus NAME|none or texts fit");
}

LineResult ParseDump(LineParser& p) {
  if (!p.AtEnd()) return p.Error("dump takes nothing");
  p.c.kind = CommandKind::kDump;
  return p.c;
}

LineResult ParseScreenshot(LineParser& p) {
  std::string file = RestText(p.rest);
  if (file.empty()) return p.Error("screenshot needs a file name");
  p.c.kind = CommandKind::kScreenshot;
  p.c.text = file;
  return p.c;
}

// "advert finish|interrupt", "advert source a|b|none", "video finish|close": the
// simulated advert SDKs' commands, kept whole for ControlSimulatedAdverts.
LineResult ParseAdvert(LineParser& p, std::string_view verb) {
  std::vector<std::string> words;
  while (auto w = NextWord(p.rest)) {
    // NextWord returns an empty word, not nullopt, at the end of the line; without this check the
    // loop would not end.
    if (w->empty()) break;
    words.push_back(*w);
  }
  bool ok = false;
  if (verb == "advert") {
    ok = (words.size() == 1 && (words[0] == "finish" || words[0] == "interrupt")) ||
         (words.size() == 2 && words[0] == "source" &&
          (words[1] == "a" || words[1] == "b" || words[1] == "none"));
  } else {
    ok = words.size() == 1 && (words[0] == "finish" || words[0] == "close");
  }
  if (!ok) {
    return p.Error(verb == "advert" ? "advert wants finish, interrupt or source a|b|none"
                                    : "video wants finish or close");
  }
  p.c.kind = CommandKind::kAdvert;
  p.c.text = std::string(verb);
  // Joined again with single blanks, so "advert  source   a" becomes "advert source a" however it
  // was spaced.
  for (const auto& w : words) p.c.text += " " + w;
  return p.c;
}

LineResult ParseAudioAdvert(LineParser& p) {
  return ParseAdvert(p, "advert");
}
LineResult ParseVideoAdvert(LineParser& p) {
  return ParseAdvert(p, "video");
}

// Each parser takes the LineParser alone, which is why verbs that share code, such as focus and
// pause, have small wrappers that supply the extra arguments. A new verb needs a parser of this
// shape and a row in the table below.
struct Verb {
  std::string_view word;
  LineResult (*parse)(LineParser&);
};

constexpr Verb kVerbs[] = {
    {"type", ParseType},
    {"click", ParseClick},
    {"slide", ParseSlide},
    {"key", ParseKey},
    {"focus", ParseFocus},
    {"pause", ParsePause},
    {"wait", ParseWait},
    {"wait-real", ParseWaitReal},
    {"wait-until", ParseWaitUntil},
    {"expect", ParseExpect},
    {"dump", ParseDump},
    {"screenshot", ParseScreenshot},
    {"advert", ParseAudioAdvert},
    {"video", ParseVideoAdvert},
    {"skip", ParseSkip},
    {"write", ParseWrite},
};

}  // namespace

std::optional<platform::Key> KeyNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, platform::Key> kKeys[] = {
      {"return", platform::Key::kReturn}, {"escape", platform::Key::kEscape},
      {"tab", platform::Key::kTab},       {"backspace", platform::Key::kBackspace},
      {"delete", platform::Key::kDelete}, {"up", platform::Key::kUp},
      {"down", platform::Key::kDown},     {"left", platform::Key::kLeft},
      {"right", platform::Key::kRight},
  };
  for (const auto& [word, key] : kKeys) {
    if (word == name) return key;
  }
  // A digit is passed on by its value, '7' as 7; "0" and longer numbers are not keys.
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9')
    return platform::DigitKey(name[0] - '0');
  return std::nullopt;
}

std::optional<UiKey> UiKeyNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, UiKey> kKeys[] = {
      {"tab", UiKey::kTab},
      {"shift+tab", UiKey::kShiftTab},
      {"return", UiKey::kReturn},
      {"space", UiKey::kSpace},
      {"escape", UiKey::kEscape},
      {"left", UiKey::kLeft},
      {"right", UiKey::kRight},
      {"ctrl+plus", UiKey::kTextLarger},
      {"ctrl+minus", UiKey::kTextSmaller},
      {"ctrl+0", UiKey::kTextReset},
      {"f12", UiKey::kDeveloperView},
  };
  for (const auto& [word, key] : kKeys) {
    if (word == name) return key;
  }
  return std::nullopt;
}

LineResult ParseLine(std::string_view raw, int line_number) {
  LineParser p;
  p.line = Trim(raw);
  // A '#' starts a comment only as the first character after blanks; later in a line it is
  // ordinary text.
  if (p.line.empty() || p.line.front() == '#') return std::monostate{};
  p.number = line_number;
  p.c.line = line_number;
  p.c.source = std::string(p.line);
  p.rest = p.line;
  auto verb = NextWord(p.rest);
  if (!verb) return p.Error("unterminated quote");
  for (const Verb& v : kVerbs) {
    // The whole word must match, so "wait" does not catch "wait-until" and the order of the table
    // does not matter.
    if (v.word == *verb) return v.parse(p);
  }
  return p.Error(fmt::format("unknown command '{}'", *verb));
}

Script ParseScript(std::string_view text) {
  Script script;
  int number = 0;
  // The first pass runs even for an empty text, which then counts as one blank line. A newline at
  // the very end does not start another line.
  while (!text.empty() || number == 0) {
    ++number;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto result = ParseLine(line, number);
    // Blank lines and comments match neither case but have been counted, so numbers agree with the
    // text. An error does not stop the loop: one pass collects the errors of every line.
    if (auto* c = std::get_if<Command>(&result)) script.commands.push_back(std::move(*c));
    if (auto* e = std::get_if<ParseError>(&result)) script.errors.push_back(std::move(*e));
    if (text.empty()) break;
  }
  return script;
}

}  // namespace pd::app
