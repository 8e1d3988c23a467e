// The SQLite engine's connections: each thread has its own, with its statements
// prepared once; look-ups on other threads see every write committed before
// they began, writes on many threads lose nothing, and what a store
// acknowledged survives the process being killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devserver/sqlite/sql.h"
#include "devserver/sqlite/sqlite_store.h"
#include "support/harness.h"

namespace pd::devserver {
namespace {

using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pd::testing::MakeTempDir("sqlite-store");
    options_.file = dir_ / "store.sqlite";
    options_.minimum_password_cost = true;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Every process on the store keeps the same seed key.
  StoreOptions Options() const { return options_; }
  static int64_t AddPlayer(Store& db, const std::string& name) {
    EXPECT_EQ(db.Register(name, "pw-" + name, name + "@example.test", ""), RegisterOutcome::kOk);
    auto found = db.FindPlayerByEmail(name + "@example.test");
    EXPECT_TRUE(found.ok() && found.value());
    return found.ok() && found.value() ? found.value()->id : 0;
  }
  std::filesystem::path dir_;
  StoreOptions options_;
};

// A cached statement is handed out again reset, with nothing bound; one whose
// text is still being stepped elsewhere is prepared anew beside it.
TEST_F(SqliteStoreTest, ACachedStatementIsResetAndOneInUseIsNotSharedTwice) {
  Connection c;
  ASSERT_TRUE(c.Open((dir_ / "raw.sqlite").string()));
  ASSERT_TRUE(c.ExecFixed("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2),(3);"));
  constexpr const char* kAll = "SELECT x FROM t WHERE x >= ? ORDER BY x";
  {
    Statement outer(c, kAll);
    outer.Bind(1, int64_t{1});
    ASSERT_TRUE(outer.Step().value());
    EXPECT_EQ(outer.Int(0), 1);
    {
      // The same text while `outer` is between rows.
      Statement inner(c, kAll);
      inner.Bind(1, int64_t{3});
      ASSERT_TRUE(inner.Step().value());
      EXPECT_EQ(inner.Int(0), 3);
      EXPECT_FALSE(inner.Step().value());
    }
    ASSERT_TRUE(outer.Step().value());
    EXPECT_EQ(outer.Int(0), 2);
  }
  // Back from the cache: from the first row again, and the old value unbound
  // (NULL matches nothing).
  Statement again(c, kAll);
  EXPECT_FALSE(again.Step().value());
}

// Awards on many threads (each its own connection) all count, and a look-up
// begun on another thread after an award was acknowledged sees it.
TEST_F(SqliteStoreTest, LookUpsOnOtherThreadsSeeEveryAcknowledgedWrite) {
  auto opened = SqliteStore::Open(Options());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  auto db = std::move(opened).value();
  constexpr int kWriters = 4;
  constexpr int kAwards = 40;
  std::vector<int64_t> players;
  for (int i = 0; i < kWriters; ++i)
    players.push_back(AddPlayer(*db, "Writer" + std::to_string(i)));
  std::vector<std::atomic<int64_t>> acknowledged(kWriters);
  std::atomic<bool> writing{true};
  std::atomic<int> stale{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (writing.load()) {
        for (int i = 0; i < kWriters; ++i) {
          const int64_t before = acknowledged[i].load();
          auto c = db->GetCounters(players[i]);
          if (!c.ok()) {
            failed.fetch_add(1);
          } else if (c->tickets < before) {
            stale.fetch_add(1);
          }
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (int k = 0; k < kAwards; ++k) {
        int64_t tickets = 0;
        auto awarded = db->AwardAdvert(players[i], AdvertKind::kAudio, 1000, tickets);
        if (!awarded.ok() || *awarded != AwardOutcome::kAwarded) {
          failed.fetch_add(1);
          continue;
        }
        acknowledged[i].store(tickets);
      }
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  for (int i = 0; i < kWriters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(db->GetCounters(players[i])->tickets, kAwards);
  }
}

// A process that the system kills outright (no destructor, no close) loses
// nothing that its store had acknowledged: the next process reads every award
// that was answered.
TEST_F(SqliteStoreTest, EveryAcknowledgedAwardSurvivesAKill) {
  int64_t player = 0;
  {
    auto db = SqliteStore::Open(Options());
    ASSERT_TRUE(db.ok()) << db.error().message;
    player = AddPlayer(*db.value(), "Killed");
  }
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child awards for as long as it lives and says so after each one.
    ::close(acks[0]);
    auto db = SqliteStore::Open(Options());
    if (!db.ok()) ::_exit(2);
    for (int k = 0; k < 100000; ++k) {
      int64_t tickets = 0;
      auto awarded = db.value()->AwardAdvert(player, AdvertKind::kAudio, 1000000, tickets);
      if (!awarded.ok()) ::_exit(3);
      const int32_t n = static_cast<int32_t>(tickets);
      if (::write(acks[1], &n, sizeof n) != sizeof n) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(acks[1]);
  int32_t last = 0, n = 0;
  // Killed after a few hundred awards, in the middle of whatever it was doing.
  while (last < 300 && ::read(acks[0], &n, sizeof n) == sizeof n) last = n;
  ::kill(child, SIGKILL);
  // Acknowledgements already in the pipe were acknowledged too.
  while (::read(acks[0], &n, sizeof n) == sizeof n) last = n;
  ::close(acks[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself before it was killed";
  ASSERT_GE(last, 300);
  auto db = SqliteStore::Open(Options());
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto counters = db.value()->GetCounters(player);
  ASSERT_TRUE(counters.ok()) << counters.error().message;
  EXPECT_GE(counters->tickets, last);
}

}  // namespace
}  // namespace pd::devserver
