// The texts that clients send, read the way the back end reads them: decimal
// integers and the chat moderation commands. Pure functions with no store behind
// them, shared by both front doors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pd::devserver::service {

// `text` without the spaces, tabs and line breaks around it.
std::string_view TrimSpace(std::string_view text);

// Decimal int64 with optional sign and surrounding white space.
std::optional<int64_t> ParseInteger(std::string_view text);

// A moderation command: one of the prefixes "rodorEZreported", "rodorEZblocked",
// "rodorEZunblocked", "rodorEZdelete" or "rodorEZban" followed by the id of a
// chat message ("rodorEZunblocked" lifts a block this back end's client made).
struct ChatCommand {
  enum Kind { kReport, kBlock, kUnblock, kDelete, kBan };
  Kind kind = kReport;
  std::string_view prefix;
  // The message id; nullopt when what follows the prefix is not a positive
  // integer (the command is then refused, never posted as a message).
  std::optional<int64_t> id;
};

// The command that `text` starts with, or nullopt for an ordinary message.
std::optional<ChatCommand> ParseChatCommand(std::string_view text);
// The command of that kind on the message `id` names, as the game link sends a
// report or a block: the id alone, read as ParseChatCommand reads it.
ChatCommand ChatCommandOn(ChatCommand::Kind kind, std::string_view id);

}  // namespace pd::devserver::service
