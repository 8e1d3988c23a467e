// The store on its own, on SQLite and on PostgreSQL: the 12:00 UTC draw on a
// fixed clock (once, however many processes reach it), the schema version, the
// bounds, and the puzzle generator.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "devserver/app/demo_content.h"
#include "devserver/sqlite/sql.h"
#include "devserver/sqlite/sqlite_store.h"
#include "devserver/store/display_name.h"
#include "store_fixture.h"
#include "support/harness.h"
#include "wire/link_token.h"

namespace pd::devserver {

using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::postgresql;
using namespace pd::devserver::app;
namespace {

// Drives the store on SQLite files in temporary folders, replacing its clock and random sources
// through DbOptions where a result must be predictable. The draw tests give players tickets, move
// the clock past noon, let the draw run and read back results and counters. Later tests reopen a
// store, check where sessions and link tokens are accepted, push per-player bounds past their
// limits and race threads for one puzzle set. The store is closed before its folder is removed.
constexpr int64_t kTenOClock = 1797933600;  // 2026-12-22 10:00:00 UTC
// 1797940800, which is 12:00:00 UTC: the end of the period that kTenOClock falls in.
constexpr int64_t kNoon = kTenOClock + 2 * 3600;

using testing::StoreMaker;

template <typename Store>
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreOptions o;
    o.clock = [this] { return UtcTimePoint(std::chrono::seconds(now_)); };
    o.minimum_password_cost = true;
    o.prize_money = 250;
    // The period's seed is made before its tickets: the test names the table it
    // will hold and the ticket that is to win, and gets a seed that draws it.
    o.draw_seed = [this] { return PlannedSeed(); };
    db_ = maker_.Open(o);
    ASSERT_TRUE(db_);
  }
  void TearDown() override { db_.reset(); }
  int64_t AddPlayer(const std::string& name, int audio_tickets) {
    EXPECT_EQ(db_->Register(name, "pw-" + name, name + "@example.test", ""), RegisterOutcome::kOk);
    int64_t id = db_->FindPlayerByEmail(name + "@example.test").value()->id;
    int64_t tickets = 0;
    for (int i = 0; i < audio_tickets; ++i)
      EXPECT_TRUE(db_->AwardAdvert(id, AdvertKind::kAudio, 100, tickets).ok());
    return id;
  }

  // The seeds tried in turn until one draws `ticket_` from `table_`.
  DrawSeed PlannedSeed() {
    for (int n = 0;; ++n) {
      Digest d = Sha256("test seed " + std::to_string(n));
      DrawSeed seed;
      std::copy(d.begin(), d.end(), seed.begin());
      auto ticket = WinningTicket(seed, table_);
      if (!ticket.ok() || !ticket.value() || *ticket.value() == ticket_ || n > 10000) {
        made_seeds_.push_back(seed);
        return seed;
      }
    }
  }

  StoreMaker<Store> maker_;
  int64_t now_ = kTenOClock;
  std::vector<DrawEntry> table_;  // player ids count from 1 in a fresh store
  int64_t ticket_ = 0;
  std::vector<DrawSeed> made_seeds_;
  std::unique_ptr<Store> db_;
};
TYPED_TEST_SUITE(DrawTest, testing::StoreTypes, testing::StoreNames);

TYPED_TEST(DrawTest, PeriodEndsAtNoonUtc) {
  EXPECT_EQ(PeriodEnd(kTenOClock), kNoon);
  EXPECT_EQ(PeriodEnd(kNoon - 1), kNoon);
  EXPECT_EQ(PeriodEnd(kNoon),
            kNoon + kSecondsPerDay);  // 12:00:00 already belongs to the next period
  EXPECT_EQ(PeriodEnd(kNoon + 3600), kNoon + kSecondsPerDay);
}

