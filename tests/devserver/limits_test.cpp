// The back end's own limits: the attempt throttle and its doubling wait, the
// same counted in Redis for several processes, the log that writes one line per kind per second,
// display-name rules, and the modes of the data folder and the store's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "devserver/app/data_folder.h"
#include "devserver/common/client_address.h"
#include "devserver/common/repeat_log.h"
#include "devserver/common/throttle.h"
#include "devserver/fanout/redis_limits.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sqlite_store.h"
#include "devserver/store/display_name.h"
#include "hostile_clients.h"
#include "support/harness.h"
#include "support/test_services.h"

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::app;
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

class FakeClock {
 public:
  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  auto fn() {
    return [this] { return now; };
  }
  void Advance(seconds s) { now += s; }
};

TEST(ThrottleTest, SixthAttemptInAWindowWaitsAndEachOverrunInARowDoublesTheWait) {
  FakeClock clock;
  Throttle t(ThrottleRule{.attempts = 5, .window = seconds(60), .first_wait = seconds(60)},
             clock.fn());
  struct Step {
    const char* what;
    int advance_s;
    int attempts;
    int allowed;      // the first this many pass, the rest wait
    int last_wait_s;  // the wait the last refused one is told
  };
  const Step steps[] = {
      {"five in a minute pass", 0, 5, 5, 0},
      {"the sixth waits a minute", 10, 1, 0, 60},
      {"waiting does not lengthen the wait", 30, 3, 0, 30},
      {"after the wait, five pass again", 31, 5, 5, 0},
      {"the next overrun waits twice as long", 1, 1, 0, 120},
      {"and the one after that four times", 121, 6, 5, 240},
      {"a key quiet for an hour starts again", 240 + 3600, 6, 5, 60},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock.Advance(seconds(s.advance_s));
    for (int i = 0; i < s.attempts; ++i) {
      auto wait = t.Attempt("ann@example.test");
      if (i < s.allowed) {
        EXPECT_FALSE(wait) << i;
      } else {
        ASSERT_TRUE(wait) << i;
        if (i + 1 == s.attempts) {
          EXPECT_EQ(wait->count(), s.last_wait_s);
        }
      }
    }
  }
  EXPECT_FALSE(t.Attempt("bob@example.test")) << "keys are counted apart";
}

TEST(ThrottleTest, AttemptsSpreadOverTheWindowNeverWaitAndTheTableStaysBounded) {
  FakeClock clock;
  Throttle t(ThrottleRule{.attempts = 5, .window = seconds(60), .first_wait = seconds(60)},
             clock.fn(),
             /*max_keys=*/4);
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(t.Attempt("steady")) << i;
    clock.Advance(seconds(13));
  }
  // Keys long quiet are swept to make room; with every slot still counting, a
  // new key goes uncounted rather than pushing out one that waits.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.Attempt("k" + std::to_string(i)));
  EXPECT_LE(t.tracked(), 4u);
  EXPECT_FALSE(t.Attempt("one more"));
  EXPECT_LE(t.tracked(), 4u);
  clock.Advance(seconds(7200));
  EXPECT_FALSE(t.Attempt("after the sweep"));
  EXPECT_EQ(t.tracked(), 1u);
}

TEST(ThrottleTest, RecentKeysForgetAfterTheirTimeAndTheLeastRecentFirstWhenFull) {
  FakeClock clock;
  RecentKeys keys(seconds(100), clock.fn(), 3);
  keys.Note("a");
  keys.Note("b");
  clock.Advance(seconds(60));
  keys.Note("c");
  keys.Note("a");  // noted again: the least recent is now b
  keys.Note("d");
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys.Contains("a"));
  EXPECT_FALSE(keys.Contains("b"));
  clock.Advance(seconds(50));  // c, a and d were noted 50 s ago
  EXPECT_TRUE(keys.Contains("c") && keys.Contains("d"));
  clock.Advance(seconds(50));
  EXPECT_FALSE(keys.Contains("a"));
}

