// The runner's line language: what each line parses to, and how a bad line is
// reported (with its number and what was expected).
#include <gtest/gtest.h>

#include "app/script.h"

namespace pd::app {
namespace {

// Table-driven checks of the line parser. ParseLine takes one line and the number to report for
// it, and returns a variant holding a Command, a ParseError, or std::monostate when there is
// nothing to run. Rows of good and bad lines go through it one by one, and the row's own text is
// put in the trace so that a failure names its line. The last test feeds a whole text to
// ParseScript, which sorts the outcomes into separate lists of commands and errors.
struct Good {
  const char* line;
  CommandKind kind;
  // The element's name, or the scene's for the two scene kinds. It is empty where the line names
  // neither, and also for "expect focus none".
  const char* name;
  // Inner runs of spaces survive while outer ones go: "type Chat   two  words " gives "two
  // words", and a quoted "" gives an empty text. Advert and video lines keep their command word
  // and are joined with single spaces. For "clear of" this is the other element's name.
  const char* text;
  double number;  // count, seconds or timeout, as the kind uses
  // True for on and shown, false for off and hidden.
  bool flag;
};

TEST(ScriptLanguage, ParsesEveryCommand) {
  // A closing "timeout N" is split off the text only when a number follows: "shows Signed in
  // timeout 3" gives "Signed in" and 3, while "shows a timeout" keeps the word in its text and
  // takes the default timeout.
  const Good cases[] = {
      {"type LoginField_email demo@x.test", CommandKind::kType, "LoginField_email", "demo@x.test",
       0, false},
      {"type Chat   two  words ", CommandKind::kType, "Chat", "two  words", 0, false},
      {"type Field \"\"", CommandKind::kType, "Field", "", 0, false},
      {"type \"Main Camera\" x", CommandKind::kType, "Main Camera", "x", 0, false},
      {"click LoginButton", CommandKind::kClick, "LoginButton", "", 0, false},
      {"key return", CommandKind::kKey, "", "return", 0, false},
      {"key 7", CommandKind::kKey, "", "7", 0, false},
      {"key left", CommandKind::kKey, "", "left", 0, false},
      {"key shift+tab", CommandKind::kKey, "", "shift+tab", 0, false},
      {"key ctrl+plus", CommandKind::kKey, "", "ctrl+plus", 0, false},
      {"key f12", CommandKind::kKey, "", "f12", 0, false},
      {"write demo@x.test", CommandKind::kWrite, "", "demo@x.test", 0, false},
      {"expect focus LoginButton", CommandKind::kExpectFocus, "LoginButton", "", 0, false},
      {"expect focus none", CommandKind::kExpectFocus, "", "", 0, false},
      // An element named "focus" is checked as any other.
      {"expect focus shown", CommandKind::kExpectShown, "focus", "", 0, true},
      {"slide Slider_Handle_Music 0.25", CommandKind::kSlide, "Slider_Handle_Music", "", 0.25,
       false},
      {"focus off", CommandKind::kFocus, "", "", 0, false},
      {"pause on", CommandKind::kPause, "", "", 0, true},
      {"wait 12 frames", CommandKind::kWaitFrames, "", "", 12, false},
      {"wait 2.5 s", CommandKind::kWaitSeconds, "", "", 2.5, false},
      {"wait-real 0.2 s", CommandKind::kWaitReal, "", "", 0.2, false},
      {"skip 86400 s", CommandKind::kSkip, "", "", 86400, false},
      {"wait-until error_text shows Signed in timeout 3", CommandKind::kWaitUntilShows,
       "error_text", "Signed in", 3, false},
      {"wait-until error_text shows a timeout", CommandKind::kWaitUntilShows, "error_text",
       "a timeout", Command::kDefaultTimeout, false},
      {"wait-until ChatSend text \"\" timeout 20", CommandKind::kWaitUntilText, "ChatSend", "", 20,
       false},
      {"wait-until ChatSend text hello there", CommandKind::kWaitUntilText, "ChatSend",
       "hello there", Command::kDefaultTimeout, false},
      {"wait-until Canvas_loading hidden", CommandKind::kWaitUntilShown, "Canvas_loading", "",
       Command::kDefaultTimeout, false},
      {"wait-until scene Main timeout 20", CommandKind::kWaitUntilScene, "Main", "", 20, false},
      {"expect ticket_count text You have 3 Tickets", CommandKind::kExpectText, "ticket_count",
       "You have 3 Tickets", 0, false},
      {"expect Popup_Close shown", CommandKind::kExpectShown, "Popup_Close", "", 0, true},
      {"expect Popup_Close hidden", CommandKind::kExpectShown, "Popup_Close", "", 0, false},
      {"expect scene Titlescreen", CommandKind::kExpectScene, "Titlescreen", "", 0, false},
      {"expect posts 0", CommandKind::kExpectPosts, "", "", 0, false},
      {"expect SimulatedAudioAdvert clear of \"Button_TicketLeaderboard\"",
       CommandKind::kExpectClearOf, "SimulatedAudioAdvert", "Button_TicketLeaderboard", 0, false},
      {"dump", CommandKind::kDump, "", "", 0, false},
      {"screenshot docs/main.png", CommandKind::kScreenshot, "", "docs/main.png", 0, false},
      {"advert finish", CommandKind::kAdvert, "", "advert finish", 0, false},
      {"advert  interrupt", CommandKind::kAdvert, "", "advert interrupt", 0, false},
      {"advert source b", CommandKind::kAdvert, "", "advert source b", 0, false},
      {"video close", CommandKind::kAdvert, "", "video close", 0, false},
      {"video finish", CommandKind::kAdvert, "", "video finish", 0, false},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.line);
    // Any number but a likely default would do; the check of cmd->line below proves that it is
    // carried through.
    auto result = ParseLine(c.line, 7);
    const Command* cmd = std::get_if<Command>(&result);
    // A fatal assertion leaves the test here, so the null pointer is never read, but the rows
    // after a failing one are not tried.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->kind, c.kind);
    EXPECT_EQ(cmd->line, 7);
    EXPECT_EQ(cmd->name, c.name);
    EXPECT_EQ(cmd->text, c.text);
    // One table column serves several Command fields, so the kind decides which field the row's
    // number or flag is compared with.
    switch (c.kind) {
      case CommandKind::kWaitFrames:
      case CommandKind::kExpectPosts:
        // The row's number is a double; whole numbers as small as 12 are exact in it, so plain
        // equality holds.
        EXPECT_EQ(cmd->count, c.number);
        break;
      // A slide's value travels in the seconds field, as 0.25 does here, though it is no time.
      case CommandKind::kSlide:
      case CommandKind::kWaitSeconds:
      case CommandKind::kWaitReal:
      case CommandKind::kSkip:
        EXPECT_DOUBLE_EQ(cmd->seconds, c.number);
        break;
      case CommandKind::kWaitUntilShows:
      case CommandKind::kWaitUntilText:
      case CommandKind::kWaitUntilShown:
      case CommandKind::kWaitUntilScene:
        EXPECT_DOUBLE_EQ(cmd->timeout, c.number);
        break;
      case CommandKind::kFocus:
      case CommandKind::kPause:
      case CommandKind::kExpectShown:
        EXPECT_EQ(cmd->flag, c.flag);
        break;
      default:
        break;
    }
  }
}

// The word "contains" after "text" sets a flag and is not part of the text to look for, which
// stays "1.0".
TEST(ScriptLanguage, ExpectTextContains) {
  auto result = ParseLine("expect versionNumber text contains 1.0", 1);
  // std::get throws on the wrong alternative, so the kind of result is settled first.
  ASSERT_TRUE(std::holds_alternative<Command>(result));
  EXPECT_TRUE(std::get<Command>(result).contains);
  EXPECT_EQ(std::get<Command>(result).text, "1.0");
}

TEST(ScriptLanguage, BlankLinesAndCommentsAreNothing) {
  // A lone "\r" is what an empty CRLF line leaves once the text is split at "\n".
  for (const char* line : {"", "   ", "# a comment", "  # indented comment", "\r"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseLine(line, 1)));
  }
}

