// The headless runner's line language, parsed into commands before anything runs
// so that a typing mistake at line 40 is reported before line 1 has clicked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/render/keyboard.h"
#include "platform/input.h"

namespace pd::app {

// The key a script names: "return", "escape", "tab", "backspace", "delete",
// "up", "down", "left", "right" or a digit "1" to "9"; nullopt for anything else.
std::optional<platform::Key> KeyNamed(std::string_view name);
// The key a script names for the focus ring, the text size or the developer view:
// "tab", "shift+tab", "return", "space", "escape", "left", "right", "ctrl+plus",
// "ctrl+minus", "ctrl+0" or "f12"; nullopt for anything else.
std::optional<render::UiKey> UiKeyNamed(std::string_view name);

enum class CommandKind {
  kType,            // name, text
  kClick,           // name
  kSlide,           // name, seconds: the value
  kKey,             // text: a name KeyNamed or UiKeyNamed knows
  kWrite,           // text: typed into the focused field
  kFocus,           // flag
  kPause,           // flag
  kWaitFrames,      // count
  kWaitSeconds,     // seconds (virtual)
  kWaitReal,        // seconds (real)
  kSkip,            // seconds (virtual, in one step)
  kWaitUntilShows,  // name, text, timeout
  kWaitUntilText,   // name, text (exact), timeout
  kWaitUntilShown,  // name, flag (true: shown, false: hidden), timeout
  kWaitUntilScene,  // name, timeout
  kExpectText,      // name, text, contains
  kExpectShown,     // name, flag
  kExpectScene,     // name
  kExpectPosts,     // count
  kExpectFocus,     // name: the element the focus ring is on ("" for none)
  kExpectTextsFit,  // every text drawn now shows whole (SceneRenderer::TextIssues)
  kExpectClearOf,   // name, text: the other element; both drawn, their rects apart
  kDump,
  kScreenshot,  // text: file
  kAdvert,      // text: the command for the simulated advert SDKs ("advert finish")
};

struct Command {
  CommandKind kind = CommandKind::kDump;
  int line = 0;
  std::string name;
  std::string text;
  bool flag = false;
  bool contains = false;
  int count = 0;
  double seconds = 0;
  double timeout = kDefaultTimeout;
  std::string source;  // the line as written, for messages

  static constexpr double kDefaultTimeout = 10;
};

struct ParseError {
  int line = 0;
  std::string message;  // "line 3: click needs an element name"
};

// One line: a command, nothing (blank or comment), or an error naming the line.
using LineResult = std::variant<std::monostate, Command, ParseError>;
LineResult ParseLine(std::string_view line, int line_number);

struct Script {
  std::vector<Command> commands;
  std::vector<ParseError> errors;
};
Script ParseScript(std::string_view text);

}  // namespace pd::app
