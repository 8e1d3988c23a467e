// The store on its own: the 12:00 UTC draw on a fixed clock, the schema version,
// and the puzzle generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "devserver/db.h"
#include "devserver/demo_content.h"
#include "platform/link_token.h"
#include "support/harness.h"

namespace pd::devserver {
namespace {

// Drives the store on SQLite files in temporary folders, replacing its clock and random sources
// through DbOptions where a result must be predictable. The draw tests give players tickets, move
// the clock past noon, let the draw run and read back results and counters. Later tests reopen a
// store, check where sessions and link tokens are accepted, push per-player bounds past their
// limits and race threads for one puzzle set. The store is closed before its folder is removed.
constexpr int64_t kTenOClock = 1797933600;  // 2026-12-22 10:00:00 UTC
// 1797940800, which is 12:00:00 UTC: the end of the period that kTenOClock falls in.
constexpr int64_t kNoon = kTenOClock + 2 * 3600;

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pd::testing::MakeTempDir("devserver-db");
    DbOptions o;
    o.file = dir_ / "draw.sqlite";
    // Reads now_ at each call through the captured fixture, so a test moves the store's time by
    // assigning now_ after the store is open.
    o.clock = [this] { return UtcTimePoint(std::chrono::seconds(now_)); };
    o.minimum_password_cost = true;
    o.prize_money = 250;
    // Draws pick through this, so the test can name the winning ticket.
    o.draw_random = [this](uint32_t bound) {
      bounds_.push_back(bound);
      // Keeps the pick inside the range the store asked for: with a bound of 4, a pick_ of 1 gives
      // 1 and a pick_ of 9 gives 3.
      return pick_ < bound ? pick_ : bound - 1;
    };
    db_ = Database::Open(o).value();
    ASSERT_TRUE(db_);
  }
  void TearDown() override {
    // Closes the SQLite file before its folder is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Registers a player and returns the id found by email. The awards carry no award id, so
  // repeated calls each add a ticket: three calls leave Bob with three.
  int64_t AddPlayer(const std::string& name, int audio_tickets) {
    EXPECT_EQ(db_->Register(name, "pw-" + name, name + "@example.test", ""), RegisterOutcome::kOk);
    int64_t id = db_->FindPlayerByEmail(name + "@example.test").value()->id;
    int64_t tickets = 0;
    for (int i = 0; i < audio_tickets; ++i) EXPECT_TRUE(db_->AwardAdvert(id, AdvertKind::kAudio, 100, tickets).ok());
    return id;
  }

  std::filesystem::path dir_;
  // A plain integer that the store's clock reads on whichever thread calls it. Change it only
  // while no other thread is using the store.
  int64_t now_ = kTenOClock;
  // Zero-based number of the winning ticket, counted through the holders one after another.
  uint32_t pick_ = 0;
  // The bounds the store has asked for, in order; the last belongs to the latest draw.
  std::vector<uint32_t> bounds_;
  std::unique_ptr<Database> db_;
};

TEST_F(DrawTest, PeriodEndsAtNoonUtc) {
  EXPECT_EQ(PeriodEnd(kTenOClock), kNoon);
  EXPECT_EQ(PeriodEnd(kNoon - 1), kNoon);
  EXPECT_EQ(PeriodEnd(kNoon), kNoon + kSecondsPerDay);  // 12:00:00 already belongs to the next period
  EXPECT_EQ(PeriodEnd(kNoon + 3600), kNoon + kSecondsPerDay);
}

TEST_F(DrawTest, NoonDrawRecordsOneWeightedResultAndResetsTheCounters) {
  int64_t ann = AddPlayer("Ann", 1);
  int64_t bob = AddPlayer("Bob", 3);
  int64_t cat = AddPlayer("Cat", 0);
  // Sets the first_login flags, so that the zeros read after the draw prove a reset and not a
  // value that was never touched.
  ASSERT_TRUE(db_->MarkFirstLoginSeen(ann).ok());
  ASSERT_TRUE(db_->MarkFirstLoginSeen(bob).ok());
  ASSERT_TRUE(db_->GetCounters(cat).ok());
  ASSERT_TRUE(db_->MarkFirstLoginSeen(cat).ok());
  // Ticket 1 of 0..3 falls to Bob (Ann holds ticket 0, Bob 1 to 3).
  pick_ = 1;

  // One second early, nothing may be drawn and no result may appear; the draw becomes due at
  // exactly kNoon.
  now_ = kNoon - 1;
  EXPECT_EQ(db_->RunDueDraws(), 0);
  EXPECT_TRUE(db_->Results(10)->empty());

  now_ = kNoon;
  // The return value is the number of draws held by this call.
  EXPECT_EQ(db_->RunDueDraws(), 1);
  EXPECT_EQ(bounds_.back(), 4u);  // drawn over all four tickets
  auto results = *db_->Results(10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].period, kNoon);
  EXPECT_EQ(results[0].winner_id, bob);
  EXPECT_EQ(results[0].winner_name, "Bob");
  EXPECT_EQ(results[0].winner_tickets, 3);
  EXPECT_EQ(results[0].total_tickets, 4);
  EXPECT_EQ(results[0].prize, 250);
  for (int64_t id : {ann, bob, cat}) {
    SCOPED_TRACE(id);
    Counters c = *db_->GetCounters(id);
    EXPECT_EQ(c.tickets, 0);
    EXPECT_EQ(c.audio, 0);
    EXPECT_EQ(c.first_login, 0);
  }
  EXPECT_TRUE(db_->Leaderboard(10)->empty());
  // Nothing more is due until the next noon.
  now_ = kNoon + 3600;
  EXPECT_EQ(db_->RunDueDraws(), 0);
  EXPECT_EQ(db_->Results(10)->size(), 1u);
}