TYPED_TEST(DrawTest, NoonDrawRecordsOneWeightedResultAndResetsTheCounters) {
  // Ticket 1 of 0..3 falls to Bob (Ann holds ticket 0, Bob 1 to 3).
  this->table_ = {{1, 1}, {2, 3}};
  this->ticket_ = 1;
  int64_t ann = this->AddPlayer("Ann", 1);
  int64_t bob = this->AddPlayer("Bob", 3);
  int64_t cat = this->AddPlayer("Cat", 0);
  ASSERT_TRUE(this->db_->MarkFirstLoginSeen(ann).ok());
  ASSERT_TRUE(this->db_->MarkFirstLoginSeen(bob).ok());
  ASSERT_TRUE(this->db_->GetCounters(cat).ok());
  ASSERT_TRUE(this->db_->MarkFirstLoginSeen(cat).ok());

  this->now_ = kNoon - 1;
  EXPECT_EQ(this->db_->RunDueDraws(), 0);
  EXPECT_TRUE(this->db_->Results(10)->empty());

  this->now_ = kNoon;
  EXPECT_EQ(this->db_->RunDueDraws(), 1);
  auto results = *this->db_->Results(10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].period, kNoon);
  EXPECT_EQ(results[0].winner_id, bob);
  EXPECT_EQ(results[0].winner_name, "Bob");
  EXPECT_EQ(results[0].winner_tickets, 3);
  EXPECT_EQ(results[0].total_tickets, 4);
  EXPECT_EQ(results[0].prize, 250);
  for (int64_t id : {ann, bob, cat}) {
    SCOPED_TRACE(id);
    Counters c = *this->db_->GetCounters(id);
    EXPECT_EQ(c.tickets, 0);
    EXPECT_EQ(c.audio, 0);
    EXPECT_EQ(c.first_login, 0);
  }
  EXPECT_TRUE(this->db_->Leaderboard(10)->empty());
  // Nothing more is due until the next noon.
  this->now_ = kNoon + 3600;
  EXPECT_EQ(this->db_->RunDueDraws(), 0);
  EXPECT_EQ(this->db_->Results(10)->size(), 1u);
}

TYPED_TEST(DrawTest, TheLastTicketWinsForTheLastHolder) {
  this->table_ = {{1, 2}, {2, 1}};
  this->ticket_ = 2;
  this->AddPlayer("Ann", 2);
  int64_t bob = this->AddPlayer("Bob", 1);
  this->now_ = kNoon + 5;
  ASSERT_EQ(this->db_->RunDueDraws(), 1);
  EXPECT_EQ(this->db_->Results(1).value()[0].winner_id, bob);
}

TYPED_TEST(DrawTest, APeriodWithoutTicketsHasNoWinner) {
  int64_t ann = this->AddPlayer("Ann", 0);
  ASSERT_TRUE(this->db_->GetCounters(ann).ok());
  this->now_ = kNoon;
  ASSERT_EQ(this->db_->RunDueDraws(), 1);
  auto results = *this->db_->Results(10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].winner_id, 0);
}

TYPED_TEST(DrawTest, ADrawMissedWhileStoppedRunsAtTheNextRequest) {
  int64_t ann = this->AddPlayer("Ann", 2);
  this->now_ = kNoon + 3 * kSecondsPerDay;  // the service was down for days
  EXPECT_EQ(this->db_->GetCounters(ann)->tickets, 0);
  auto results = *this->db_->Results(10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].period, kNoon);
  EXPECT_EQ(results[0].winner_id, ann);
}

