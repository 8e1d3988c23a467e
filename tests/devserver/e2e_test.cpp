// End to end: the built client program, headless under a script, against the
// reference back end with the client's own libcurl transport and message client.
// It signs in, loads "Main" over the game server (loading panel hidden, countdown
// running), and, with no game server, over the web fallback; two clients chat
// and moderate; the lists show the store's rows over both transports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "backend_fixture.h"
#include "support/program_run.h"

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::postgresql;
using namespace pd::devserver::fanout;
using namespace pd::devserver::service;
using namespace pd::devserver::doors;
using session::GetDataValue;

namespace {

const std::filesystem::path kProgram =
    std::filesystem::path(PRIZEDRAW_TEST_BINARY_DIR) / "src/app/prizedraw";

using pd::testing::ProgramRun;

ProgramRun RunClient(const std::vector<std::string>& args, const std::filesystem::path& log,
                     std::chrono::seconds limit) {
  return pd::testing::RunProgram(kProgram, args, log, limit,
                                 {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram))
      GTEST_SKIP() << "the client program is not built: " << kProgram;
    dir_ = pd::testing::MakeTempDir("devserver-e2e");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Runs `script` (after the common sign-in lines) against `backend`.
  ProgramRun Run(Backend& backend, const std::string& script,
                 const std::vector<std::string>& extra_args = {}) {
    EXPECT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""),
              RegisterOutcome::kOk);
    return RunScript(backend,
                     "wait-until scene Main timeout 30\n"
                     "wait-until Canvas_loading hidden timeout 30\n" +
                         script,
                     extra_args);
  }
  // Runs the sign-in lines up to the click, then `script`.
  ProgramRun RunScript(Backend& backend, const std::string& script,
                       const std::vector<std::string>& extra_args = {}) {
    return RunAs(backend, "e2e@example.test", "pw-e2e-1", script, "client", extra_args);
  }
  // Signs in as `email` with a client of its own (in `name`), then `script`.
  ProgramRun RunAs(Backend& backend, const std::string& email, const std::string& password,
                   const std::string& script, const std::string& name,
                   const std::vector<std::string>& extra_args = {}) {
    const std::filesystem::path file = dir_ / (name + ".script");
    std::ofstream(file) << "type LoginField_email " << email << "\n"
                        << "type LoginField_password " << password << "\n"
                        << "click eulaconfirm\n"
                           "click LoginButton\n"
                        << script;
    std::vector<std::string> args{"--headless",
                                  "--script",
                                  file.string(),
                                  "--data-dir",
                                  (dir_ / name).string(),
                                  "--web-url",
                                  backend.base_url(),
                                  "--ca-file",
                                  backend.ca_file().string(),
                                  "--game-server",
                                  backend.address(),
                                  "--start-utc",
                                  "2026-12-22T10:00:00Z"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return RunClient(args, dir_ / (name + ".log"), std::chrono::seconds(120));
  }
  std::filesystem::path dir_;
};

