// The command line: the overrides it accepts, the mistakes it refuses, and the
// starting UTC instant.
#include <gtest/gtest.h>

#include "app/options.h"
#include "support/harness.h"

namespace pd::app {
namespace {

// Options with a value take it from the next argument, and --headless takes none. The last value
// is a lone "-", which must be read as a value and not as an unknown option.
TEST(Options, AcceptsEveryOverride) {
  auto r = ParseOptions({"--web-url", "https://127.0.0.1:8443/", "--game-server", "127.0.0.2",
                         "--ca-file", "ca.pem", "--data-dir", "/tmp/d", "--start-utc",
                         "2026-12-22T11:59:30Z", "--scene", "RunnerTest", "--headless", "--script",
                         "-"});
  // Ends the test on a refusal, with the parser's reason, because the lines below dereference the
  // result.
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_EQ(*o.web_url, "https://127.0.0.1:8443");  // the trailing '/' is dropped
  EXPECT_EQ(*o.game_server, "127.0.0.2");
  EXPECT_EQ(*o.ca_file, "ca.pem");
  EXPECT_EQ(*o.data_dir, "/tmp/d");
  EXPECT_EQ(*o.start_utc, pd::testing::MakeUtc(2026, 12, 22, 11, 59, 30));
  EXPECT_EQ(o.scene, "RunnerTest");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(*o.script, "-");
}

// --script is valid without --headless; the opposite, --headless alone, is refused in the test
// below.
TEST(Options, AScriptRunsInTheWindowToo) {
  auto r = ParseOptions({"--script", "a.txt"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_FALSE(r.options->headless);
  EXPECT_EQ(*r.options->script, "a.txt");
}

TEST(Options, RefusesMistakesWithAReason) {
  struct Case {
    std::vector<std::string> args;
    // A fragment looked for anywhere in the message, so the wording around it can change freely.
    const char* error;
  };
  const Case cases[] = {
      {{"--game-server", "localhost"}, "IPv4"},
      {{"--game-server", "256.1.1.1"}, "IPv4"},
      {{"--web-url", "ftp://x"}, "https://"},
      {{"--web-url", "https:///"}, "needs a host"},  // found by fuzzing: it left "https:"
      {{"--web-url", "http://"}, "needs a host"},
      {{"--web-url", "https:///prizedraw"}, "needs a host"},
      {{"--start-utc", "2026-12-22 11:59"}, "UTC time"},
      {{"--start-utc", "2026-02-30T10:00:00Z"}, "UTC time"},
      {{"--scene", "../../etc/passwd"}, "scene name"},
      // Only the title screen's sign-in makes the session these scenes run on.
      {{"--scene", "Main"}, "--scene Main needs a signed-in session"},
      {{"--scene", "LoggingIn"}, "--scene LoggingIn needs a signed-in session"},
      {{"--screenshot-after", "-3"}, "frame count"},
      {{"--data-dir"}, "needs a value"},
      {{"--headless"}, "needs --script"},
      {{"--real-clock"}, "--real-clock needs --headless"},
      {{"--frobnicate"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = ParseOptions(c.args);
    // A refusal is checked on both sides: no options come back, and the error says why.
    EXPECT_FALSE(r.options);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(Options, ValuesAfterAnEqualsSignAndTheVersion) {
  auto r = ParseOptions({"--web-url=https://127.0.0.1:8443", "--game-server=127.0.0.2",
                         "--scene=RunnerTest", "--screenshot-after=5"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(*r.options->web_url, "https://127.0.0.1:8443");
  EXPECT_EQ(*r.options->game_server, "127.0.0.2");
  EXPECT_EQ(r.options->scene, "RunnerTest");
  EXPECT_EQ(r.options->screenshot_after, 5);
  auto version = ParseOptions({"--version"});
  ASSERT_TRUE(version.options);
  EXPECT_TRUE(version.options->version);
  // The form with an equals sign goes through the same checks as the separate one: localhost is
  // refused here as it is above.
  EXPECT_FALSE(ParseOptions({"--game-server=localhost"}).options);
}

// Seconds may be left out and read as zero, so 12:00Z comes back as 12:00:00Z. Fractions are cut,
// not rounded: 23:59:59.5 stays at second 59, where rounding would carry it into 1 March. 2028 is
// a leap year, so 29 February is a valid date.
TEST(Options, UtcTimesRoundTrip) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  const Case cases[] = {
      {"2026-12-22T11:59:30Z", "2026-12-22T11:59:30Z"},
      {"2026-12-22T12:00Z", "2026-12-22T12:00:00Z"},
      {"2028-02-29T23:59:59.5Z", "2028-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseUtc(c.text);
    // The value is dereferenced on the next line, so a text that does not parse ends the test
    // here.
    ASSERT_TRUE(t);
    EXPECT_EQ(FormatUtc(*t), c.formatted);
  }
  EXPECT_FALSE(ParseUtc("2026-12-22T11:59:30"));  // no zone: ambiguous
  // Forms a general number parser may accept. A negative field passes a check of the upper bound
  // alone, and nan compares false with every bound, so a test such as "seconds >= 60" would not
  // catch it.
  for (const char* bad : {"2026-12-22T24:00:00Z", "2026-12-22T-1:00:00Z", "2026-12-22T10:-5:00Z",
                          "2026-12-22T10:00:nanZ", "2026-12-22T10:00:infZ"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseUtc(bad));
  }
}

TEST(Options, HelpListsEveryOptionAndCommand) {
  std::string help = HelpText();
  for (const char* word :
       {"--web-url",     "--game-server",  "--ca-file",    "--data-dir",       "--start-utc",
        "--scene",       "--headless",     "--real-clock", "--script",         "--screenshot-after",
        "type NAME",     "click NAME",     "key return",   "focus on|off",     "pause on|off",
        "wait N frames", "wait-real",      "wait-until",   "expect NAME text", "expect scene",
        "dump",          "screenshot FILE"}) {
    // Looks only for the presence of each word, not its place or description. A new option or
    // command needs an entry in this list to be covered.
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace pd::app
