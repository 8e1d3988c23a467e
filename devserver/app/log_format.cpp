/*
 * Sets spdlog's global level and, for JSON output, installs a pattern whose message field goes
 * through JsonEscapedMessage. The escaper writes only the inside of the string; the quotes around
 * it stand in the pattern, so the two must change together.
 */
#include "devserver/app/log_format.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace pd::devserver::app {
namespace {

// The message as the body of a JSON string.
class JsonEscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : std::string_view(msg.payload.data(), msg.payload.size())) {
      // Unsigned, because a UTF-8 byte such as 0xC3 is negative in a signed char and would pass
      // the test for values below 0x20.
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        dest.push_back('\\');
        dest.push_back(c);
      } else if (c == '\n') {
        dest.append(std::string_view("\\n"));
      } else if (c == '\r') {
        dest.append(std::string_view("\\r"));
      } else if (c == '\t') {
        dest.append(std::string_view("\\t"));
      } else if (u < 0x20 || u == 0x7F) {
        const char esc[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xF]};
        dest.append(esc, esc + sizeof esc);
      } else {
        dest.push_back(c);  // UTF-8 passes through; a client's bad bytes were cut before
      }
    }
  }
  // spdlog clones the formatter for its sinks; with no state of its own, a fresh object serves as
  // the copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<JsonEscapedMessage>();
  }
};

}  // namespace

Result<void> ConfigureLogging(std::string_view level, bool json) {
  const auto parsed = spdlog::level::from_str(std::string(level));
  // from_str answers "off" for any word it does not know.
  if (parsed == spdlog::level::off && level != "off")
    return Fail("log level '" + std::string(level) +
                "' is none of trace, debug, info, warn, "
                "error, critical and off");
  spdlog::set_level(parsed);
  if (json) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be added before set_pattern, which compiles the pattern and must already know
    // %*. The UTC setting above makes the literal Z true.
    formatter->add_flag<JsonEscapedMessage>('*').set_pattern(
        R"({"time":"%Y-%m-%dT%H:%M:%S.%fZ","level":"%l","thread":%t,"message":"%*"})");
    spdlog::set_formatter(std::move(formatter));
  }
  return Ok();
}

}  // namespace pd::devserver::app