TYPED_TEST(DrawTest, TheSeedCommittedBeforeTheDrawDrawsTheWinnerFromTheExportedTable) {
  this->table_ = {{1, 2}, {2, 5}};
  this->ticket_ = 3;  // Bob's second ticket
  int64_t ann = this->AddPlayer("Ann", 2);
  int64_t bob = this->AddPlayer("Bob", 5);
  auto before = this->db_->CurrentCommitment();
  ASSERT_TRUE(before.ok()) << before.error().message;
  EXPECT_EQ(before->period, kNoon);
  ASSERT_EQ(this->made_seeds_.size(), 1u);
  EXPECT_EQ(before->commitment, Commitment(this->made_seeds_[0]));
  // Until the draw the seed is nowhere to be read: not in a result, not in an
  // export, and not in the store's file.
  EXPECT_FALSE(this->db_->FindDraw(kNoon).value().has_value());
  EXPECT_FALSE(this->db_->ExportDraw(kNoon).value().has_value());
  const std::string sealed =
      this->maker_.Scalar("SELECT sealed_seed FROM draw_seeds WHERE period = 1797940800");
  EXPECT_EQ(sealed.size(), 2u * (24 + 16 + 32));  // nonce, tag and the seed, in hex
  EXPECT_EQ(sealed.find(Hex(this->made_seeds_[0])), std::string::npos);

  this->now_ = kNoon;
  ASSERT_EQ(this->db_->RunDueDraws(), 1);
  auto draw = this->db_->FindDraw(kNoon).value();
  ASSERT_TRUE(draw);
  EXPECT_EQ(draw->winner_id, bob);
  EXPECT_EQ(draw->commitment, before->commitment);
  EXPECT_EQ(draw->seed, Hex(this->made_seeds_[0]));
  auto exported = this->db_->ExportDraw(kNoon).value();
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->table, (std::vector<DrawEntry>{{ann, 2}, {bob, 5}}));
  EXPECT_EQ(exported->winner_id, bob);
  auto verified = VerifyDraw(*exported, PublishedDraw{kNoon, draw->seed, draw->commitment,
                                                      draw->table_digest, draw->winner_id});
  EXPECT_TRUE(verified.ok()) << verified.error().message;
  // The new period has its own seed, made as it began.
  ASSERT_EQ(this->made_seeds_.size(), 2u);
  auto next = this->db_->CurrentCommitment();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->period, kNoon + kSecondsPerDay);
  EXPECT_EQ(next->commitment, Commitment(this->made_seeds_[1]));
}

// Reports of one award arriving at once over both doors pay once; the others
// learn that it was counted already.
TYPED_TEST(DrawTest, OneAwardIdReportedAtOnceFromManyThreadsPaysOnce) {
  int64_t ann = this->AddPlayer("Ann", 0);
  std::mutex mu;
  std::vector<AwardOutcome> outcomes;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      int64_t tickets = 0;
      auto outcome = this->db_->AwardAdvert(ann, AdvertKind::kAudio, 100, tickets, "c0ffee");
      std::lock_guard lock(mu);
      outcomes.push_back(outcome.ok() ? *outcome : AwardOutcome::kLimitReached);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), AwardOutcome::kAwarded), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), AwardOutcome::kAlreadyCounted), 7);
  EXPECT_EQ(this->db_->GetCounters(ann)->tickets, 1);
}

// A store of either kind, for the tests that open it their own way.
template <typename Store>
class StoreTest : public ::testing::Test {
 protected:
  StoreMaker<Store> maker_;
};
TYPED_TEST_SUITE(StoreTest, testing::StoreTypes, testing::StoreNames);

