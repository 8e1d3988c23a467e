// How the back end's log lines look: spdlog's text, or one JSON object a line
// (time in UTC, level, thread and message) for a log collector, at the level
// the operator chose.
#pragma once

#include <string_view>

#include "base/result.h"

namespace pd::devserver::app {

// Applies to spdlog's default logger and every one made after. Fails (and
// changes nothing) for a level that is none of trace, debug, info, warn, error,
// critical and off.
Result<void> ConfigureLogging(std::string_view level, bool json);

}  // namespace pd::devserver::app
