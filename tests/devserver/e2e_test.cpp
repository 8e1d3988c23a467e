// End to end: the built client program, headless under a script, against the
// reference back end with the client's own libcurl transport and message client.
// It signs in, loads "Main" over the game server (loading panel hidden, countdown
// running), and, with no game server, over the web fallback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backend_fixture.h"
#include "support/program_run.h"


namespace pd::devserver::testing {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(PRIZEDRAW_TEST_BINARY_DIR) / "src/app/prizedraw";

using pd::testing::ProgramRun;

ProgramRun RunClient(const std::vector<std::string>& args, const std::filesystem::path& log, std::chrono::seconds limit) {
  return pd::testing::RunProgram(kProgram, args, log, limit, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "the client program is not built: " << kProgram;
    dir_ = pd::testing::MakeTempDir("devserver-e2e");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Runs `script` (after the common sign-in lines) against `backend`.
  ProgramRun Run(Backend& backend, const std::string& script, const std::vector<std::string>& extra_args = {}) {
    EXPECT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""), RegisterOutcome::kOk);
    return RunScript(backend, "wait-until scene Main timeout 30\n"
                              "wait-until Canvas_loading hidden timeout 30\n" + script, extra_args);
  }
  // Runs the sign-in lines up to the click, then `script`.
  ProgramRun RunScript(Backend& backend, const std::string& script, const std::vector<std::string>& extra_args = {}) {
    std::ofstream(dir_ / "run.script") << "type LoginField_email e2e@example.test\n"
                                          "type LoginField_password pw-e2e-1\n"
                                          "click eulaconfirm\n"
                                          "click LoginButton\n"
                                       << script;
    std::vector<std::string> args{"--headless", "--script", (dir_ / "run.script").string(), "--data-dir",
                                  (dir_ / "data").string(), "--web-url", backend.base_url(), "--ca-file",
                                  backend.ca_file().string(), "--game-server", backend.address(), "--start-utc",
                                  "2026-12-22T10:00:00Z"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return RunClient(args, dir_ / "client.log", std::chrono::seconds(120));
  }
  std::filesystem::path dir_;
};

TEST_F(EndToEndTest, SignsInAndLoadsMainOverTheGameServer) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  // 10:00 UTC on both clocks: the first value shown is 0:01:59:59 or just below,
  // and twelve seconds of the client's time later the countdown has moved on.
  ProgramRun run = Run(backend, "wait-until season_ends1 shows 0:01:59:5 timeout 20\n"
                                "wait 12 s\n"
                                "expect season_ends1 text contains 0:01:59:4\n"
                                "expect Canvas_loading hidden\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // PLAYER_DATA went out with first_login 0, so the server now says 1.
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(backend.db().GetCounters(player->id)->first_login, 1);
}

TEST_F(EndToEndTest, WithTheGameServerStoppedLoadsMainOverTheWeb) {
  BackendOptions options;
  options.game_server = false;  // nothing listens on 7781 at this address
  Backend backend(options);
  ASSERT_TRUE(backend.ok());
  // The web path loads the data but, as the product does, leaves the countdown
  // as the scene has it until the app regains focus.
  ProgramRun run = Run(backend, "wait 3 s\n"
                                "expect Canvas_loading hidden\n"
                                "expect season_ends1 text contains 0:00:00:00\n"
                                "expect scene Main\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(backend.db().GetCounters(player->id)->first_login, 1);
}

// The player deletes the account from Options: over the game server after the
// password check, or, when the game server could not be reached, over the web
// service alone. Afterwards the account cannot sign in; a wrong password leaves
// it as it was. The password never reaches the client's output, debug lines
// included.
TEST_F(EndToEndTest, AnAccountDeletedFromOptionsCanNoLongerSignIn) {
  struct Case {
    const char* name;
    bool game_server;
    const char* password;
    bool deleted;
  } const cases[] = {
      {"over the game server", true, "pw-e2e-1", true},
      {"over the web service", false, "pw-e2e-1", true},
      {"a wrong password, over the game server", true, "pw-e2e-wrong", false},
      {"a wrong password, over the web service", false, "pw-e2e-wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackendOptions options;
    options.game_server = c.game_server;
    Backend backend(options);
    ASSERT_TRUE(backend.ok());
    std::string outcome = c.deleted ? "wait-until Canvas_AccountDeleted shown timeout 30\n"
                                    : "wait-until account_deletion_text shows Account delete failed timeout 30\n";
    ProgramRun run = Run(backend,
                         "click Button_Options\n"
                         "wait 5 frames\n"
                         "expect Canvas_Options shown\n"
                         "click Button_DeleteAccount\n"
                         "type delete_input_field " + std::string(c.password) + "\n"
                         "click Button_ConfirmDeleteAccount\n" + outcome + "expect scene Main\n",
                         {"--verbose"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find(c.password), std::string::npos) << run.output;
    EXPECT_EQ(backend.db().FindPlayerByEmail("e2e@example.test").value().has_value(), !c.deleted);
    EXPECT_EQ(GetDataValue(backend.SignIn("e2e@example.test", "pw-e2e-1"), "response:"),
              c.deleted ? "Email Not Registered" : "loginSuccessFul");
    std::error_code ec;
    std::filesystem::remove_all(dir_ / "data", ec);
  }
}

// A sign-in that the store fails under (no session can be made) reaches the
// player as the title screen's "Server Error", with no retry loop and no move to
// "Main" with an empty session.
TEST_F(EndToEndTest, ASignInTheStoreFailsUnderShowsServerError) {
  BackendOptions options;
  options.game_server = false;
  Backend backend(options);
  ASSERT_TRUE(backend.ok());
  ASSERT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""), RegisterOutcome::kOk);
  backend.DropTable("sessions");
  ProgramRun run = RunScript(backend, "wait-until Popup_message_text shows Server Error timeout 30\n"
                                      "wait 1 s\n"
                                      "expect scene Titlescreen\n"
                                      "expect posts 1\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace pd::devserver::testing
