// libFuzzer target: the back end's reading of a chat text (a moderation command
// or a message) and of the integers clients send, checked against a slow
// reference.
#include <cstdint>
#include <string>

#include "devserver/service/client_text.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = pd::fuzz::AsText(data, size);

  const std::optional<int64_t> n = pd::devserver::service::ParseInteger(text);
  int64_t want = 0;
  const bool valid = pd::fuzz::ReferenceInteger(text, " \t\r\n", INT64_MIN, INT64_MAX, &want);
  // Validity is compared first, so when n holds a value below, the reference has accepted the text
  // too and want is set by it.
  Check(n.has_value() == valid, "ParseInteger accepts exactly the decimal int64 texts");
  if (n) Check(*n == want, "ParseInteger gives the value the text spells");

  const std::optional<pd::devserver::service::ChatCommand> c =
      pd::devserver::service::ParseChatCommand(text);
  // With no command returned, the text may not begin with any of the four prefixes, even where no
  // usable id follows.
  if (!c) {
    for (std::string_view prefix :
         {"rodorEZreported", "rodorEZblocked", "rodorEZdelete", "rodorEZban"}) {
      Check(!text.starts_with(prefix), "a text with a command prefix is a command");
    }
    return 0;
  }
  Check(text.starts_with(c->prefix), "a command starts with its prefix");
  const auto id = pd::devserver::service::ParseInteger(text.substr(c->prefix.size()));
  // A missing, unreadable, zero or negative number leaves the command without an id: a prefix
  // followed by "0" is still a command, but carries none.
  Check(c->id.has_value() == (id && *id > 0),
        "a command carries an id exactly when one positive follows");
  if (c->id) {
    // Built from the parsed number, not the input's own digits, so kind and id must survive a
    // plain decimal spelling.
    const std::string again = std::string(c->prefix) + std::to_string(*c->id);
    const auto reparsed = pd::devserver::service::ParseChatCommand(again);
    Check(reparsed && reparsed->kind == c->kind && reparsed->id == c->id,
          "a command reads back as written");
  }
  return 0;
}
