// The devserver program's command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "devserver/app/config.h"

namespace pd::devserver {

using namespace pd::devserver::common;
using namespace pd::devserver::service;
using namespace pd::devserver::app;
namespace {

TEST(ConfigTest, SwitchesAndValuesReachTheSettings) {
  // A switch such as --seed-demo stands alone, while the other flags take the next argument as
  // their value. Mixing them shows that a switch does not swallow the flag that follows it.
  auto out = ParseCommandLine({"--data",          "/tmp/x",
                               "--web-address",   "127.0.0.9",
                               "--web-port",      "9443",
                               "--game-address",  "127.0.0.9",
                               "--seed-demo",     "--maintenance",
                               "--wrong-version", "--not-live",
                               "--country",       "US",
                               "--idle-timeout",  "30",
                               "--max-audio",     "3",
                               "--demo-password", "s3cret",
                               "--puzzle-seed",   "7"});
  // Stops here with the parser's own message, as the settings are dereferenced next.
  ASSERT_TRUE(out.config) << out.message;
  const Config& c = *out.config;
  EXPECT_EQ(c.data_dir, "/tmp/x");
  EXPECT_EQ(c.web_address, "127.0.0.9");
  EXPECT_EQ(c.web_port, 9443);
  EXPECT_EQ(c.game_address, "127.0.0.9");
  EXPECT_TRUE(c.seed_demo);
  EXPECT_TRUE(c.settings.maintenance);
  EXPECT_TRUE(c.settings.force_wrong_version);
  EXPECT_TRUE(c.settings.not_live);
  EXPECT_EQ(c.settings.detected_country, "US");
  // Not on the command line: --country sets the detected country only and must leave the allowed
  // one at its default.
  EXPECT_EQ(c.settings.allowed_country, "GB");
  EXPECT_EQ(c.settings.idle_timeout_s, 30);
  EXPECT_EQ(c.settings.max_audio, 3);
  EXPECT_EQ(c.demo_password, "s3cret");
  EXPECT_EQ(c.puzzle_seed, 7u);
}

TEST(ConfigTest, LimitFlagsReachTheServersAndTheThrottles) {
  auto out = ParseCommandLine({"--threads",
                               "3",
                               "--game-per-address",
                               "500",
                               "--game-unbound-per-address",
                               "40",
                               "--game-per-player",
                               "2",
                               "--chat-burst",
                               "9",
                               "--chat-per-minute",
                               "120",
                               "--signin-per-minute",
                               "7",
                               "--signin-per-minute-address",
                               "70",
                               "--registrations-per-hour",
                               "50",
                               "--fast-password-hash",
                               "--web-per-address",
                               "33"});
  ASSERT_TRUE(out.config) << out.message;
  const Config& c = *out.config;
  EXPECT_EQ(c.threads, 3u);
  EXPECT_EQ(c.game_per_address, 500u);
  EXPECT_EQ(c.web_per_address, 33u);
  EXPECT_EQ(c.game_unbound_per_address, 40u);
  EXPECT_EQ(c.game_per_player, 2u);
  // One flag sets two limits, so the burst for a connection follows the other and cannot be left
  // at its default.
  EXPECT_EQ(c.settings.chat_burst, 9);
  EXPECT_EQ(c.settings.connection_chat_burst, 9);
  // The flag counts per minute and the setting per second: 120 / 60 = 2.0, again for both limits.
  EXPECT_DOUBLE_EQ(c.settings.chat_per_second, 2.0);
  EXPECT_DOUBLE_EQ(c.settings.connection_chat_per_second, 2.0);
  // --signin-per-minute reaches the limit per email and the one per address and email together.
  // The limit per address alone has its own flag, hence 70 and not 7.
  EXPECT_EQ(c.abuse.signin_per_email.attempts, 7);
  EXPECT_EQ(c.abuse.signin_per_address_email.attempts, 7);
  EXPECT_EQ(c.abuse.signin_per_address.attempts, 70);
  EXPECT_EQ(c.abuse.register_per_address.attempts, 50);
  EXPECT_TRUE(c.fast_password_hash);
  // The defaults are a player's, not a load run's.
  auto plain = ParseCommandLine({});
  ASSERT_TRUE(plain.config);
  EXPECT_FALSE(plain.config->fast_password_hash);
  EXPECT_EQ(plain.config->abuse.signin_per_email.attempts, 5);
  EXPECT_EQ(plain.config->abuse.min_password_bytes, 8u);
}

TEST(ConfigTest, SeveralProcessesAndTheVerifiableDraw) {
  // --draw-file is accepted here because --verify-draw comes with it; alone it is refused, as the
  // list of bad arguments below shows.
  auto out = ParseCommandLine({"--fanout", "redis://:pw@127.0.0.1:6390", "--fanout-channel",
                               "chat-b", "--draw-key", "/srv/k", "--verify-draw", "1797940800",
                               "--draw-file", "/tmp/e.txt", "--clock-start", "1797940790"});
  ASSERT_TRUE(out.config) << out.message;
  const Config& c = *out.config;
  EXPECT_EQ(c.fanout, "redis://:pw@127.0.0.1:6390");
  EXPECT_EQ(c.fanout_channel, "chat-b");
  EXPECT_EQ(c.draw_key_file, "/srv/k");
  EXPECT_EQ(c.verify_draw, 1797940800);
  EXPECT_EQ(c.draw_file, "/tmp/e.txt");
  EXPECT_EQ(c.clock_start, 1797940790);
  auto plain = ParseCommandLine({});
  ASSERT_TRUE(plain.config);
  EXPECT_EQ(plain.config->fanout, "local");
  // These settings are optionals, so "not asked for" stays distinct from any number that could be
  // given.
  EXPECT_FALSE(plain.config->verify_draw);
  EXPECT_FALSE(plain.config->clock_start);
  // Each spelling is kept exactly as typed; the parser checks its form but does not rewrite it.
  for (const char* store : {"sqlite:/srv/p.sqlite", "postgresql://app@127.0.0.1:5432/prize",
                            "postgresql:dbname=prize", "postgres://app@db/prize"}) {
    SCOPED_TRACE(store);
    auto with = ParseCommandLine({"--store", store});
    ASSERT_TRUE(with.config) << with.message;
    EXPECT_EQ(with.config->store, store);
  }
  EXPECT_EQ(plain.config->store, "");
  // This needs a command line of its own, since --export-draw and --verify-draw together are
  // refused.
  auto exported = ParseCommandLine({"--export-draw", "1797940800"});
  ASSERT_TRUE(exported.config);
  EXPECT_EQ(exported.config->export_draw, 1797940800);
}

TEST(ConfigTest, TheWebClientAndTheOriginsItsLinkMayComeFrom) {
  // The repeated flag adds to the list in the order given; the second origin does not replace the
  // first.
  auto out =
      ParseCommandLine({"--site", "build/web/site", "--link-origin", "https://phone.example:8443",
                        "--link-origin", "https://10.0.0.5:8443"});
  ASSERT_TRUE(out.config) << out.message;
  EXPECT_EQ(out.config->site_dir, "build/web/site");
  EXPECT_EQ(out.config->link_origins,
            (std::vector<std::string>{"https://phone.example:8443", "https://10.0.0.5:8443"}));
  auto none = ParseCommandLine({});
  ASSERT_TRUE(none.config);
  EXPECT_TRUE(none.config->site_dir.empty());
  EXPECT_TRUE(none.config->link_origins.empty());
}

TEST(ConfigTest, DefaultsAreLoopback) {
  auto out = ParseCommandLine({});
  ASSERT_TRUE(out.config);
  EXPECT_EQ(out.config->web_address, "127.0.0.1");
  EXPECT_EQ(out.config->web_port, 8443);
  EXPECT_EQ(out.config->game_address, "127.0.0.1");
  EXPECT_FALSE(out.config->seed_demo);
  // No seed is not the same as a seed of 0, so the default is an empty optional.
  EXPECT_FALSE(out.config->puzzle_seed);
}

TEST(ConfigTest, BadArgumentsStopWithUsage) {
  // Each inner list is a whole command line. They cover numbers out of range or unreadable, flags
  // without their value, an empty value, an unknown flag, flags that need or exclude another, and
  // stores with an unknown scheme or nothing after it. A link origin must be https and a bare
  // origin: without the scheme, with http or with a path it is refused.
  const std::vector<std::vector<std::string>> bad = {{"--web-port", "0"},
                                                     {"--web-port", "x"},
                                                     {"--idle-timeout"},
                                                     {"--data", ""},
                                                     {"--frobnicate"},
                                                     {"--game-per-player", "0"},
                                                     {"--signin-per-minute", "-1"},
                                                     {"--threads", "many"},
                                                     {"--puzzle-seed", "-1"},
                                                     {"--fanout", "http://127.0.0.1:6379"},
                                                     {"--fanout"},
                                                     {"--verify-draw", "noon"},
                                                     {"--verify-draw", "-5"},
                                                     {"--draw-file", "/tmp/e.txt"},
                                                     {"--verify-draw", "1", "--export-draw", "1"},
                                                     {"--clock-start", "x"},
                                                     {"--store", "mysql://x"},
                                                     {"--store", "sqlite:"},
                                                     {"--store", "postgresql:"},
                                                     {"--site"},
                                                     {"--link-origin", "phone.example"},
                                                     {"--link-origin", "http://phone.example"},
                                                     {"--link-origin", "https://phone.example/x"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    auto out = ParseCommandLine(args);
    EXPECT_FALSE(out.config);
    EXPECT_EQ(out.exit_code, 2);
    // "--data DIR" is a piece of the usage text, so finding it shows that the usage comes along
    // with the error.
    EXPECT_NE(out.message.find("--data DIR"), std::string::npos);
  }
  // Help gives no settings either. Only the exit code, 0 against 2, tells it apart from a mistake,
  // so a caller must use that code and not treat missing settings as a failure.
  auto help = ParseCommandLine({"--help"});
  EXPECT_FALSE(help.config);
  EXPECT_EQ(help.exit_code, 0);
}

}  // namespace
}  // namespace pd::devserver

namespace pd::devserver {

using namespace pd::devserver::app;
namespace {

// A file, the environment and the command line, each over the one before; the
// settings printed read back the same.
class ConfigLayersTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left behind would change what
  // later tests parse. A new test that sets another variable has to add it to this list.
  void TearDown() override {
    for (const char* v : {"PRIZEDRAW_WEB_PORT", "PRIZEDRAW_CHAT_BURST", "PRIZEDRAW_SEED_DEMO",
                          "PRIZEDRAW_LINK_ORIGIN"})
      ::unsetenv(v);
    std::filesystem::remove_all(dir_);
  }
  // Makes the folder on first use, overwrites a file of the same name and returns the path as
  // --config takes it. The stream is a temporary that closes at the end of its statement, so the
  // text is on disk before the parser opens it.
  std::string File(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  // The process id keeps test processes that run at the same time out of each other's files.
  std::filesystem::path dir_ =
      std::filesystem::path(::testing::TempDir()) / ("config-layers-" + std::to_string(::getpid()));
};

TEST_F(ConfigLayersTest, AFlagWinsOverTheEnvironmentWhichWinsOverTheFile) {
  // A setting can be written flat or under a table: address under [web] is web-address, and
  // per_minute under [chat] is chat-per-minute. The flat ones must come first, because in TOML a
  // key after a table header belongs to that table.
  const std::string file = File("a.toml",
                                "web-port = 9001\n"
                                "fanout = \"redis://127.0.0.1:6390\"\n"
                                "trusted-proxies = [\"127.0.0.1\", \"10.0.0.0/8\"]\n"
                                "[web]\naddress = \"127.0.0.40\"\n"
                                "[chat]\nburst = 11\nper_minute = 120\n"
                                "[game]\nper_address = 300\n"
                                "[log]\nlevel = \"debug\"\njson = true\n");
  struct Case {
    const char* name;
    std::vector<std::string> env;  // NAME=value
    std::vector<std::string> args;
    int port;
    int burst;
  };
  // In the third case the file says 9001, the environment 9002 and the flag 9003, and the flag
  // wins. In the last the environment sets only the burst, so the port stays at the file's 9001.
  // The flags appear both as --name=value and as two arguments.
  const Case cases[] = {
      {"the file alone", {}, {}, 9001, 11},
      {"the environment over the file", {"PRIZEDRAW_WEB_PORT=9002"}, {}, 9002, 11},
      {"a flag over both", {"PRIZEDRAW_WEB_PORT=9002"}, {"--web-port=9003"}, 9003, 11},
      {"a flag's own second form", {}, {"--chat-burst", "4"}, 9001, 4},
      {"the environment for another", {"PRIZEDRAW_CHAT_BURST=6"}, {}, 9001, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // putenv keeps the pointer it is given and makes no copy, so the string must live as long as
    // the variable is set. The strings belong to the cases and outlast the loop.
    for (const auto& e : c.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<std::string> args = {"--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto out = ParseCommandLine(args);
    // Removed right after parsing and before the fatal assertion, which would otherwise leave the
    // variables set. The part before the "=" is the name: "PRIZEDRAW_WEB_PORT=9002" gives
    // PRIZEDRAW_WEB_PORT.
    for (const auto& e : c.env) ::unsetenv(e.substr(0, e.find('=')).c_str());
    ASSERT_TRUE(out.config) << out.message;
    EXPECT_EQ(out.config->web_port, c.port);
    EXPECT_EQ(out.config->settings.chat_burst, c.burst);
    // From here on the values come from the file in every case: a higher layer replaces single
    // settings, not the file as a whole.
    EXPECT_EQ(out.config->web_address, "127.0.0.40");
    EXPECT_DOUBLE_EQ(out.config->settings.chat_per_second, 2.0);
    EXPECT_EQ(out.config->game_per_address, 300u);
    EXPECT_EQ(out.config->log_level, "debug");
    EXPECT_TRUE(out.config->log_json);
    EXPECT_EQ(out.config->fanout, "redis://127.0.0.1:6390");
    EXPECT_EQ(out.config->trusted_proxies.size(), 2u);
    EXPECT_EQ(out.config->config_file, file);
  }
}

TEST_F(ConfigLayersTest, PrintedSettingsReadBackTheSameAndHideTheSecrets) {
  // With --print-config the settings come back as text in the message and not as a config, with
  // exit code 0.
  auto printed =
      ParseCommandLine({"--web-port", "9100", "--seed-demo", "--demo-password", "hunter22",
                        "--fanout", "redis://:s3cret@127.0.0.1:6390", "--print-config"});
  ASSERT_FALSE(printed.config);
  ASSERT_EQ(printed.exit_code, 0);
  // Neither the demo password nor the one inside the fan-out's URL may appear in the printed text.
  EXPECT_EQ(printed.message.find("hunter22"), std::string::npos);
  EXPECT_EQ(printed.message.find("s3cret"), std::string::npos);
  EXPECT_NE(printed.message.find("web-port = 9100"), std::string::npos);
  const std::string file = File("printed.toml", printed.message);
  // Printing what was just read must give the same text, which catches a setting that is printed
  // in a form the file reader takes differently.
  auto again = ParseCommandLine({"--config", file, "--print-config"});
  EXPECT_EQ(again.message, printed.message);
  // Read once more without --print-config, since only then is there a config whose values can be
  // checked.
  auto read = ParseCommandLine({"--config", file});
  ASSERT_TRUE(read.config) << read.message;
  EXPECT_EQ(read.config->web_port, 9100);
  EXPECT_TRUE(read.config->seed_demo);
}

// A list: a file's array, the environment's comma-separated value or repeated
// flags, each replacing the one before rather than adding to it.
TEST_F(ConfigLayersTest, TheLinksOriginsComeAsAListFromEachLayer) {
  const std::string file =
      File("origins.toml",
           "site = \"/srv/site\"\n"
           "link-origin = [\"https://a.example:8443\", \"https://b.example\"]\n");
  using Origins = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* env;  // PRIZEDRAW_LINK_ORIGIN, or nullptr
    std::vector<std::string> args;
    Origins origins;
  };
  // The environment separates origins with commas. In the last case the two flags, one in each
  // form, collect into one list that replaces the environment's, so c.example is gone.
  const Case cases[] = {
      {"the file alone", nullptr, {}, {"https://a.example:8443", "https://b.example"}},
      {"the environment over the file",
       "https://c.example,https://d.example:9443",
       {},
       {"https://c.example", "https://d.example:9443"}},
      {"flags over both",
       "https://c.example",
       {"--link-origin", "https://e.example", "--link-origin=https://f.example"},
       {"https://e.example", "https://f.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike putenv, setenv copies the value; the 1 lets it overwrite one that is already set.
    if (c.env) ::setenv("PRIZEDRAW_LINK_ORIGIN", c.env, 1);
    std::vector<std::string> args = {"--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto out = ParseCommandLine(args);
    ::unsetenv("PRIZEDRAW_LINK_ORIGIN");
    ASSERT_TRUE(out.config) << out.message;
    EXPECT_EQ(out.config->link_origins, c.origins);
    // Replacing the list leaves the file's other settings in force.
    EXPECT_EQ(out.config->site_dir, "/srv/site");
  }
  // Printed as an array, which reads back the same.
  auto printed = ParseCommandLine({"--config", file, "--print-config"});
  ASSERT_EQ(printed.exit_code, 0);
  EXPECT_NE(
      printed.message.find("link-origin = [\"https://a.example:8443\", \"https://b.example\"]"),
      std::string::npos)
      << printed.message;
  // Reading the printed text as a file shows that the array is valid input and keeps its order.
  auto again = ParseCommandLine({"--config", File("printed.toml", printed.message)});
  ASSERT_TRUE(again.config) << again.message;
  EXPECT_EQ(again.config->link_origins, (Origins{"https://a.example:8443", "https://b.example"}));
  // An origin from a file meets the same rule as one from a flag: plain http is refused with exit
  // code 2.
  auto bad =
      ParseCommandLine({"--config", File("bad.toml", "link-origin = [\"http://a.example\"]\n")});
  EXPECT_EQ(bad.exit_code, 2);
}

TEST_F(ConfigLayersTest, AFileThatDoesNotReadStopsWithItsReason) {
  // The reason is a fragment that the error message must contain, enough to lead the user to the
  // mistake.
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  };
  // Names are reported in the flag's spelling, with hyphens for underscores and the table in
  // front: web_prot becomes web-prot, and port under [webb] becomes webb-port. The port beyond the
  // range is answered with the highest one allowed.
  const Case cases[] = {
      {"an unknown setting", "web_prot = 1\n", "web-prot"},
      {"a setting under an unknown table", "[webb]\nport = 1\n", "webb-port"},
      {"no TOML", "web-port = \n", "line 1"},
      {"a value out of range", "web-port = 70000\n", "65535"},
      {"a value of the wrong kind", "web-port = \"many\"\n", "many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = ParseCommandLine({"--config", File("bad.toml", c.text)});
    EXPECT_FALSE(out.config);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.message.find(c.reason), std::string::npos) << out.message;
  }
  // A file named with --config must exist; a missing one is an error and does not fall back to the
  // defaults.
  auto missing = ParseCommandLine({"--config", (dir_ / "missing.toml").string()});
  EXPECT_EQ(missing.exit_code, 2);
  auto version = ParseCommandLine({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // PRIZEDRAW_VERSION must be a string literal, as it is joined with its neighbours when compiled.
  EXPECT_EQ(version.message, "prizedraw-devserver " PRIZEDRAW_VERSION "\n");
}

}  // namespace
}  // namespace pd::devserver
