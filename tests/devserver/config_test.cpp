// The devserver program's command line.
#include <gtest/gtest.h>

#include "devserver/app/config.h"

namespace pd::devserver {

using namespace pd::devserver::common;
using namespace pd::devserver::service;
using namespace pd::devserver::app;
namespace {

TEST(ConfigTest, SwitchesAndValuesReachTheSettings) {
  auto out = ParseCommandLine({"--data",          "/tmp/x",     "--web-address",  "127.0.0.9",
                               "--web-port",      "9443",       "--game-address", "127.0.0.9",
                               "--game-port",     "17781",      "--seed-demo",    "--maintenance",
                               "--wrong-version", "--not-live", "--country",      "US",
                               "--idle-timeout",  "30",         "--max-audio",    "3",
                               "--demo-password", "s3cret",     "--puzzle-seed",  "7"});
  ASSERT_TRUE(out.config) << out.message;
  const Config& c = *out.config;
  EXPECT_EQ(c.data_dir, "/tmp/x");
  EXPECT_EQ(c.web_address, "127.0.0.9");
  EXPECT_EQ(c.web_port, 9443);
  EXPECT_EQ(c.game_address, "127.0.0.9");
  EXPECT_EQ(c.game_port, 17781);
  EXPECT_TRUE(c.seed_demo);
  EXPECT_TRUE(c.settings.maintenance);
  EXPECT_TRUE(c.settings.force_wrong_version);
  EXPECT_TRUE(c.settings.not_live);
  EXPECT_EQ(c.settings.detected_country, "US");
  EXPECT_EQ(c.settings.allowed_country, "GB");
  EXPECT_EQ(c.settings.idle_timeout_s, 30);
  EXPECT_EQ(c.settings.max_audio, 3);
  EXPECT_EQ(c.demo_password, "s3cret");
  EXPECT_EQ(c.puzzle_seed, 7u);
}

TEST(ConfigTest, LimitFlagsReachTheServersAndTheThrottles) {
  auto out =
      ParseCommandLine({"--threads", "3", "--game-per-address", "500", "--game-unbound-per-address",
                        "40", "--game-per-player", "2", "--chat-burst", "9", "--chat-per-minute",
                        "120", "--signin-per-minute", "7", "--signin-per-minute-address", "70",
                        "--registrations-per-hour", "50", "--fast-password-hash"});
  ASSERT_TRUE(out.config) << out.message;
  const Config& c = *out.config;
  EXPECT_EQ(c.threads, 3u);
  EXPECT_EQ(c.game_per_address, 500u);
  EXPECT_EQ(c.game_unbound_per_address, 40u);
  EXPECT_EQ(c.game_per_player, 2u);
  EXPECT_EQ(c.settings.chat_burst, 9);
  EXPECT_EQ(c.settings.connection_chat_burst, 9);
  EXPECT_DOUBLE_EQ(c.settings.chat_per_second, 2.0);
  EXPECT_DOUBLE_EQ(c.settings.connection_chat_per_second, 2.0);
  EXPECT_EQ(c.abuse.signin_per_email.attempts, 7);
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
  EXPECT_FALSE(plain.config->verify_draw);
  EXPECT_FALSE(plain.config->clock_start);
  for (const char* store : {"sqlite:/srv/p.sqlite", "postgresql://app@127.0.0.1:5432/prize",
                            "postgresql:dbname=prize", "postgres://app@db/prize"}) {
    SCOPED_TRACE(store);
    auto with = ParseCommandLine({"--store", store});
    ASSERT_TRUE(with.config) << with.message;
    EXPECT_EQ(with.config->store, store);
  }
  EXPECT_EQ(plain.config->store, "");
  auto exported = ParseCommandLine({"--export-draw", "1797940800"});
  ASSERT_TRUE(exported.config);
  EXPECT_EQ(exported.config->export_draw, 1797940800);
}

TEST(ConfigTest, TheWebClientAndTheOriginsItsLinkMayComeFrom) {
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
  EXPECT_EQ(out.config->game_port, 7781);
  EXPECT_FALSE(out.config->seed_demo);
  EXPECT_FALSE(out.config->puzzle_seed);
}

TEST(ConfigTest, BadArgumentsStopWithUsage) {
  const std::vector<std::vector<std::string>> bad = {{"--web-port", "0"},
                                                     {"--web-port", "x"},
                                                     {"--game-port", "0"},
                                                     {"--game-port", "65536"},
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
    EXPECT_NE(out.message.find("--data DIR"), std::string::npos);
  }
  auto help = ParseCommandLine({"--help"});
  EXPECT_FALSE(help.config);
  EXPECT_EQ(help.exit_code, 0);
}

}  // namespace
}  // namespace pd::devserver