// Two handles on one store stand for two back-end processes: the noon draw of
// each period runs once, however the two meet at 12:00.
TYPED_TEST(StoreTest, TwoProcessesReachingNoonTogetherDrawEachPeriodOnce) {
  std::atomic<int64_t> now{kTenOClock};
  const SeedKey key = RandomSeedKey();
  auto open = [&] {
    StoreOptions o;
    o.clock = [&now] { return UtcTimePoint(std::chrono::seconds(now.load())); };
    o.minimum_password_cost = true;
    o.seed_key = key;
    return this->maker_.Open(o);
  };
  auto a = open();
  auto b = open();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Register("Ann", "pw-ann-1", "ann@example.test", ""), RegisterOutcome::kOk);
  ASSERT_EQ(a->Register("Bob", "pw-bob-1", "bob@example.test", ""), RegisterOutcome::kOk);
  const int64_t ann = a->FindPlayerByEmail("ann@example.test").value()->id;
  const int64_t bob = a->FindPlayerByEmail("bob@example.test").value()->id;
  constexpr int kPeriods = 12;
  for (int day = 0; day < kPeriods; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    const int64_t noon = kNoon + day * kSecondsPerDay;
    int64_t tickets = 0;
    ASSERT_TRUE(a->AwardAdvert(ann, AdvertKind::kAudio, 100, tickets).ok());
    ASSERT_TRUE(b->AwardAdvert(bob, AdvertKind::kVideo, 100, tickets).ok());
    ASSERT_TRUE(a->MarkFirstLoginSeen(ann).ok());
    // One seed for the period, whichever store made it.
    auto ca = a->CurrentCommitment();
    auto cb = b->CurrentCommitment();
    ASSERT_TRUE(ca.ok() && cb.ok());
    EXPECT_EQ(ca->period, noon);
    EXPECT_EQ(ca->commitment, cb->commitment);

    now.store(noon);
    std::atomic<int> ready{0};
    int drawn[2] = {0, 0};
    auto run = [&](TypeParam& db, int& out) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      auto r = db.RunDueDraws();
      out = r.ok() ? r.value() : -1;
    };
    std::thread ta(run, std::ref(*a), std::ref(drawn[0]));
    std::thread tb(run, std::ref(*b), std::ref(drawn[1]));
    ta.join();
    tb.join();
    EXPECT_GE(drawn[0], 0);
    EXPECT_GE(drawn[1], 0);
    EXPECT_EQ(drawn[0] + drawn[1], 1);
    auto draw = a->FindDraw(noon).value();
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->total_tickets, 2);
    EXPECT_EQ(draw->commitment, ca->commitment);
    EXPECT_EQ(a->ExportDraw(noon).value()->table, (std::vector<DrawEntry>{{ann, 1}, {bob, 1}}));
    // The reset ran once: a load after the draw is not undone by the other store.
    ASSERT_TRUE(b->MarkFirstLoginSeen(ann).ok());
    EXPECT_EQ(a->RunDueDraws(), 0);
    EXPECT_EQ(b->RunDueDraws(), 0);
    EXPECT_EQ(a->GetCounters(ann)->first_login, 1);
    EXPECT_EQ(a->GetCounters(ann)->tickets, 0);
    now.store(noon + 3600);
  }
  EXPECT_EQ(a->Results(100)->size(), static_cast<size_t>(kPeriods));
}

// The look-alikes of a moderator's and a player's names that older builds let in
// beside them are refused, as taken or as no name; other names still register.
TYPED_TEST(StoreTest, LookAlikeNamesAreRefusedBesideTheNamesTheyImitate) {
  StoreOptions o;
  o.minimum_password_cost = true;
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Register("Moderator", "pw-moderator", "mod@example.test", ""),
            RegisterOutcome::kOk);
  ASSERT_EQ(db->Register("DemoPlayer", "pw-demo-player", "demo@example.test", ""),
            RegisterOutcome::kOk);
  struct Case {
    const char* name;
    const char* what;
  };
  const Case look_alikes[] = {
      {"\xD0\x9C\xD0\xBE"
       "derator",
       "a Cyrillic M and o"},
      {"M\xCE\xBF"
       "derator",
       "a Greek o"},
      {"\xEF\xBC\xAD"
       "oderator",
       "a fullwidth M"},
      {"\xF0\x9D\x90\x8C"
       "oderator",
       "a mathematical bold M"},
      {"\xE1\xB4\x8D"
       "oderator",
       "a small capital M"},
      {"Moderato\xCC\x81r", "a combining accent"},
      {"Moderat\xC3\xB3r", "an accented o"},
      {"Mod\xC2\xA0"
       "erator",
       "a no-break space"},
      {"DemoPIayer", "a capital I for the l"},
      {"MODERATOR", "capitals"},
      {" moderator ", "spaces around"},
  };
  int n = 0;
  for (const Case& c : look_alikes) {
    SCOPED_TRACE(c.what);
    auto outcome =
        db->Register(c.name, "pw-look-alike", "alike" + std::to_string(n++) + "@example.test", "");
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_TRUE(*outcome == RegisterOutcome::kNameTaken || *outcome == RegisterOutcome::kInvalid)
        << static_cast<int>(*outcome);
  }
  EXPECT_EQ(db->Register("Mediator", "pw-mediator", "mediator@example.test", ""),
            RegisterOutcome::kOk);
}

