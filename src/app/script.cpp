#include "app/script.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace pd::app {

namespace {

// Splits off one word; a word may be written in double quotes to hold spaces
// ("Main Camera"). Returns nullopt on an unterminated quote.
std::optional<std::string> NextWord(std::string_view& rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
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
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The rest of a line as a text: verbatim, or without its quotes when the whole
// rest is quoted (which keeps leading and trailing spaces and allows "").
std::string RestText(std::string_view rest) {
  rest = Trim(rest);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    return std::string(rest.substr(1, rest.size() - 2));
  }
  return std::string(rest);
}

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
  size_t at = t.rfind(" timeout ");
  if (at == std::string_view::npos) return true;
  auto number = ParseNumber(Trim(t.substr(at + 9)));
  // Bounded as waits are: the deadline is a steady-clock time point, which a huge
  // number would overflow.
  if (!number || *number > 86400) return false;
  *timeout = *number;
  rest = t.substr(0, at);
  return true;
}

}  // namespace

LineResult ParseLine(std::string_view raw, int line_number) {
  std::string_view line = Trim(raw);
  if (line.empty() || line.front() == '#') return std::monostate{};
  bool bad_quote = false;  // a quoted name never closed: say that, not the usage
  auto error = [&](std::string what) {
    if (bad_quote) what = "unterminated quote";
    return ParseError{line_number, fmt::format("line {}: {} (in \"{}\")", line_number, what, line)};
  };
  Command c;
  c.line = line_number;
  c.source = std::string(line);
  std::string_view rest = line;
  auto verb = NextWord(rest);
  if (!verb) return error("unterminated quote");
  auto name_word = [&]() -> std::optional<std::string> {
    auto w = NextWord(rest);
    if (!w) bad_quote = true;
    if (!w || w->empty()) return std::nullopt;
    return w;
  };

  if (*verb == "type") {
    auto name = name_word();
    if (!name) return error("type needs an element name and a text");
    c.kind = CommandKind::kType;
    c.name = *name;
    c.text = RestText(rest);
    return c;
  }
  if (*verb == "click") {
    auto name = name_word();
    if (!name || !Trim(rest).empty()) return error("click needs exactly one element name");
    c.kind = CommandKind::kClick;
    c.name = *name;
    return c;
  }
  if (*verb == "slide") {
    auto name = name_word();
    auto value = NextWord(rest);
    std::optional<double> number;
    if (value && !value->empty()) {
      double v = 0;
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), v);
      if (ec == std::errc() && end == value->data() + value->size() && std::isfinite(v)) number = v;
    }
    if (!name || !number || !Trim(rest).empty()) return error("slide wants an element name and a value");
    c.kind = CommandKind::kSlide;
    c.name = *name;
    c.seconds = *number;
    return c;
  }
  if (*verb == "key") {
    std::string k(Trim(rest));
    if (k != "return" && k != "escape" && k != "tab" && k != "backspace") {
      return error("key wants return, escape, tab or backspace");
    }
    c.kind = CommandKind::kKey;
    c.text = k;
    return c;
  }
  if (*verb == "focus" || *verb == "pause") {
    auto v = OnOff(Trim(rest));
    if (!v) return error(*verb + " wants on or off");
    c.kind = *verb == "focus" ? CommandKind::kFocus : CommandKind::kPause;
    c.flag = *v;
    return c;
  }
  if (*verb == "wait" || *verb == "wait-real") {
    auto amount = NextWord(rest);
    auto unit = NextWord(rest);
    auto number = amount ? ParseNumber(*amount) : std::nullopt;
    if (!number || !unit || !Trim(rest).empty()) {
      return error(*verb == "wait" ? "wait wants N frames or S s" : "wait-real wants S s");
    }
    if (*verb == "wait" && (*unit == "frames" || *unit == "frame")) {
      if (*number != std::floor(*number) || *number > 1e7) return error("wait wants a whole number of frames");
      c.kind = CommandKind::kWaitFrames;
      c.count = static_cast<int>(*number);
      return c;
    }
    if (*unit == "s") {
      if (*number > 86400) return error("waits are bounded to a day");
      c.kind = *verb == "wait" ? CommandKind::kWaitSeconds : CommandKind::kWaitReal;
      c.seconds = *number;
      return c;
    }
    return error(*verb == "wait" ? "wait wants N frames or S s" : "wait-real wants S s");
  }
  if (*verb == "wait-until") {
    if (!TakeTimeout(rest, &c.timeout)) return error("timeout wants a number of seconds, at most a day");
    auto name = name_word();
    if (!name) return error("wait-until needs an element name or scene");
    auto what = NextWord(rest);
    if (*name == "scene" && what && !what->empty() && Trim(rest).empty()) {
      c.kind = CommandKind::kWaitUntilScene;
      c.name = *what;
      return c;
    }
    c.name = *name;
    if (what && *what == "shows") {
      c.kind = CommandKind::kWaitUntilShows;
      c.text = RestText(rest);
      if (c.text.empty()) return error("wait-until NAME shows needs a text");
      return c;
    }
    if (what && (*what == "shown" || *what == "hidden") && Trim(rest).empty()) {
      c.kind = CommandKind::kWaitUntilShown;
      c.flag = *what == "shown";
      return c;
    }
    return error("wait-until wants NAME shows TEXT, NAME shown|hidden or scene NAME");
  }
  if (*verb == "expect") {
    auto name = name_word();
    if (!name) return error("expect needs an element name, scene or posts");
    auto what = NextWord(rest);
    if (*name == "scene" && what && !what->empty() && Trim(rest).empty()) {
      c.kind = CommandKind::kExpectScene;
      c.name = *what;
      return c;
    }
    if (*name == "posts" && what && Trim(rest).empty()) {
      auto n = ParseNumber(*what);
      if (!n || *n != std::floor(*n) || *n > 1e9) return error("expect posts wants a count");
      c.kind = CommandKind::kExpectPosts;
      c.count = static_cast<int>(*n);
      return c;
    }
    c.name = *name;
    if (what && *what == "text") {
      c.kind = CommandKind::kExpectText;
      std::string_view peek = rest;
      auto maybe_contains = NextWord(peek);
      if (maybe_contains && *maybe_contains == "contains") {
        c.contains = true;
        rest = peek;
      }
      c.text = RestText(rest);
      return c;
    }
    if (what && (*what == "shown" || *what == "hidden") && Trim(rest).empty()) {
      c.kind = CommandKind::kExpectShown;
      c.flag = *what == "shown";
      return c;
    }
    return error("expect wants NAME text [contains] TEXT, NAME shown|hidden, scene NAME or posts N");
  }
  if (*verb == "dump") {
    if (!Trim(rest).empty()) return error("dump takes nothing");
    c.kind = CommandKind::kDump;
    return c;
  }
  if (*verb == "screenshot") {
    std::string file = RestText(rest);
    if (file.empty()) return error("screenshot needs a file name");
    c.kind = CommandKind::kScreenshot;
    c.text = file;
    return c;
  }
  return error(fmt::format("unknown command '{}'", *verb));
}

Script ParseScript(std::string_view text) {
  Script script;
  int number = 0;
  while (!text.empty() || number == 0) {
    ++number;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto result = ParseLine(line, number);
    if (auto* c = std::get_if<Command>(&result)) script.commands.push_back(std::move(*c));
    if (auto* e = std::get_if<ParseError>(&result)) script.errors.push_back(std::move(*e));
    if (text.empty()) break;
  }
  return script;
}

}  // namespace pd::app
