// The back end's reading of client texts: integers and chat moderation commands.
#include <gtest/gtest.h>

#include "devserver/service/client_text.h"

namespace pd::devserver {

using namespace pd::devserver::service;
namespace {

TEST(ClientText, ParseInteger) {
  // A want of nullopt means that the text is no integer. Blanks around the number are dropped but
  // not those within it, and the value one above INT64_MAX must be rejected, not wrapped or
  // clamped.
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  } const cases[] = {
      {"42", 42},
      {" -7\t", -7},
      {"+3", 3},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // overflow
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},  // one sign only
      {"++5", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ParseInteger(c.text), c.want);
  }
}

TEST(ClientText, ChatCommands) {
  // A prefix with an unusable id is still a command, only without an id, which differs from text
  // that is no command. For the latter the kind and id columns are fillers that the loop never
  // compares.
  struct Case {
    std::string_view text;
    bool command;
    ChatCommand::Kind kind;
    std::optional<int64_t> id;
  } const cases[] = {
      {"rodorEZreported12", true, ChatCommand::kReport, 12},
      {"rodorEZblocked 7 ", true, ChatCommand::kBlock, 7},
      {"rodorEZunblocked7", true, ChatCommand::kUnblock, 7},
      {"rodorEZdelete3", true, ChatCommand::kDelete, 3},
      {"rodorEZban99", true, ChatCommand::kBan, 99},
      {"rodorEZban0", true, ChatCommand::kBan, std::nullopt},  // not a message id
      {"rodorEZban-4", true, ChatCommand::kBan, std::nullopt},
      {"rodorEZdeletex", true, ChatCommand::kDelete, std::nullopt},
      {"rodorEZreported", true, ChatCommand::kReport, std::nullopt},
      {"hello rodorEZban3", false, ChatCommand::kReport, std::nullopt},  // only at the start
      {"rodorEZ", false, ChatCommand::kReport, std::nullopt},
      {"", false, ChatCommand::kReport, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::optional<ChatCommand> got = ParseChatCommand(c.text);
    // Fatal, because the lines below dereference the result whenever a command was expected.
    ASSERT_EQ(got.has_value(), c.command);
    if (!got) continue;
    EXPECT_EQ(got->kind, c.kind);
    EXPECT_EQ(got->id, c.id);
  }
}

// The game link's report and block name the message by its id alone: the same
// command as the chat text with the prefix, as a value.
TEST(ClientText, ALinkReportIsTheCommandItsChatTextWouldBe) {
  struct Case {
    ChatCommand::Kind kind;
    std::string_view id;
  } const cases[] = {
      {ChatCommand::kReport, "12"}, {ChatCommand::kBlock, " 7 "}, {ChatCommand::kReport, "0"},
      {ChatCommand::kBlock, "x"},   {ChatCommand::kReport, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const ChatCommand got = ChatCommandOn(c.kind, c.id);
    // The report of "12" is parsed as "rodorEZreported12", so both ways must arrive at the same
    // kind and the same id, or both at no id.
    std::optional<ChatCommand> text = ParseChatCommand(std::string(got.prefix) + std::string(c.id));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(text->kind, c.kind);
    EXPECT_EQ(got.id, text->id);
  }
  // The loop only compares the two readings with each other; these fixed values catch both being
  // wrong in the same way.
  EXPECT_EQ(ChatCommandOn(ChatCommand::kReport, "12").id, std::optional<int64_t>(12));
  EXPECT_EQ(ChatCommandOn(ChatCommand::kBlock, "x").id, std::nullopt);
}

}  // namespace
}  // namespace pd::devserver