// Keys made in another form (an older build's, another ICU's) are made again
// when the store opens: the accounts are found by their names' new keys, and the
// newer of two names that now read alike keeps its name without a key.
TYPED_TEST(StoreTest, KeysOfAnotherFormAreMadeAgainAndStillFindTheirAccounts) {
  StoreOptions o;
  o.minimum_password_cost = true;
  {
    auto db = this->maker_.Open(o);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->Register("Moderator", "pw-moderator", "mod@example.test", ""),
              RegisterOutcome::kOk);
  }
  // What an older build left: keys that only fold case, and a look-alike it let in.
  this->maker_.Exec(
      "UPDATE players SET name_key = 'moderator'; "
      "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, created_at) "
      "VALUES('mod2@example.test', 'M\xCE\xBF"
      "derator', 'm\xCE\xBF"
      "derator', 'x', 99, 0); "
      "UPDATE name_key_form SET form = 'case folding only'");
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  EXPECT_EQ(this->maker_.Scalar("SELECT form FROM name_key_form"), *DisplayNameKeyForm());
  EXPECT_EQ(this->maker_.Scalar("SELECT name_key FROM players WHERE email = 'mod@example.test'"),
            DisplayNameKey("Moderator"));
  EXPECT_EQ(
      this->maker_.Scalar(
          "SELECT COUNT(*) FROM players WHERE email = 'mod2@example.test' AND name_key IS NULL"),
      "1");
  for (const char* name : {"MODERATOR", "Moderat\xC3\xB3r", "Mod erator"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(db->Register(name, "pw-new-name", "new@example.test", ""),
              RegisterOutcome::kNameTaken);
  }
  EXPECT_TRUE(db->FindPlayerByEmail("mod2@example.test").value());
}

// The demo content is written through the SQLite store (the program's default).
TEST(DemoContentTest, DemoContentFillsAFreshStoreOnce) {
  StoreMaker<SqliteStore> maker;
  StoreOptions o;
  o.minimum_password_cost = true;
  auto db_ = maker.Open(o);
  ASSERT_TRUE(db_);
  ASSERT_EQ(db_->Register("Demo", "pw-Demo", "Demo@example.test", ""), RegisterOutcome::kOk);
  const int64_t demo = db_->FindPlayerByEmail("Demo@example.test").value()->id;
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
  EXPECT_EQ(results[0].period, db_->CurrentPeriod() - 86400);
  EXPECT_EQ(std::count_if(results.begin(), results.end(),
                          [](const DrawResult& r) { return r.winner_id == 0; }),
            1);
  // Once only: a store with chat or draws is left as it is.
  ASSERT_TRUE(SeedDemoContent(*db_, "Demo@example.test", "nobody@example.test", 250).ok());
  EXPECT_EQ(db_->RecentChat(demo, 50)->size(), chat.size());
  EXPECT_EQ(db_->Leaderboard(50).value()[0].tickets, leaders[0].tickets);
}

// The options libpq reads from `address`, the password left out.
std::map<std::string, std::string> ReadByLibpq(const std::string& address) {
  std::map<std::string, std::string> out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return out;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val && std::string_view(o->keyword) != "password") out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