TEST(ScriptLanguage, BadLinesNameTheLineAndWhatWasExpected) {
  struct Bad {
    const char* line;
    // A fragment that must occur in the message, so a row may pin the full wording, as "key enter"
    // does, or just its start.
    const char* message;
  };
  // The limits are tried from outside: thirty days are 30 * 86400 = 2592000 s, so 2592001 is the
  // first whole second refused. 1e20 is a valid number but exceeds even a 64-bit integer, so it
  // must be refused as a count.
  const Bad cases[] = {
      {"clack LoginButton", "unknown command 'clack'"},
      {"click", "click needs exactly one element name"},
      {"click a b", "click needs exactly one element name"},
      {"type", "type needs an element name"},
      {"slide Volume loud", "slide wants an element name and a value"},
      {"key enter",
       "key wants return, escape, tab, shift+tab, space, backspace, delete, up, down, left, right, "
       "a digit 1 to 9, ctrl+plus, ctrl+minus, ctrl+0 or f12"},
      {"key 0", "key wants"},
      {"key 12", "key wants"},
      {"write", "write needs a text"},
      {"focus maybe", "focus wants on or off"},
      {"wait 3", "wait wants N frames or S s"},
      {"wait 1.5 frames", "whole number of frames"},
      {"wait -1 s", "wait wants N frames or S s"},
      {"wait-real 2 frames", "wait-real wants S s"},
      {"skip 5 frames", "skip wants S s"},
      {"skip 2592001 s", "bounded to thirty days"},
      {"wait-until Label shows x timeout soon", "timeout wants a number"},
      {"wait-until Label shown timeout 1e300", "at most a day"},
      {"wait-until Label", "wait-until wants"},
      {"expect Label colour red", "expect wants"},
      {"expect posts many", "expect posts wants a count"},
      {"expect Label clear", "expect NAME clear of OTHER wants one other name"},
      {"expect Label clear of", "expect NAME clear of OTHER wants one other name"},
      {"expect Label clear of A B", "expect NAME clear of OTHER wants one other name"},
      {"expect posts 1e20", "expect posts wants a count"},
      {"screenshot", "screenshot needs a file name"},
      {"dump now", "dump takes nothing"},
      {"click \"Main Camera", "unterminated quote"},
      {"advert", "advert wants finish, interrupt or source a|b|none"},
      {"advert source c", "advert wants finish, interrupt or source a|b|none"},
      {"advert finish now", "advert wants finish, interrupt or source a|b|none"},
      {"video pause", "video wants finish or close"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.line);
    auto result = ParseLine(c.line, 12);
    const ParseError* e = std::get_if<ParseError>(&result);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, 12);
    // rfind from position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(e->message.rfind("line 12: ", 0), 0u) << e->message;
    EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
  }
}

TEST(ScriptLanguage, ScriptKeepsLineNumbersAcrossCommentsAndCrlf) {
  Script s = ParseScript("# header\r\nclick A\r\n\r\nbogus\nexpect scene Main");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].line, 2);
  // The command after the bad line is still parsed, so one error does not stop the rest from being
  // read.
  EXPECT_EQ(s.commands[1].line, 5);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].line, 4);
}

}  // namespace
}  // namespace pd::app