// Ann holds tickets 0 and 1 and Bob ticket 2, so a pick of 2 out of 3 is the top of the range. An
// off-by-one in walking the holders would give the prize to Ann or to nobody. The clock stands
// five seconds past noon, so a slightly late draw is covered too.
TEST_F(DrawTest, TheLastTicketWinsForTheLastHolder) {
  AddPlayer("Ann", 2);
  int64_t bob = AddPlayer("Bob", 1);
  pick_ = 2;
  now_ = kNoon + 5;
  ASSERT_EQ(db_->RunDueDraws(), 1);
  EXPECT_EQ(db_->Results(1).value()[0].winner_id, bob);
}

TEST_F(DrawTest, APeriodWithoutTicketsHasNoWinner) {
  int64_t ann = AddPlayer("Ann", 0);
  ASSERT_TRUE(db_->GetCounters(ann).ok());
  now_ = kNoon;
  ASSERT_EQ(db_->RunDueDraws(), 1);
  auto results = *db_->Results(10);
  ASSERT_EQ(results.size(), 1u);
  // The period still gets its result row; a winner_id of 0 says that nobody won.
  EXPECT_EQ(results[0].winner_id, 0);
}

TEST_F(DrawTest, ADrawMissedWhileStoppedRunsAtTheNextRequest) {
  int64_t ann = AddPlayer("Ann", 2);
  now_ = kNoon + 3 * kSecondsPerDay;  // the service was down for days
  // Reading the counters is enough to settle the overdue draw, with no call to RunDueDraws. Ann's
  // two tickets count in the period they were earned in, so she wins that draw and starts the
  // current period at 0.
  EXPECT_EQ(db_->GetCounters(ann)->tickets, 0);
  auto results = *db_->Results(10);
  // One result after three further days: the idle periods in between add no rows, and the draw is
  // dated by its own period, not by when it ran.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].period, kNoon);
  EXPECT_EQ(results[0].winner_id, ann);
}

// Reports of one award arriving at once over both doors pay once; the others
// learn that it was counted already.
TEST_F(DrawTest, OneAwardIdReportedAtOnceFromManyThreadsPaysOnce) {
  int64_t ann = AddPlayer("Ann", 0);
  std::mutex mu;
  std::vector<AwardOutcome> outcomes;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      int64_t tickets = 0;
      // Called outside the lock so that the eight reports can overlap; mu guards the outcomes
      // vector alone. Each thread has its own tickets, because the call writes to it.
      auto outcome = db_->AwardAdvert(ann, AdvertKind::kAudio, 100, tickets, "c0ffee");
      std::lock_guard lock(mu);
      // A call that failed is entered as kLimitReached, which adds to neither count below, so the
      // expected 1 and 7 would not be met.
      outcomes.push_back(outcome.ok() ? *outcome : AwardOutcome::kLimitReached);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), AwardOutcome::kAwarded), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), AwardOutcome::kAlreadyCounted), 7);
  EXPECT_EQ(db_->GetCounters(ann)->tickets, 1);
}