TEST(PgAddressTest, LogLinesNeverShowThePassword) {
  struct Case {
    const char* address;
    const char* secret;  // must not appear in what is logged
    const char* shown;   // what is logged, when the case pins it
  };
  const Case cases[] = {
      {"postgresql://app:s3cret@db:5432/prize", "s3cret",
       "user=app password=*** dbname=prize host=db port=5432"},
      {"postgresql://app@db/prize?password=s3cret&sslmode=require", "s3cret", nullptr},
      {"host=db dbname=prize password=s3cret user=app", "s3cret",
       "user=app password=*** dbname=prize host=db"},
      // libpq allows spaces around "=" and quoted values with spaces in them.
      {"host=db password = s3cret user=app", "s3cret", nullptr},
      {"host=db password='s3 cret' user=app", "s3", nullptr},
      {"host=db password='it\\'s \\\\ s3cret' user=app", "s3cret", nullptr},
      {"postgresql://app:p%40ss%20w0rd@db/prize", "w0rd", nullptr},
      {"postgresql://app@db/prize", nullptr, "user=app dbname=prize host=db"},
      {"dbname='my db' host=db", nullptr, "dbname='my db' host=db"},
      // Not an address libpq reads: nothing of it is shown.
      {"host=db password 's3cret", "s3cret", "(an address libpq cannot read)"},
      {"postgresql://app:s3cret@db/prize?nosuchoption=1", "s3cret",
       "(an address libpq cannot read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string shown = DescribePgUri(c.address);
    if (c.secret) {
      EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
    }
    if (c.shown) {
      EXPECT_EQ(shown, c.shown);
    }
    // Whatever is shown reads back, in libpq's own terms, as the same address.
    if (shown.front() != '(') {
      EXPECT_EQ(ReadByLibpq(shown), ReadByLibpq(c.address)) << shown;
    }
  }
}

TYPED_TEST(StoreTest, VersionIsRecordedAndAReopenKeepsTheData) {
  StoreOptions o;
  o.minimum_password_cost = true;
  {
    auto db = this->maker_.Open(o);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->SchemaVersion(), kSchemaVersion);
    EXPECT_EQ(db->Register("Ann", "pw", "ann@example.test", ""), RegisterOutcome::kOk);
  }
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->SchemaVersion(), kSchemaVersion);
  auto ann = db->FindPlayerByEmail("ANN@example.test").value();
  ASSERT_TRUE(ann);
  EXPECT_TRUE(*db->CheckPassword(ann->id, "pw"));
  EXPECT_FALSE(*db->CheckPassword(ann->id, "PW"));
}

TYPED_TEST(StoreTest, AStoreFromANewerBuildIsRefused) {
  this->maker_.Exec(
      "CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version "
      "VALUES(99)");
  auto opened = this->maker_.TryOpen(StoreOptions{});
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("99"), std::string::npos) << opened.error().message;
}

// A session and its link token each work in their own place only.
TYPED_TEST(StoreTest, ALinkTokenNamesItsSessionOnTheLinkOnly) {
  // The token both ends compute: BLAKE2b-256 of "prizedraw game-link" + session.
  EXPECT_EQ(wire::LinkToken("sess-42"),
            "ed53d5865fa9e85e380f8e9146123f45ab3b4714e2b352379692fbf048ecc045");
  EXPECT_EQ(pd::wire::LinkToken("sess-42"),
            wire::LinkToken("sess-42"));  // the client's own computation

  StoreOptions o;
  o.minimum_password_cost = true;
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Register("Ann", "pw-ann", "ann@example.test", ""), RegisterOutcome::kOk);
  ASSERT_EQ(db->Register("Bob", "pw-bob", "bob@example.test", ""), RegisterOutcome::kOk);
  const int64_t ann = db->FindPlayerByEmail("ann@example.test").value()->id;
  const int64_t bob = db->FindPlayerByEmail("bob@example.test").value()->id;
  const std::string session = *db->CreateSession(ann);
  const std::string token = wire::LinkToken(session);
  struct Case {
    const char* name;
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
  EXPECT_FALSE(*db->DeleteConfirmedOnLink(session, ann));
}

