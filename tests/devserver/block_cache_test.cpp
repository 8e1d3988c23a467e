// The block lists a process keeps in memory: read from the store once per
// author, kept current by the blocks they are told of, read again after a gap,
// a removal or their age.
#include "devserver/service/block_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "devserver/sqlite/sqlite_store.h"
#include "support/harness.h"

namespace pd::devserver {
namespace {

using namespace pd::devserver::service;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreOptions o;
    o.file = dir_ / "store.sqlite";
    o.minimum_password_cost = true;
    auto opened = SqliteStore::Open(o);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = std::move(opened).value();
    bob_ = AddPlayer("Bob");
    cat_ = AddPlayer("Cat");
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int64_t AddPlayer(const std::string& n) {
    EXPECT_EQ(db_->Register(n, "pw-" + n, n + "@example.test", ""), RegisterOutcome::kOk);
    return db_->FindPlayerByEmail(n + "@example.test").value()->id;
  }
  // An author with a message of theirs.
  std::pair<int64_t, int64_t> AddAuthor(const std::string& n) {
    const int64_t id = AddPlayer(n);
    return {id, db_->PostChat(id, "hello").value()->id};
  }
  // A block stored without telling the cache, as another process's block
  // whose change the channel lost.
  void BlockBehindTheCachesBack(int64_t blocker, std::pair<int64_t, int64_t> author) {
    int64_t blocked = 0;
    ASSERT_EQ(db_->BlockAuthor(blocker, author.second, blocked), ModerationOutcome::kDone);
    EXPECT_EQ(blocked, author.first);
  }
  std::unordered_set<int64_t> Blockers(BlockCache& cache, int64_t author) {
    auto got = cache.BlockersOf(*db_, author);
    EXPECT_TRUE(got.ok()) << got.error().message;
    return got.ok() ? **got : std::unordered_set<int64_t>{};
  }

  std::filesystem::path dir_ = pd::testing::MakeTempDir("block-cache");
  std::unique_ptr<SqliteStore> db_;
  int64_t bob_ = 0, cat_ = 0;
};

TEST_F(BlockCacheTest, ReadOnceThenKeptByWhatItIsTold) {
  const auto ann = AddAuthor("Ann");
  BlockBehindTheCachesBack(bob_, ann);
  BlockCache cache;
  EXPECT_EQ(Blockers(cache, ann.first), (std::unordered_set<int64_t>{bob_}));  // from the store
  // The store changes unseen: the list is not read again for each message.
  BlockBehindTheCachesBack(cat_, ann);
  EXPECT_EQ(Blockers(cache, ann.first), (std::unordered_set<int64_t>{bob_}));
  // Told, as the fan-out tells it.
  cache.Blocked(cat_, ann.first);
  EXPECT_EQ(Blockers(cache, ann.first), (std::unordered_set<int64_t>{bob_, cat_}));
  // A block lifted is told the same way.
  cache.Unblocked(bob_, ann.first);
  EXPECT_EQ(Blockers(cache, ann.first), (std::unordered_set<int64_t>{cat_}));
}

TEST_F(BlockCacheTest, AGapARemovalOrAnAgeReadsTheStoreAgain) {
  struct Case {
    const char* name;
    std::function<void(BlockCache&, int64_t author)> after_unseen_block;
    std::chrono::seconds max_age;
  };
  const Case cases[] = {
      {"a gap in the channel", [](BlockCache& c, int64_t) { c.Clear(); }, std::chrono::seconds(60)},
      {"the author removed", [](BlockCache& c, int64_t author) { c.Forget(author); },
       std::chrono::seconds(60)},
      {"a blocker removed", [this](BlockCache& c, int64_t) { c.Forget(bob_); },
       std::chrono::seconds(60)},
      {"an entry past its age", [](BlockCache&, int64_t) {}, std::chrono::seconds(0)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto author = AddAuthor("Author" + std::to_string(++n));
    BlockBehindTheCachesBack(bob_, author);
    BlockCache cache(c.max_age);
    EXPECT_EQ(Blockers(cache, author.first), (std::unordered_set<int64_t>{bob_}));
    BlockBehindTheCachesBack(cat_, author);
    c.after_unseen_block(cache, author.first);
    EXPECT_EQ(Blockers(cache, author.first), (std::unordered_set<int64_t>{bob_, cat_}));
  }
}

}  // namespace
}  // namespace pd::devserver