TEST_F(DrawTest, DemoContentFillsAFreshStoreOnce) {
  int64_t demo = AddPlayer("Demo", 0);
  // The first address is the account added above, and the second belongs to no registered player.
  ASSERT_TRUE(SeedDemoContent(*db_, "Demo@example.test", "nobody@example.test", 250).ok());
  auto chat = db_->RecentChat(demo, 50).value();
  auto leaders = db_->Leaderboard(50).value();
  auto results = db_->Results(50).value();
  EXPECT_EQ(chat.size(), 5u);  // no moderator account: one line fewer
  ASSERT_EQ(leaders.size(), 5u);
  EXPECT_EQ(leaders[0].name, "Ann Lee");
  EXPECT_EQ(leaders[3].name, "Demo");
  EXPECT_EQ(leaders[3].tickets, 7);
  ASSERT_EQ(results.size(), 5u);
  // The newest seeded draw is for the period that ended just before the current one, so it comes
  // first in the list.
  EXPECT_EQ(results[0].period, db_->CurrentPeriod() - 86400);
  // One of the five demo draws has no winner, which gives a client that case to show.
  EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const DrawResult& r) { return r.winner_id == 0; }), 1);
  // Once only: a store with chat or draws is left as it is.
  ASSERT_TRUE(SeedDemoContent(*db_, "Demo@example.test", "nobody@example.test", 250).ok());
  EXPECT_EQ(db_->RecentChat(demo, 50)->size(), chat.size());
  EXPECT_EQ(db_->Leaderboard(50).value()[0].tickets, leaders[0].tickets);
}

TEST(SchemaTest, VersionIsRecordedAndAReopenKeepsTheData) {
  auto dir = pd::testing::MakeTempDir("devserver-schema");
  DbOptions o;
  o.file = dir / "s.sqlite";
  o.minimum_password_cost = true;
  {
    // The inner scope closes this store, so the second Open really reads the file from disk.
    auto db = Database::Open(o).value();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->SchemaVersion(), kSchemaVersion);
    EXPECT_EQ(db->Register("Ann", "pw", "ann@example.test", ""), RegisterOutcome::kOk);
  }
  auto db = Database::Open(o).value();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->SchemaVersion(), kSchemaVersion);
  // The lookup by email ignores case, while the password check below does not: "pw" passes and
  // "PW" fails.
  auto ann = db->FindPlayerByEmail("ANN@example.test").value();
  ASSERT_TRUE(ann);
  EXPECT_TRUE(*db->CheckPassword(ann->id, "pw"));
  EXPECT_FALSE(*db->CheckPassword(ann->id, "PW"));
  db.reset();
  std::filesystem::remove_all(dir);
}

TEST(SchemaTest, AFileFromANewerBuildIsRefused) {
  auto dir = pd::testing::MakeTempDir("devserver-schema");
  DbOptions o;
  o.file = dir / "s.sqlite";
  {
    // Writes the version table by hand through a bare connection, which the scope closes before
    // the store tries to open the file.
    Connection c;
    ASSERT_TRUE(c.Open(o.file.string()));
    ASSERT_TRUE(c.ExecFixed("CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version VALUES(99)"));
  }
  EXPECT_FALSE(Database::Open(o).ok());
  std::filesystem::remove_all(dir);
}

