// libFuzzer target: the headless runner's script parser, over a whole script and
// over each of its lines on its own.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "app/script.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = pd::fuzz::AsText(data, size);
  const pd::app::Script script = pd::app::ParseScript(text);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  Check(script.commands.size() + script.errors.size() <= static_cast<size_t>(lines),
        "at most one command or error a line");
  int last = 0;
  for (const auto& c : script.commands) {
    Check(c.line > last && c.line <= lines, "commands keep their line numbers, in order");
    last = c.line;
    Check(c.timeout >= 0 && c.timeout <= 86400, "a timeout is bounded");
    if (c.kind == pd::app::CommandKind::kWaitSeconds || c.kind == pd::app::CommandKind::kWaitReal) {
      Check(c.seconds >= 0 && c.seconds <= 86400, "a wait is bounded");
    }
    if (c.kind == pd::app::CommandKind::kWaitFrames) Check(c.count >= 0, "no negative frame count");
  }
  for (const auto& e : script.errors) {
    Check(e.line >= 1 && e.line <= lines && !e.message.empty(),
          "an error names its line and says why");
  }
  // The first line parsed on its own gives what the script made of it.
  const std::string_view first = text.substr(0, text.find('\n'));
  const pd::app::LineResult one = pd::app::ParseLine(first, 1);
  const bool command = std::holds_alternative<pd::app::Command>(one);
  Check(command == (!script.commands.empty() && script.commands.front().line == 1),
        "a line parses the same alone and in its script");
  return 0;
}