TYPED_TEST(StoreTest, SessionsDevicesAndKeptSubmissionsPerPlayerAreBounded) {
  StoreOptions o;
  o.minimum_password_cost = true;
  o.max_sessions_per_player = 3;
  o.max_devices_per_player = 2;
  o.max_submissions_kept = 3;
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Register("Ann", "pw-ann", "ann@example.test", ""), RegisterOutcome::kOk);
  ASSERT_EQ(db->Register("Bob", "pw-bob", "bob@example.test", ""), RegisterOutcome::kOk);
  const int64_t ann = db->FindPlayerByEmail("ann@example.test").value()->id;
  const int64_t bob = db->FindPlayerByEmail("bob@example.test").value()->id;

  const std::string bob_session = *db->CreateSession(bob);
  std::vector<std::string> ann_sessions;
  for (int i = 0; i < 5; ++i) ann_sessions.push_back(*db->CreateSession(ann));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(db->SessionBelongsTo(ann_sessions[i], ann), i >= 2);  // the newest three live on
  }
  EXPECT_TRUE(
      *db->SessionBelongsTo(bob_session, bob));  // another player's sessions are not touched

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
  Grid wrong = (*puzzles)[0].givens;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(db->SubmitPuzzle(ann, Difficulty::kEasy, wrong), SubmitOutcome::kWrong);
  EXPECT_EQ(db->SubmitPuzzle(ann, Difficulty::kEasy, (*puzzles)[0].solution),
            SubmitOutcome::kCorrect);
  EXPECT_EQ(db->SubmissionCount(ann, Difficulty::kEasy), 3);
  EXPECT_EQ(db->SubmissionCount(ann, Difficulty::kHard), 0);
  EXPECT_EQ(db->GetCounters(ann)->easy, 1);
}

