// libFuzzer target: the client's command line (arguments separated by NUL bytes)
// and its UTC time reader, which must read back what it writes.
#include <cstdint>
#include <string>

#include "app/options.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = pd::fuzz::SplitArguments(pd::fuzz::AsText(data, size));
  const pd::app::OptionsResult parsed = pd::app::ParseOptions(args);
  Check(parsed.options.has_value() == parsed.error.empty(),
        "options or an error, never both or neither");
  if (parsed.options && parsed.options->web_url) {
    const std::string& url = *parsed.options->web_url;
    Check(url.starts_with("https://") || url.starts_with("http://"),
          "a web address is http or https");
    const size_t host = url.find("://") + 3;
    Check(host < url.size() && url[host] != '/', "a web address names a host");
  }
  if (parsed.options) {
    const std::string& scene = parsed.options->scene;
    Check(scene.find('/') == std::string::npos && scene.find("..") == std::string::npos,
          "a scene name is not a path");
  }
  // Each argument is also tried as a time, even when the command line was refused, so a bare time
  // is enough to reach this check.
  for (const std::string& a : args) {
    if (auto t = pd::app::ParseUtc(a)) {
      const auto again = pd::app::ParseUtc(pd::app::FormatUtc(*t));
      Check(again.has_value(), "a written time reads back");
      // The expected value is floored, not truncated: 1.7 s must read back as 1 s, and -0.5 s as
      // -1 s.
      Check(*again == std::chrono::floor<std::chrono::seconds>(*t), "to the second");
    }
  }
  return 0;
}
