// The logging facade of the client's controllers. In this build the three
// operations do nothing, on purpose: callers may pass any text and nothing relies
// on output from them. Diagnostics of the engine layer go through spdlog instead.
#pragma once

#include <string_view>

namespace pd::session {

struct GameLog {
  static void LogMessage(std::string_view message);
  static void LogWarning(std::string_view message);
  static void LogError(std::string_view message);
};

}  // namespace pd::session