TEST_F(EndToEndTest, SignsInAndLoadsMainOverTheGameServer) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  // 10:00 UTC on both clocks: the first value shown is 0:01:59:59 or just below,
  // and twelve seconds of the client's time later the countdown has moved on.
  ProgramRun run = Run(backend,
                       "wait-until season_ends1 shows 0:01:59:5 timeout 20\n"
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
  // The web path loads the data but leaves the countdown as the scene has it
  // until the app regains focus.
  ProgramRun run = Run(backend,
                       "wait 3 s\n"
                       "expect Canvas_loading hidden\n"
                       "expect season_ends1 text contains 0:00:00:00\n"
                       "expect scene Main\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(backend.db().GetCounters(player->id)->first_login, 1);
}

// In the desktop app's headless runner, with the simulated advert SDKs: an audio
// advert and a rewarded video are watched to the end, their tickets arrive and
// the ledger shows them confirmed by the server. The client announced receipts
// at its sign-in, so the server credited each award only for the receipt the
// SDK obtained from the advert network the back end plays.
TEST_F(EndToEndTest, AnAdvertAndAVideoWatchedInTheAppAreCountedByTheServer) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  ProgramRun run = Run(backend,
                       "click Button_Tickets\n"
                       "wait-until Canvas_AudioAdAvailable shown timeout 10\n"
                       "click Button_AudioAdAvailable\n"
                       "wait-until SimulatedAudioAdvert shown timeout 10\n"
                       "advert finish\n"
                       "wait-until AudioCount shows 19/20 timeout 10\n"
                       "expect GemParticleRed shown\n"
                       "wait 3 s\n"
                       "click Button_VideoAdAvailable\n"
                       "wait-until SimulatedVideoAdvert shown timeout 10\n"
                       "video finish\n"
                       "wait-until VideoCount shows 9/10 timeout 10\n"
                       "click Button_RewardLedger\n"
                       "wait-until RewardLedger_summary shows 2 today, all confirmed timeout 10\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  Counters counters = backend.db().GetCounters(player->id).value();
  EXPECT_EQ(counters.audio, 1);
  EXPECT_EQ(counters.video, 1);
  EXPECT_EQ(counters.tickets, 2);
  EXPECT_EQ(backend.CountRows("sessions", "receipts", 1), 1);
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
    std::string outcome =
        c.deleted ? "wait-until Canvas_AccountDeleted shown timeout 30\n"
                  : "wait-until account_deletion_text shows Account delete failed timeout 30\n";
    ProgramRun run = Run(backend,
                         "click Button_Options\n"
                         "wait 5 frames\n"
                         "expect Canvas_Options shown\n"
                         "click Button_DeleteAccount\n"
                         "type delete_input_field " +
                             std::string(c.password) +
                             "\n"
                             "click Button_ConfirmDeleteAccount\n" +
                             outcome + "expect scene Main\n",
                         {"--verbose"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find(c.password), std::string::npos) << run.output;
    EXPECT_EQ(backend.db().FindPlayerByEmail("e2e@example.test").value().has_value(), !c.deleted);
    EXPECT_EQ(GetDataValue(backend.SignIn("e2e@example.test", "pw-e2e-1"), "response:"),
              c.deleted ? "Email Not Registered" : "loginSuccessFul");
    std::error_code ec;
    std::filesystem::remove_all(dir_ / "client", ec);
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
  ASSERT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""),
            RegisterOutcome::kOk);
  backend.DropTable("sessions");
  ProgramRun run = RunScript(backend,
                             "wait-until Popup_message_text shows Server Error timeout 30\n"
                             "wait 1 s\n"
                             "expect scene Titlescreen\n"
                             "expect posts 1\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// The texts of the dumped elements named `name`, in the order the dump lists them
// (one element a line: `  name "text"`).
std::vector<std::string> Dumped(const std::string& output, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  const std::string key = " " + name + " \"";
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(key);
    if (at == std::string::npos || line.back() != '"') continue;
    size_t start = at + key.size();
    out.push_back(line.substr(start, line.size() - 1 - start));
  }
  return out;
}

constexpr const char* kMainLoaded =
    "wait-until scene Main timeout 30\n"
    "wait-until Canvas_loading hidden timeout 30\n";

// Ann (a moderator) and Bob chat over the game server. The store numbers the
// messages from 1, so each script can name the elements chat1, chat2, ...
TEST_F(EndToEndTest, TwoClientsChatAModeratorDeletesAndABlockedAuthorDoesNotReachTheBlocker) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  ASSERT_EQ(backend.db().Register("Ann", "pw-ann-1", "ann@example.test", "", /*admin=*/true),
            RegisterOutcome::kOk);
  ASSERT_EQ(backend.db().Register("Bob", "pw-bob-1", "bob@example.test", ""), RegisterOutcome::kOk);
  ASSERT_EQ(backend.db().Register("Cy", "pw-cy-1", "cy@example.test", ""), RegisterOutcome::kOk);
  const int64_t cy = backend.db().FindPlayerByEmail("cy@example.test").value()->id;
  const std::string ann_script = std::string(kMainLoaded) +
                                 "click Button_Chat\n"
                                 "type ChatSend hello from Ann\n"
                                 "click Button_ChatSend\n"
                                 "wait-until chat1 shown timeout 20\n"  // the echo
                                 "expect ChatSend text \"\"\n"
                                 "wait-until chat2 shown timeout 60\n"  // Bob's answer, on top
                                 "expect ChatMessage_text text hello from Bob\n"
                                 "click Button_ChatReport\n"
                                 "expect Canvas_Chat_Admin shown\n"
                                 "click Button_DeleteChat\n"
                                 "wait-until chat2 hidden timeout 20\n"
                                 "wait-until chat3 shown timeout 60\n"  // Bob has blocked Ann
                                 "type ChatSend after the block\n"
                                 "click Button_ChatSend\n"
                                 "wait-until chat4 shown timeout 20\n"
                                 "wait-until chat5 shown timeout 60\n"
                                 "expect chat1 shown\n";
  const std::string bob_script =
      std::string(kMainLoaded) +
      "click Button_Chat\n"
      "wait-until chat1 shown timeout 60\n"
      "expect ChatMessage_text text hello from Ann\n"
      "type ChatSend hello from Bob\n"
      "click Button_ChatSend\n"
      // The echo empties the field. Ann may delete the message
      // before Bob's next step, so that it never shows here:
      // only its removal after the echo is certain.
      "wait-until ChatSend text \"\" timeout 20\n"
      "wait-until chat2 hidden timeout 60\n"  // the moderator deleted it
      "click Button_ChatReport\n"             // on Ann's message, now on top
      "expect Canvas_Chat_Admin hidden\n"
      "click Button_BlockUser\n"
      "wait-until chat1 hidden timeout 20\n"  // the feed comes back without Ann
      "type ChatSend Bob blocked Ann\n"
      "click Button_ChatSend\n"
      "wait-until chat3 shown timeout 20\n"
      "wait-until chat5 shown timeout 60\n"  // Cy's, sent after Ann's 4
      "expect chat4 hidden\n"
      "expect chat3 shown\n";
  auto ann = std::async(std::launch::async, [&] {
    return RunAs(backend, "ann@example.test", "pw-ann-1", ann_script, "ann");
  });
  auto bob = std::async(std::launch::async, [&] {
    return RunAs(backend, "bob@example.test", "pw-bob-1", bob_script, "bob");
  });
  // Once Ann's message after the block is stored, Cy posts: the link delivers in
  // order, so Bob seeing Cy's message means Ann's would have come first.
  auto stored = [&](int64_t id) {
    auto feed = backend.db().RecentChat(cy, 10);
    return feed &&
           std::any_of(feed->begin(), feed->end(), [&](const ChatRecord& r) { return r.id == id; });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (!stored(4) && ann.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  if (stored(4)) {
    ASSERT_TRUE(backend.service().HandleChatText(cy, "hello from Cy").ok());
  }
  ProgramRun ann_run = ann.get();
  ProgramRun bob_run = bob.get();
  EXPECT_EQ(ann_run.exit_code, 0) << ann_run.output;
  EXPECT_EQ(bob_run.exit_code, 0) << bob_run.output;
  EXPECT_TRUE(*backend.db().IsMessageDeleted(2));
  EXPECT_FALSE(*backend.db().IsMessageDeleted(1));
}

// A store with players holding tickets this period and two past draws (one of
// them without a winner, which the list leaves out).
void SeedLists(Backend& backend) {
  auto ticket = [&](const std::string& email, int tickets) {
    int64_t id = backend.db().FindPlayerByEmail(email).value()->id;
    int64_t count = 0;
    for (int i = 0; i < tickets; ++i)
      ASSERT_TRUE(backend.db().AwardAdvert(id, AdvertKind::kAudio, 50, count).ok());
  };
  ASSERT_EQ(backend.db().Register("Ann Lee", "pw-ann-1", "ann@example.test", ""),
            RegisterOutcome::kOk);
  ASSERT_EQ(backend.db().Register("Bob", "pw-bob-1", "bob@example.test", ""), RegisterOutcome::kOk);
  ASSERT_EQ(backend.db().Register("EndToEnd", "pw-e2e-1", "e2e@example.test", ""),
            RegisterOutcome::kOk);
  ticket("ann@example.test", 9);
  ticket("e2e@example.test", 5);
  ticket("bob@example.test", 2);
  const int64_t today = backend.db().CurrentPeriod();
  DrawResult won;
  won.period = today - 86400;
  won.winner_id = backend.db().FindPlayerByEmail("bob@example.test").value()->id;
  won.winner_name = "Bob";
  won.prize = 100;
  won.winner_tickets = 7;
  won.total_tickets = 20;
  ASSERT_TRUE(backend.db().RecordDraw(won).ok());
  DrawResult empty;
  empty.period = today - 2 * 86400;
  empty.prize = 100;
  ASSERT_TRUE(backend.db().RecordDraw(empty).ok());
  DrawResult older = won;
  older.period = today - 3 * 86400;
  older.winner_name = "Ann Lee";
  ASSERT_TRUE(backend.db().RecordDraw(older).ok());
}

TEST_F(EndToEndTest, TheLeaderboardAndTheResultsShowTheStoresRowsOverBothTransports) {
  for (bool game_server : {true, false}) {
    SCOPED_TRACE(game_server ? "over the game server" : "over the web");
    BackendOptions options;
    options.game_server = game_server;
    Backend backend(options);
    ASSERT_TRUE(backend.ok());
    SeedLists(backend);
    ProgramRun run = RunScript(backend, std::string(kMainLoaded) +
                                            "click Button_Tickets\n"
                                            "click Button_TicketLeaderboard\n"
                                            "wait-until Canvas_TicketLeaderboard shown timeout 20\n"
                                            "dump\n"
                                            "click Button_CloseLeaderboard\n"
                                            "click Button_Results\n"
                                            "wait-until Canvas_Results shown timeout 20\n"
                                            "expect Results_Empty text \"\"\n"
                                            "dump\n");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Dumped(run.output, "TicketLeaders_name"),
              (std::vector<std::string>{"Ann Lee", "EndToEnd", "Bob"}));
    EXPECT_EQ(Dumped(run.output, "TicketLeaders_rank"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Dumped(run.output, "TicketLeaders_tickets"),
              (std::vector<std::string>{"9", "5", "2"}));
    EXPECT_EQ(Dumped(run.output, "PrizeHistory_name"),
              (std::vector<std::string>{"Bob", "Ann Lee"}));
    EXPECT_EQ(Dumped(run.output, "PrizeHistory_prize"), (std::vector<std::string>{"\xC2\xA3"
                                                                                  "100",
                                                                                  "\xC2\xA3"
                                                                                  "100"}));
  }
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
  ProgramRun first =
      Run(backend, to_news + enter(0, open.size() - 1) + "expect Canvas_Sudoku_Complete hidden\n");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  auto player = backend.db().FindPlayerByEmail("e2e@example.test").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(backend.db().GetCounters(player->id)->tickets, 0);

  // Second run: the entries are still there; the last cell completes the board.
  int kept = open.front();
  std::string second_script = to_news + "expect s" + std::to_string(kept) + "_entry text " +
                              std::to_string(easy.solution[static_cast<size_t>(kept - 1)]) + "\n" +
                              enter(open.size() - 1, open.size()) +
                              "expect Canvas_Sudoku_Complete shown\n"
                              "click Button_SudokuSubmit\n"
                              "wait-until Canvas_Sudoku_Correct shown timeout 20\n"
                              "click Button_SudokuCorrectClose\n"
                              // The solved board offers no second submission.
                              "expect Button_SudokuSubmitBoard_label text Solved\n"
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
  EXPECT_EQ(backend.db().SubmissionCount(player->id, Difficulty::kEasy).value_or(-1), 1);
  EXPECT_NE(second.output.find("Button_SudokuEasy button(disabled)"), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("Button_SudokuMedium button\n"), std::string::npos) << second.output;
}

// The draw anyone can check, through the client: the tickets panel shows the
// period's fingerprint and the client remembers it; after the noon draw the
// results row of that draw is marked verified, its seed hashing to what the
// client was shown before.
TEST_F(EndToEndTest, TheFingerprintShownBeforeTheDrawVerifiesTheDrawAfterIt) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  ASSERT_EQ(backend.db().Register("Ann", "pw-ann-1", "ann@example.test", ""), RegisterOutcome::kOk);
  int64_t tickets = 0;
  const int64_t ann = backend.db().FindPlayerByEmail("ann@example.test").value()->id;
  ASSERT_TRUE(backend.db().AwardAdvert(ann, AdvertKind::kAudio, 50, tickets).ok());
  auto commitment = backend.db().CurrentCommitment();
  ASSERT_TRUE(commitment.ok());
  const std::string script =
      std::string(kMainLoaded) +
      "click Button_Tickets\n"
      "wait-until draw_fingerprint shows This draw's fingerprint: " +
      commitment->commitment.substr(0, 12) +
      " timeout 20\n"
      "wait-real 2 s\n"  // the test moves the back end's clock past noon meanwhile
      "click Button_Results\n"
      "wait-until PrizeHistory_verified shows verified timeout 30\n"
      "expect PrizeHistory_name text Ann\n";
  auto run = std::async(std::launch::async, [&] {
    return RunAs(backend, "ann@example.test", "pw-ann-1", script, "ann");
  });
  // Once the client has kept the fingerprint in its preferences, the period ends.
  const auto prefs = dir_ / "ann" / "prefs.json";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pd::testing::ReadFileText(prefs).find(commitment->commitment) == std::string::npos &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  backend.SetNow(UtcTimePoint(std::chrono::seconds(commitment->period + 60)));
  ASSERT_TRUE(backend.db().RunDueDraws().ok());
  ProgramRun done = run.get();
  EXPECT_EQ(done.exit_code, 0) << done.output;
  auto draw = backend.db().FindDraw(commitment->period).value();
  ASSERT_TRUE(draw);
  EXPECT_EQ(draw->commitment, commitment->commitment);
}

}  // namespace
}  // namespace pd::devserver::testing