// A store in a fresh folder with two registered players, Ann and Bob.
struct AnnAndBob {
  // When opening fails, db stays null and the ids stay 0, so a test has to assert store.db first.
  // The adjust callback runs after the defaults are set and can override them.
  explicit AnnAndBob(const std::function<void(DbOptions&)>& adjust = {}) {
    DbOptions o;
    o.file = dir / "s.sqlite";
    o.minimum_password_cost = true;
    if (adjust) adjust(o);
    auto opened = Database::Open(o);
    if (!opened) return;
    db = std::move(opened).value();
    EXPECT_EQ(db->Register("Ann", "pw-ann", "ann@example.test", ""), RegisterOutcome::kOk);
    EXPECT_EQ(db->Register("Bob", "pw-bob", "bob@example.test", ""), RegisterOutcome::kOk);
    ann = db->FindPlayerByEmail("ann@example.test").value()->id;
    bob = db->FindPlayerByEmail("bob@example.test").value()->id;
  }
  ~AnnAndBob() {
    db.reset();
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir = pd::testing::MakeTempDir("devserver-store");
  std::unique_ptr<Database> db;
  int64_t ann = 0;
  int64_t bob = 0;
};

// A session and its link token each work in their own place only.
TEST(SessionStoreTest, ALinkTokenNamesItsSessionOnTheLinkOnly) {
  // The token both ends compute: BLAKE2b-256 of "prizedraw game-link" + session.
  EXPECT_EQ(LinkTokenOf("sess-42"), "ed53d5865fa9e85e380f8e9146123f45ab3b4714e2b352379692fbf048ecc045");
  EXPECT_EQ(pd::LinkToken("sess-42"), LinkTokenOf("sess-42"));  // the client's own computation

  AnnAndBob store;
  ASSERT_TRUE(store.db);
  Database* db = store.db.get();
  const int64_t ann = store.ann;
  const int64_t bob = store.bob;
  const std::string session = *db->CreateSession(ann);
  const std::string token = LinkTokenOf(session);
  struct Case {
    const char* name;
    // Filled while the table is built, so these answers all date from before the deletion is
    // confirmed below.
    bool got;
    bool expected;
  };
  const Case cases[] = {
      {"the session on the web", *db->SessionBelongsTo(session, ann), true},
      {"the link token on the link", *db->LinkTokenBelongsTo(token, ann), true},
      {"the link token on the web", *db->SessionBelongsTo(token, ann), false},
      {"the session on the link", *db->LinkTokenBelongsTo(session, ann), false},
      {"Ann's token for Bob", *db->LinkTokenBelongsTo(token, bob), false},
      {"an empty token", *db->LinkTokenBelongsTo("", ann), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
  // The deletion confirmed over the web is seen on the link through the token.
  EXPECT_FALSE(*db->DeleteConfirmedOnLink(token, ann));
  ASSERT_TRUE(db->MarkDeleteConfirmed(session));
  EXPECT_TRUE(*db->DeleteConfirmedOnLink(token, ann));
  // Even with the deletion confirmed, the raw session is not accepted where a link token belongs.
  EXPECT_FALSE(*db->DeleteConfirmedOnLink(session, ann));
}

TEST(StoreBoundsTest, SessionsDevicesAndKeptSubmissionsPerPlayerAreBounded) {
  AnnAndBob store([](DbOptions& o) {
    o.max_sessions_per_player = 3;
    o.max_devices_per_player = 2;
    o.max_submissions_kept = 3;
  });
  ASSERT_TRUE(store.db);
  Database* db = store.db.get();
  const int64_t ann = store.ann;
  const int64_t bob = store.bob;

  // Bob's session is made first and is therefore the oldest; a bound counted over all players
  // would drop it before Ann's.
  const std::string bob_session = *db->CreateSession(bob);
  std::vector<std::string> ann_sessions;
  for (int i = 0; i < 5; ++i) ann_sessions.push_back(*db->CreateSession(ann));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Five sessions against a bound of three: 0 and 1 are dropped, 2 to 4 still work.
    EXPECT_EQ(db->SessionBelongsTo(ann_sessions[i], ann), i >= 2);  // the newest three live on
  }
  EXPECT_TRUE(*db->SessionBelongsTo(bob_session, bob));  // another player's sessions are not touched

  // The second player's try shows whether the first was bound: kRefused means yes, kOk means no.
  // Row order matters, since dev-1 and dev-2 use up Ann's two places. In the last two rows Bob
  // goes first because he still has room, so it is the device text and not a full list that
  // prevents the binding.
  struct Case {
    std::string device;
    int64_t first, second;
    DeviceOutcome second_outcome;
  };
  const Case cases[] = {
      {"dev-1", ann, bob, DeviceOutcome::kRefused},
      {"dev-2", ann, bob, DeviceOutcome::kRefused},
      {"dev-3", ann, bob, DeviceOutcome::kOk},  // past Ann's two devices: not bound to her
      {std::string(129, 'a'), bob, ann, DeviceOutcome::kOk},  // overlong: never bound
      {"", bob, ann, DeviceOutcome::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.substr(0, 8));
    EXPECT_EQ(db->BindDevice(c.device, c.first), DeviceOutcome::kOk);
    EXPECT_EQ(db->BindDevice(c.device, c.second), c.second_outcome);
  }

  // Boards past the kept bound are graded but not stored.
  auto puzzles = db->PeriodPuzzles();
  ASSERT_TRUE(puzzles);
  // The givens still have empty cells, so handing them in unchanged is a wrong answer.
  Grid wrong = (*puzzles)[0].givens;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(db->SubmitPuzzle(ann, Difficulty::kEasy, wrong), SubmitOutcome::kWrong);
  // The sixth board arrives when three are already kept. It must still be graded correct and raise
  // the easy counter, though the stored count stays at 3.
  EXPECT_EQ(db->SubmitPuzzle(ann, Difficulty::kEasy, (*puzzles)[0].solution), SubmitOutcome::kCorrect);
  EXPECT_EQ(db->SubmissionCount(ann, Difficulty::kEasy), 3);
  EXPECT_EQ(db->SubmissionCount(ann, Difficulty::kHard), 0);
  EXPECT_EQ(db->GetCounters(ann)->easy, 1);
}

TEST(PuzzleStoreTest, RacingFirstRequestsOfAPeriodGenerateOneSet) {
  // Counts the draws of a seeded source: one generation of the three puzzles
  // takes a fixed number, and requests that each generated a set would take more.
  auto draws = [](int threads) {
    auto dir = pd::testing::MakeTempDir("devserver-puzzles");
    std::mutex m;
    std::mt19937 rng(99);
    uint64_t count = 0;
    DbOptions o;
    o.file = dir / "p.sqlite";
    o.random = [&](uint32_t bound) {
      // The source is called from whichever threads generate, and neither the generator nor the
      // counter is thread-safe by itself.
      std::lock_guard lock(m);
      ++count;
      return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
    };
    auto db = Database::Open(o).value();
    EXPECT_TRUE(db);
    std::vector<std::optional<std::array<Puzzle, 3>>> got(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([&, i] {
      // Each thread writes to its own slot of a vector sized beforehand, so the results need no
      // lock.
      if (auto p = db->PeriodPuzzles()) got[static_cast<size_t>(i)] = *p;
    });
    for (auto& t : pool) t.join();
    for (auto& g : got) {
      EXPECT_TRUE(g);
      if (g && got[0]) {
        // The last puzzle's givens are compared with those of thread 0, so threads that were
        // handed different sets would show up here.
        EXPECT_EQ((*g)[2].givens, (*got[0])[2].givens);
      }
    }
    db.reset();
    std::filesystem::remove_all(dir);
    return count;
  };
  const uint64_t one = draws(1);
  EXPECT_GT(one, 0u);
  // The seed is the same in both runs, so one set costs the same number of draws; a second set
  // made by a racing thread would push the count above it.
  EXPECT_EQ(draws(8), one);
}

TEST(SudokuGeneratorTest, ASeededSourceMakesTheSamePuzzlesEveryTime) {
  auto make = [](uint32_t seed) {
    RandomBelow random = SeededRandomBelow(seed);
    return GeneratePuzzle(Difficulty::kEasy, random).givens;
  };
  EXPECT_EQ(make(7), make(7));
  EXPECT_NE(make(7), make(8));
}

TEST(SudokuGeneratorTest, EachDifficultyHasOneSolutionAndItsGivens) {
  std::mt19937 rng(12345);
  // Captures rng by reference, so copies of this function go on with one sequence across the
  // difficulties. The standard leaves the distribution's algorithm open, so the puzzles can differ
  // between libraries; the checks below test properties and not fixed grids.
  RandomBelow seeded = [&](uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng); };
  for (Difficulty d : {Difficulty::kEasy, Difficulty::kMedium, Difficulty::kHard}) {
    for (const RandomBelow& random : {seeded, CryptoRandomBelow()}) {
      SCOPED_TRACE(DifficultyName(d));
      Puzzle p = GeneratePuzzle(d, random);
      EXPECT_TRUE(IsSolvedGrid(p.solution));
      int givens = 0;
      for (int i = 0; i < 81; ++i) {
        if (p.givens[i] == 0) continue;
        ++givens;
        EXPECT_EQ(p.givens[i], p.solution[i]);
      }
      EXPECT_EQ(givens, TargetGivens(d));
      // The 2 is where counting stops. A result of 1 therefore proves a single solution, while 2
      // would mean two or more.
      EXPECT_EQ(CountSolutions(p.givens, 2), 1);
    }
  }
}

TEST(SudokuGeneratorTest, SolverCountsAndRejects) {
  Grid empty{};
  // An empty grid has a vast number of solutions, so 2 is the cap and not the true count.
  EXPECT_EQ(CountSolutions(empty, 2), 2);
  Grid clash{};
  // Cells 0 and 1 share a row, so two fives there rule out any solution.
  clash[0] = 5;
  clash[1] = 5;
  EXPECT_EQ(CountSolutions(clash, 2), 0);
  EXPECT_FALSE(IsSolvedGrid(empty));
  EXPECT_EQ(GridFromDigits(std::string(80, '1')), std::nullopt);
  // The length is right at 81 here, so it is the letter that gets the text refused; the line above
  // fails on length, with 80 digits.
  EXPECT_EQ(GridFromDigits(std::string(80, '1') + "x"), std::nullopt);
}

}  // namespace
}  // namespace pd::devserver