TEST(ClientAddressTest, IPv4WholeIPv6ByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(AddressKey(address), key);
  }
}

TEST(RepeatLogTest, OneLinePerKindPerSecondWithTheCountLeftOut) {
  LogCapture capture;
  FakeClock clock;
  RepeatLog log(clock.fn());
  for (int i = 0; i < 1000; ++i) log.Warn("stray", "stray datagram {}", i);
  log.Warn("other kind", "a line of another kind");
  clock.Advance(seconds(1));
  log.Warn("stray", "stray datagram {}", 1000);
  for (int i = 0; i < 10; ++i) log.Warn("stray", "stray datagram {}", 1001 + i);
  log.Flush();  // within the window: nothing yet
  clock.Advance(seconds(1));
  log.Flush();
  const std::string text = capture.text();
  EXPECT_NE(text.find("stray datagram 0"), std::string::npos);
  EXPECT_EQ(text.find("stray datagram 1\n"), std::string::npos);
  EXPECT_NE(text.find("stray datagram 1000 (999 more like this left out)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("a line of another kind"), std::string::npos);
  EXPECT_NE(text.find("stray: 10 more left out in the last second"), std::string::npos) << text;
  EXPECT_EQ(log.seen("stray"), 1011u);
}

TEST(DisplayNameTest, TrimmedValidUtf8WithoutHiddenCharactersOrMixedScripts) {
  struct Case {
    const char* typed;
    bool accepted;
    const char* shown;  // when accepted
  };
  const Case cases[] = {
      {"Moderator", true, "Moderator"},
      {"  moderator ", true, "moderator"},
      {"MODERATOR\t", true, "MODERATOR"},
      {"Ann\xC2\xA0Lee", true, "Ann\xC2\xA0Lee"},  // a no-break space inside
      {"Zo\xC3\xAB", true, "Zo\xC3\xAB"},
      {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3", true, nullptr},  // Greek
      {"\xE5\xB1\xB1\xE7\x94\xB0 Taro", true, nullptr},  // Han with Latin
      {"Ann \xF0\x9F\x8E\x89", true, nullptr},           // an emoji
      {"Moderator\xE2\x80\x8B", false, nullptr},         // zero-width space
      {"Mod\xE2\x80\xAE"
       "erator",
       false, nullptr},                           // right-to-left override
      {"Mod\xE2\x81\xA6x", false, nullptr},       // left-to-right isolate
      {"\xEF\xBB\xBFModerator", false, nullptr},  // byte-order mark
      {"Mod\xC2\xAD"
       "erator",
       false, nullptr},                         // soft hyphen
      {"\xE3\x85\xA4", false, nullptr},         // Hangul filler
      {"Mo\xF3\xA0\x80\x81x", false, nullptr},  // a tag character
      {"Mo\xEE\x80\x80x", false, nullptr},      // private use
      {"Mo\xF0\xBF\xBF\xB0x", false, nullptr},  // unassigned
      {"\xD0\x9C\xD0\xBE"
       "derator",
       false, nullptr},  // Cyrillic with Latin
      {"M\xCE\xBF"
       "derator",
       false, nullptr},  // Greek with Latin
      {"\xE1\xB4\x8D"
       "oderator",
       false, nullptr},  // a small capital: no name letter
      {"\xE2\x84\xB3"
       "oderator",
       false, nullptr},  // a script capital: no name letter
      {"Mo\xCC\x81\xCC\x81"
       "derator",
       false, nullptr},                  // a mark repeated
      {"12\xD9\xA3", false, nullptr},    // digits of two systems
      {"\xFF\xFE", false, nullptr},      // not UTF-8
      {"\xC0\xAF", false, nullptr},      // overlong
      {"\xED\xA0\x80", false, nullptr},  // a surrogate
      {"Ann\xE2\x82", false, nullptr},   // cut short
      {"An\tn", false, nullptr},         // a control character
      {"An\xC2\x85n", false, nullptr},   // next line
      {"", false, nullptr},
      {" \xE3\x80\x80 ", false, nullptr},  // white space only
      {"Hal|id:1", false, nullptr},
      {"Ida:5", false, nullptr},
      {"abcdefghijklmnopqrstuvwxy", false, nullptr},  // 25 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto name = CleanDisplayName(c.typed);
    ASSERT_EQ(name.ok(), c.accepted) << (name.ok() ? "" : name.error().message);
    if (!c.accepted) continue;
    if (c.shown) {
      EXPECT_EQ(name->shown, c.shown);
    }
    EXPECT_FALSE(name->key.empty());
    EXPECT_EQ(DisplayNameKey(name->shown), name->key);
  }
}

// Names that read alike share a key; names that read apart do not.
TEST(DisplayNameTest, LookAlikesShareOneKey) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"Moderator", "moderator", true},
      {"Moderator", "MODERATOR", true},
      {"Moderator",
       "\xEF\xBC\xAD"
       "oderator",
       true},  // fullwidth
      {"Moderator",
       "\xF0\x9D\x90\x8C"
       "oderator",
       true},  // mathematical bold
      {"Moderator",
       "\xD0\x9C\xD0\xBE"
       "derator",
       true},  // Cyrillic
      {"Moderator",
       "M\xCE\xBF"
       "derator",
       true},                                    // Greek
      {"Moderator", "Moderato\xCC\x81r", true},  // a combining accent
      {"Moderator", "Moderat\xC3\xB3r", true},   // an accented letter
      {"Moderator",
       "Mod\xC2\xA0"
       "erator",
       true},  // a no-break space
      {"Moderator", "Mod erator", true},
      {"Moderator", "rnoderator", true},
      {"Moderator", "M0derator", true},
      {"DemoPlayer", "DemoPIayer", true},  // a capital I for the l
      {"DemoPlayer", "Demo Player", true},
      {"Ann Lee", "Bob Lee", false},
      {"Moderator", "Mediator", false},
      {"DemoPlayer", "DemoPlayer2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    EXPECT_EQ(DisplayNameKey(c.first) == DisplayNameKey(c.second), c.same)
        << DisplayNameKey(c.first) << " / " << DisplayNameKey(c.second);
  }
}

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataFolderTest, FolderIs0700AndTheStoreWithItsJournalFiles0600) {
  const auto root = pd::testing::MakeTempDir("data-folder");
  const mode_t old_mask = ::umask(022);  // what a shell usually has
  struct Case {
    const char* name;
    bool exists_wide;  // made by an older build with the usual modes
  };
  for (const Case& c : {Case{"fresh", false}, Case{"older build", true}}) {
    SCOPED_TRACE(c.name);
    const auto dir = root / c.name / "data";
    const auto file = dir / "prizedraw.sqlite";
    if (c.exists_wide) {
      std::filesystem::create_directories(dir);
      std::ofstream(file).put('\0');
      ::chmod(dir.c_str(), 0755);
      ::chmod(file.c_str(), 0644);
      std::ofstream(file.string() + "-wal");
      ::chmod((file.string() + "-wal").c_str(), 0644);
      std::filesystem::remove(file);  // an empty new store, with a stale journal beside it
    }
    ASSERT_TRUE(PrepareDataFolder(dir).ok());
    ASSERT_TRUE(PrepareDatabaseFile(file).ok());
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    StoreOptions o;
    o.file = file;
    o.minimum_password_cost = true;
    auto db = SqliteStore::Open(o);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ((*db)
                  ->Register("Ann", "secret-ann", "ann@example.test", "")
                  .value_or(RegisterOutcome::kInvalid),
              RegisterOutcome::kOk);
    for (const char* suffix : {"-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      ASSERT_TRUE(std::filesystem::exists(file.string() + suffix));
      EXPECT_EQ(ModeOf(file.string() + suffix), 0600u);
    }
  }
  const auto link = root / "link.sqlite";
  std::filesystem::create_symlink(root / "elsewhere", link);
  EXPECT_FALSE(PrepareDatabaseFile(link).ok());
  ::umask(old_mask);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace pd::devserver::testing

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::fanout;
using namespace pd::devserver::service;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
namespace {

using std::chrono::seconds;

// Several processes behind one balancer count their limits in one Redis: a
// client spread over them meets one rate, not one per process.
TEST(SharedLimitsTest, AttemptsAndChatTokensAreCountedOnceAcrossProcesses) {
  auto services = pd::testing::RunningTestServices();
  ASSERT_TRUE(services.ok()) << services.error().message;
  auto address = ParseRedisUri(services->redis);
  ASSERT_TRUE(address.ok());
  const std::string prefix = pd::testing::UniqueName("limits") + ":";
  RedisLimits a(*address, prefix), b(*address, prefix);
  ASSERT_TRUE(a.Start().ok());
  ASSERT_TRUE(b.Start().ok());
  const ThrottleRule rule{.attempts = 5, .window = seconds(60), .first_wait = seconds(60)};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto wait = (i % 2 ? b : a).Attempt("signin_email", rule, "ann@example.test");
    ASSERT_TRUE(wait.ok()) << wait.error().message;
    EXPECT_FALSE(*wait);
  }
  for (RedisLimits* p : {&a, &b}) {
    auto wait = p->Attempt("signin_email", rule, "ann@example.test");
    ASSERT_TRUE(wait.ok());
    ASSERT_TRUE(*wait) << "the sixth attempt went through";
    EXPECT_GT(**wait, seconds(0));
    EXPECT_LE(**wait, seconds(60));
  }
  auto other = b.Attempt("signin_email", rule, "bob@example.test");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other) << "another key shares nothing";

  // Three tokens at once, then almost none: the fourth is refused whichever
  // process asks.
  std::vector<bool> taken;
  for (RedisLimits* p : {&a, &b, &a, &b}) {
    auto t = p->Take("chat_player", "42", 3, 0.001);
    ASSERT_TRUE(t.ok()) << t.error().message;
    taken.push_back(*t);
  }
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false}));
}

