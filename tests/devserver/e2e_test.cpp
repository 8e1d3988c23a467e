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
  ProgramRun Run(Backend& backend, const std::string& script) {
    EXPECT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""), RegisterOutcome::kOk);
    return RunScript(backend, "wait-until scene Main timeout 30\n"
                              "wait-until Canvas_loading hidden timeout 30\n" + script);
  }
  // Runs the sign-in lines up to the click, then `script`.
  ProgramRun RunScript(Backend& backend, const std::string& script) {
    std::ofstream(dir_ / "run.script") << "type LoginField_email e2e@example.test\n"
                                          "type LoginField_password pw-e2e-1\n"
                                          "click eulaconfirm\n"
                                          "click LoginButton\n"
                                       << script;
    return RunClient({"--headless", "--script", (dir_ / "run.script").string(), "--data-dir", (dir_ / "data").string(),
                      "--web-url", backend.base_url(), "--ca-file", backend.ca_file().string(), "--game-server",
                      backend.address(), "--start-utc", "2026-12-22T10:00:00Z"},
                     dir_ / "client.log", std::chrono::seconds(120));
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

// The period's puzzles against the real back end: the first screen shows them,
// the player fills the easy board over two runs of the client (the progress is
// kept on the device), submits it, and is credited one ticket; a second correct
// submission of the same board credits nothing, and the next fetch no longer
// offers that difficulty.
TEST_F(EndToEndTest, AnEasyPuzzleIsSolvedOverTwoRunsAndCreditedOnce) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  auto puzzles = backend.db().PeriodPuzzles();
  ASSERT_TRUE(puzzles) << puzzles.error().message;
  const Puzzle& easy = (*puzzles)[0];
  std::vector<int> open;  // cell numbers n = k + 1 without a given
  for (int k = 0; k < 81; ++k) {
    if (easy.givens[static_cast<size_t>(k)] == 0) open.push_back(k + 1);
  }
  ASSERT_GT(open.size(), 2u);
  auto enter = [&](size_t from, size_t to) {
    std::string lines;
    for (size_t i = from; i < to; ++i) {
      int n = open[i];
      lines += "click s" + std::to_string(n) + "\nclick sudoku_input_button" +
               std::to_string(easy.solution[static_cast<size_t>(n - 1)]) + "\n";
    }
    return lines;
  };
  const std::string to_news = "wait-until Canvas_News shown timeout 30\nclick Button_SudokuEasy\n";
  // First run: every open cell but the last, then the client is closed.
  ProgramRun first = Run(backend, to_news + enter(0, open.size() - 1) + "expect Canvas_Sudoku_Complete hidden\n");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(backend.db().GetCounters(player->id)->tickets, 0);

  // Second run: the entries are still there; the last cell completes the board.
  int kept = open.front();
  std::string second_script =
      to_news + "expect s" + std::to_string(kept) + "_entry text " +
      std::to_string(easy.solution[static_cast<size_t>(kept - 1)]) + "\n" + enter(open.size() - 1, open.size()) +
      "expect Canvas_Sudoku_Complete shown\n"
      "click Button_SudokuSubmit\n"
      "wait-until Canvas_Sudoku_Correct shown timeout 20\n"
      "click Button_SudokuCorrectClose\n"
      // The same board once more: the back end credits nothing.
      "click Button_SudokuSubmitBoard\n"
      "wait-until Canvas_Sudoku_Wrong shown timeout 20\n"
      "click Button_SudokuWrongClose\n"
      "click Button_News_Focus\n"
      "wait-until Canvas_News shown timeout 20\n"
      "wait 2 frames\n"
      "dump\n";
  ProgramRun second = RunScript(backend, "wait-until scene Main timeout 30\n" + second_script);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  Counters c = *backend.db().GetCounters(player->id);
  EXPECT_EQ(c.easy, 1);
  EXPECT_EQ(c.medium, 0);
  EXPECT_EQ(c.tickets, 1);
  EXPECT_EQ(backend.db().SubmissionCount(player->id, Difficulty::kEasy).value_or(-1), 2);
  EXPECT_NE(second.output.find("Button_SudokuEasy button(disabled)"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("Button_SudokuMedium button\n"), std::string::npos) << second.output;
}

}  // namespace
}  // namespace pd::devserver::testing
