// The built program, headless under a script, signing in against a loopback
// HTTPS server through the real web client and reaching the main scene.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/harness.h"
#include "support/https_server.h"
#include "support/loopback.h"
#include "support/program_run.h"

namespace pd::app {
namespace {

using pd::testing::ProgramRun;

// Runs the prizedraw program with `args`, bounded to `limit`.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::filesystem::path& log,
                      std::chrono::seconds limit) {
  return pd::testing::RunProgram(PRIZEDRAW_PROGRAM, args, log, limit);
}

// A successful sign-in reply in the web service's field format.
std::string SignInSuccess() {
  return "response:loginSuccessFul|session:loop-session|hash:h|id:42|maintenance:0|version:correct|"
         "vnumber:1.0.0|geo:GB|vpn:0|proxy:0|tor:0|relay:0|max_audio:20|max_video:10|ref_id:R1|"
         "boost_geo:GB#0;";
}

TEST(ProgramOverLoopback, SignsInAndReachesMain) {
  pd::testing::HttpsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.OnPost("/rodorEZ_login_nowgg.php", [](const pd::testing::ReceivedPost&) {
    return pd::testing::HttpsReply{200, SignInSuccess()};
  });
  auto dir = pd::testing::MakeTempDir("prizedraw-app-signin");
  auto script = dir / "signin.script";
  std::ofstream(script) << "type LoginField_email  player@example.test \n"
                           "type LoginField_password pw&=+ 1\n"
                           "click eulaconfirm\n"
                           "click LoginButton\n"
                           "wait 2 frames\n"
                           "expect posts 1\n"
                           "wait-until scene Main timeout 30\n"
                           "expect scene Main\n";
  // The game server's port is one where nothing listens (this test's own), so
  // the main menu falls back to the web service.
  pd::testing::RefusingPort no_game;
  ProgramRun run = RunProgram(
      {"--headless", "--script", script.string(), "--data-dir", (dir / "data").string(),
       "--web-url", server.base_url(), "--ca-file", server.ca_file().string(), "--game-server",
       no_game.address(), "--game-port", std::to_string(no_game.port())},
      dir / "out.log", std::chrono::seconds(90));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto posts = server.received();
  ASSERT_GE(posts.size(), 1u) << run.output;
  EXPECT_EQ(posts[0].path, "/rodorEZ_login_nowgg.php");
  ASSERT_GE(posts[0].form.size(), 2u);
  EXPECT_EQ(posts[0].form[0],
            (std::pair<std::string, std::string>{"email", "player@example.test"}));
  EXPECT_EQ(posts[0].form[1], (std::pair<std::string, std::string>{"password", "pw&=+ 1"}));
  // The runner logs where it posted, never what: the password is not in its output.
  EXPECT_EQ(run.output.find("pw&=+ 1"), std::string::npos) << run.output;
  std::filesystem::remove_all(dir);
}

// Signed in, the main menu finds no game server (a closed port) and a web service
// that breaks off every data request: the offline bar shows, and the request is
// asked again after growing waits, not at every frame. On the system clock, in the
// 10 s the script waits the waits (0.25, 0.5, 1, 2, 4, then 8 s) allow 5 restarts
// (a slow machine makes fewer, never more); asked at every frame it would be
// hundreds.
TEST(ProgramOverLoopback, AMenuWhoseWebServiceBreaksOffShowsTheBarAndBacksOff) {
  pd::testing::HttpsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.OnPost("/rodorEZ_login_nowgg.php", [](const pd::testing::ReceivedPost&) {
    return pd::testing::HttpsReply{200, SignInSuccess()};
  });
  server.OnPost("/rodorEZ_data.php", [](const pd::testing::ReceivedPost&) {
    pd::testing::HttpsReply cut{200, "id:42|displayname:Ann;"};
    cut.cut_after = 0;  // the length is announced, then the connection drops
    return cut;
  });
  auto dir = pd::testing::MakeTempDir("prizedraw-app-offline");
  auto script = dir / "offline.script";
  std::ofstream(script) << "type LoginField_email player@example.test\n"
                           "type LoginField_password pw\n"
                           "click eulaconfirm\n"
                           "click LoginButton\n"
                           "wait-until scene Main timeout 30\n"
                           "wait-until Canvas_Offline shown timeout 30\n"
                           "expect Offline_text text contains Offline\n"
                           "expect OfflineReason text contains can't be reached\n"
                           "wait 10 s\n"
                           "expect Canvas_Offline shown\n"
                           "expect Canvas_loading shown\n";
  ProgramRun run =
      RunProgram({"--headless", "--real-clock", "--script", script.string(), "--data-dir",
                  (dir / "data").string(), "--web-url", server.base_url(), "--ca-file",
                  server.ca_file().string(), "--game-server", "127.0.0.131"},
                 dir / "out.log", std::chrono::seconds(90));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  size_t data_posts = 0;
  for (const auto& post : server.received()) data_posts += post.path == "/rodorEZ_data.php";
  EXPECT_GE(data_posts, 2u) << run.output;  // asked again
  // The first and its restarts up to 7.75 s; 8 would take 23.75 s of waits.
  EXPECT_LE(data_posts, 8u) << run.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::app
