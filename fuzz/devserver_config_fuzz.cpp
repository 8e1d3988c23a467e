// libFuzzer target: the back end's command line (arguments separated by NUL bytes),
// read as the program reads it (CLI11; a --config FILE the input names is read too).
#include <cstdint>
#include <string>

#include "devserver/app/config.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = pd::fuzz::SplitArguments(pd::fuzz::AsText(data, size));
  const pd::devserver::app::ParseOutcome out = pd::devserver::app::ParseCommandLine(args);
  if (out.config) {
    Check(out.exit_code == 0, "a configuration comes with success");
    Check(out.config->web_port >= 1 && out.config->web_port <= 65535, "the port is a port");
    Check(out.config->settings.idle_timeout_s >= 1, "the idle timeout is positive");
  } else {
    Check((out.exit_code == 2 && out.message.find("--data DIR") != std::string::npos) ||
              (out.exit_code == 0 && !out.message.empty()),
          "no configuration: help, version or the settings, or an error with the usage");
  }
  return 0;
}
