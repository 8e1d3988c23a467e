/*
 * Turns client text into integers and moderation commands, with no state of its own.
 * ParseChatCommand matches the start of the text against one table and passes the rest to
 * ChatCommandOn, which reads the id through ParseInteger. A bad id yields a command without an id,
 * not an ordinary message.
 */
#include "devserver/service/client_text.h"

#include <charconv>

namespace pd::devserver::service {

namespace {

struct CommandPrefix {
  std::string_view prefix;
  ChatCommand::Kind kind;
};
// No prefix here begins another, so the order does not matter; an entry that broke this would,
// since the first match wins.
constexpr CommandPrefix kCommands[] = {
    {"rodorEZreported", ChatCommand::kReport},   {"rodorEZblocked", ChatCommand::kBlock},
    {"rodorEZunblocked", ChatCommand::kUnblock}, {"rodorEZdelete", ChatCommand::kDelete},
    {"rodorEZban", ChatCommand::kBan},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  text = TrimSpace(text);
  // from_chars takes '-' but not '+'; a '+' must still be followed by a digit.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this "+-5" would be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Refuses overflow through ec, and trailing text such as "12x" through the end pointer.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<ChatCommand> ParseChatCommand(std::string_view text) {
  for (const CommandPrefix& c : kCommands) {
    if (text.starts_with(c.prefix)) return ChatCommandOn(c.kind, text.substr(c.prefix.size()));
  }
  return std::nullopt;
}

ChatCommand ChatCommandOn(ChatCommand::Kind kind, std::string_view id) {
  ChatCommand command;
  command.kind = kind;
  for (const CommandPrefix& c : kCommands) {
    if (c.kind == kind) command.prefix = c.prefix;
  }
  auto parsed = ParseInteger(id);
  if (parsed && *parsed > 0) command.id = parsed;
  return command;
}

}  // namespace pd::devserver::service