TEST(SharedLimitsTest, TwoServicesMeetOneSignInRateAndALostRedisFallsBackToEach) {
  auto services = pd::testing::RunningTestServices();
  ASSERT_TRUE(services.ok()) << services.error().message;
  auto address = ParseRedisUri(services->redis);
  ASSERT_TRUE(address.ok());
  StoreOptions o;
  o.file = ":memory:";
  o.minimum_password_cost = true;
  auto db = SqliteStore::Open(o);
  ASSERT_TRUE(db.ok());
  ASSERT_EQ((*db)->Register("Ann", "pw-ann-1234", "ann@example.test", ""), RegisterOutcome::kOk);
  SettingsStore settings;
  struct Case {
    const char* name;
    bool reachable;  // Redis answers; else a port where nothing listens
    bool right_password_refused;
  };
  for (const Case& c : {Case{"one rate in Redis", true, true},
                        Case{"Redis gone: each counts its own", false, false}}) {
    SCOPED_TRACE(c.name);
    RedisAddress where = *address;
    if (!c.reachable) where.port = pd::testing::FreePort("127.0.0.1");
    const std::string prefix = pd::testing::UniqueName("signin") + ":";
    RedisLimits shared_a(where, prefix), shared_b(where, prefix);
    Service first(**db, settings), second(**db, settings);
    first.set_shared_limits(&shared_a);
    second.set_shared_limits(&shared_b);
    // Five wrong passwords, alternately on each, from addresses of their own.
    for (int i = 0; i < 5; ++i) {
      auto reply = (i % 2 ? second : first)
                       .SignIn("ann@example.test", "wrong-password", "1.0.0",
                               "10.0.0." + std::to_string(i + 1));
      ASSERT_TRUE(reply.ok());
    }
    // Then the right one on the process that saw only two of them.
    auto reply = second.SignIn("ann@example.test", "pw-ann-1234", "1.0.0", "10.0.0.9");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->find("loginSuccessFul") == std::string::npos, c.right_password_refused)
        << *reply;
  }
}

}  // namespace
}  // namespace pd::devserver::testing