// A board is correct when it is the period's stored solution and obeys the
// rules: a grid that obeys the rules but not the puzzle's givens earns nothing,
// and neither does a stored solution that was damaged.
TYPED_TEST(StoreTest, OnlyTheStoredSolutionThatObeysTheRulesIsCorrect) {
  StoreOptions o;
  o.minimum_password_cost = true;
  auto db = this->maker_.Open(o);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Register("Ann", "pw-ann", "ann@example.test", ""), RegisterOutcome::kOk);
  const int64_t ann = db->FindPlayerByEmail("ann@example.test").value()->id;
  auto puzzles = db->PeriodPuzzles();
  ASSERT_TRUE(puzzles);

  // The easy solution with its 1s and 2s swapped: every rule holds.
  Grid relabelled = (*puzzles)[0].solution;
  for (int& v : relabelled) v = v == 1 ? 2 : v == 2 ? 1 : v;
  ASSERT_TRUE(IsSolvedGrid(relabelled));
  // The medium solution stored with its first two cells swapped: a column clash.
  Grid damaged = (*puzzles)[1].solution;
  std::swap(damaged[0], damaged[1]);
  ASSERT_FALSE(IsSolvedGrid(damaged));
  this->maker_.Exec("UPDATE puzzles SET solution = '" + GridToDigits(damaged) +
                    "' WHERE difficulty = 'Medium'");

  struct Case {
    const char* what;
    Difficulty difficulty;
    Grid board;
    SubmitOutcome expected;
  };
  const Case cases[] = {
      {"a solved grid that is not the period's", Difficulty::kEasy, relabelled,
       SubmitOutcome::kWrong},
      {"the damaged stored solution", Difficulty::kMedium, damaged, SubmitOutcome::kWrong},
      {"the period's solution", Difficulty::kHard, (*puzzles)[2].solution, SubmitOutcome::kCorrect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = db->SubmitPuzzle(ann, c.difficulty, c.board);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
  Counters counters = *db->GetCounters(ann);
  EXPECT_EQ(counters.easy, 0);
  EXPECT_EQ(counters.medium, 0);
  EXPECT_EQ(counters.hard, 1);
  EXPECT_EQ(counters.tickets, 1);
}

TYPED_TEST(StoreTest, RacingFirstRequestsOfAPeriodGenerateOneSet) {
  // Counts the draws of a seeded source: one generation of the three puzzles
  // takes a fixed number, and requests that each generated a set would take more.
  auto draws = [](int threads) {
    StoreMaker<TypeParam> maker;
    std::mutex m;
    std::mt19937 rng(99);
    uint64_t count = 0;
    StoreOptions o;
    o.random = [&](uint32_t bound) {
      std::lock_guard lock(m);
      ++count;
      return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
    };
    auto db = maker.Open(o);
    EXPECT_TRUE(db);
    if (!db) return uint64_t{0};
    std::vector<std::optional<std::array<Puzzle, 3>>> got(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&, i] {
        if (auto p = db->PeriodPuzzles()) got[static_cast<size_t>(i)] = *p;
      });
    for (auto& t : pool) t.join();
    for (auto& g : got) {
      EXPECT_TRUE(g);
      if (g && got[0]) {
        EXPECT_EQ((*g)[2].givens, (*got[0])[2].givens);
      }
    }
    db.reset();
    return count;
  };
  const uint64_t one = draws(1);
  EXPECT_GT(one, 0u);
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
  RandomBelow seeded = [&](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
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

namespace pd::devserver::testing {

using namespace pd::devserver::store;
using namespace pd::devserver::postgresql;
namespace {

// A PostgreSQL store made by an earlier build moves on to the current schema
// when a process of this one opens it, one step at a time, keeping what it
// holds; one of a schema no build made is refused with the reason.
TEST(PgMigrationTest, AStoreOfEachEarlierSchemaMovesOnAndKeepsItsPlayers) {
  const std::string v4 = pd::testing::ReadFileText(std::filesystem::path(__FILE__).parent_path() /
                                                   "schemas" / "pg_v4.sql");
  ASSERT_FALSE(v4.empty());
  const char* v5_step =
      "CREATE TABLE advert_awards(player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE "
      "CASCADE, award_id TEXT NOT NULL, kind TEXT NOT NULL, credited INTEGER NOT NULL, "
      "created_at BIGINT NOT NULL, PRIMARY KEY(player_id, award_id));";
  struct Case {
    const char* name;
    int version;
    bool opens;
  };
  for (const Case& c : {Case{"version 4", 4, true}, Case{"version 5", 5, true},
                        Case{"version 2, which no build made here", 2, false}}) {
    SCOPED_TRACE(c.name);
    ScratchPostgres database;
    ASSERT_TRUE(database.ok());
    {
      pqxx::connection conn(database.uri());
      pqxx::work tx(conn);
      tx.exec(v4);
      if (c.version >= 5) tx.exec(v5_step);
      tx.exec("CREATE TABLE schema_version(version INTEGER NOT NULL)");
      tx.exec_params("INSERT INTO schema_version(version) VALUES($1)", c.version);
      tx.exec(
          "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, created_at) "
          "VALUES('old@example.test', 'Old', 'old', 'x', 123456, 1)");
      tx.commit();
    }
    StoreOptions o;
    o.minimum_password_cost = true;
    auto db = PgStore::Open(PgOptions{database.uri(), 2, o});
    ASSERT_EQ(db.ok(), c.opens);
    if (!c.opens) {
      EXPECT_NE(db.error().message.find("schema 2"), std::string::npos) << db.error().message;
      continue;
    }
    EXPECT_EQ((*db)->SchemaVersion().value(), kSchemaVersion);
    auto old = (*db)->FindPlayerByEmail("old@example.test");
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->has_value()) << "the migration lost a player";
    // What the later steps brought works: awards by id, link tokens.
    ASSERT_EQ((*db)->Register("New", "pw-new-1234", "new@example.test", ""), RegisterOutcome::kOk);
    const int64_t id = (*db)->FindPlayerByEmail("new@example.test").value()->id;
    int64_t tickets = 0;
    ASSERT_TRUE((*db)->AwardAdvert(id, AdvertKind::kAudio, 100, tickets, "award-1").ok());
    auto session = (*db)->CreateSession(id);
    ASSERT_TRUE(session.ok());
    auto linked = (*db)->LinkTokenPlayer(wire::LinkToken(*session));
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(*linked, id);
  }
}

}  // namespace
}  // namespace pd::devserver::testing
