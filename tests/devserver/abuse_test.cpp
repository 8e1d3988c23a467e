// The limits an operator expects at the doors, each run over loopback: the
// sign-in throttle (ahead of any password check), the registration throttle,
// referrals that a throwaway account cannot farm, RECONNECT_ME after a refused
// SET_NAME, and chat per connection.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>

#include <functional>
#include <random>

#include "backend_fixture.h"
#include "hostile_clients.h"
#include "wire/link_token.h"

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
using session::ParseInt32;

namespace {

using wire::PayloadWriter;
using wire::Tags;

constexpr const char* kIncorrect = "Username or Password Incorrect";
constexpr const char* kTooMany = "Too many attempts";

TEST(SignInThrottleTest, PastTheBoundTheAnswerComesWithoutAPasswordCheck) {
  struct Attempt {
    const char* email;
    const char* password;
    const char* response;
    bool checked;  // a password hash was verified for it
  };
  struct Case {
    const char* name;
    AbuseLimits limits;
    std::vector<Attempt> attempts;
  };
  AbuseLimits per_address;  // the e-mail bound out of the way
  per_address.signin_per_address.attempts = 3;
  per_address.signin_per_email.attempts = 100;
  const std::vector<Case> cases = {
      {"five a minute per e-mail",
       AbuseLimits{},
       {{"ann@example.test", "guess-1", kIncorrect, true},
        {"ann@example.test", "guess-2", kIncorrect, true},
        {"ANN@example.test", "guess-3", kIncorrect, true},
        {"ann@example.test", "guess-4", kIncorrect, true},
        {"ann@example.test", "guess-5", kIncorrect, true},
        // The sixth, right or wrong, is refused before any look-up.
        {"ann@example.test", "secret-ann", kTooMany, false},
        {"ann@example.test", "guess-7", kTooMany, false},
        // Another player from the same address is not held up.
        {"bob@example.test", "secret-bob", "loginSuccessFul", true}}},
      {"per client address",
       per_address,
       {{"ann@example.test", "guess-1", kIncorrect, true},
        {"bob@example.test", "guess-2", kIncorrect, true},
        {"nobody@example.test", "guess-3", "Email Not Registered", false},
        {"bob@example.test", "secret-bob", kTooMany, false},
        {"nobody@example.test", "guess-5", kTooMany, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    {
      BackendOptions o;
      o.game_server = false;
      o.abuse = c.limits;
      Backend backend(o);
      ASSERT_TRUE(backend.ok());
      ASSERT_TRUE(backend.Register("Ann", "secret-ann", "ann@example.test"));
      ASSERT_TRUE(backend.Register("Bob", "secret-bob", "bob@example.test"));
      for (size_t i = 0; i < c.attempts.size(); ++i) {
        const Attempt& a = c.attempts[i];
        SCOPED_TRACE(i + 1);
        const uint64_t checks = backend.db().password_checks();
        const std::string record = backend.SignIn(a.email, a.password);
        EXPECT_EQ(GetDataValue(record, "response:"), a.response);
        EXPECT_EQ(backend.db().password_checks() - checks, a.checked ? 1u : 0u);
        // A refusal is a whole sign-in record, as the client reads every key.
        EXPECT_TRUE(ParseInt32(GetDataValue(record, "max_audio:").value_or("x")));
        if (std::string(a.response) != "loginSuccessFul") {
          EXPECT_EQ(GetDataValue(record, "session:"), "");
        }
      }
    }
    EXPECT_NE(log.text().find("failed: wrong password"), std::string::npos);
    EXPECT_NE(log.text().find("too many attempts"), std::string::npos);
  }
}

// Guesses from other addresses meet the per-e-mail bound, but the owner still
// gets in from the address of a recent good sign-in; one address guessing meets
// its own bound, and an IPv6 client counts by its /64.
TEST(SignInThrottleTest, TheOwnerSignsInFromItsUsualAddressWhileOthersAreThrottled) {
  BackendOptions o;
  o.game_server = false;
  o.abuse = AbuseLimits{};
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  ASSERT_TRUE(backend.Register("Ann", "secret-ann", "ann@example.test"));
  ASSERT_TRUE(backend.Register("Bob", "secret-bob", "bob@example.test"));
  struct Attempt {
    const char* what;
    std::string address;
    const char* email;
    const char* password;
    const char* response;
  };
  std::vector<Attempt> attempts = {
      {"the owner at home", "198.51.100.1", "ann@example.test", "secret-ann", "loginSuccessFul"}};
  // With the owner's, five attempts on the account in a minute.
  for (int i = 1; i <= 4; ++i) {
    attempts.push_back({"guesses from four addresses", "203.0.113." + std::to_string(i),
                        "ann@example.test", "guess", kIncorrect});
  }
  const std::vector<Attempt> rest = {
      {"a fifth address meets the e-mail's bound", "203.0.113.5", "ann@example.test", "guess",
       kTooMany},
      {"the owner at home still gets in", "198.51.100.1", "ANN@example.test", "secret-ann",
       "loginSuccessFul"},
      {"the owner elsewhere waits with the guessers", "192.0.2.9", "ann@example.test", "secret-ann",
       kTooMany},
      {"another account is not held up", "203.0.113.6", "bob@example.test", "secret-bob",
       "loginSuccessFul"},
  };
  attempts.insert(attempts.end(), rest.begin(), rest.end());
  // Guessing from the owner's own network meets the bound of the address and
  // e-mail together, which counts every attempt; an IPv6 client is its /64.
  attempts.push_back({"the owner at home on IPv6", "2001:db8:1:2::1", "bob@example.test",
                      "secret-bob", "loginSuccessFul"});
  for (int i = 2; i <= 5; ++i) {
    attempts.push_back({"guesses from the owner's /64", "2001:db8:1:2::" + std::to_string(i),
                        "bob@example.test", "guess", kIncorrect});
  }
  attempts.push_back({"the sixth from that /64", "2001:db8:1:2:ffff::1", "bob@example.test",
                      "secret-bob", kTooMany});
  attempts.push_back(
      {"another /64", "2001:db8:1:3::1", "bob@example.test", "secret-bob", "loginSuccessFul"});
  for (size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    SCOPED_TRACE(std::to_string(i + 1) + ": " + a.what);
    auto record = backend.service().SignIn(a.email, a.password, "1.0.0", a.address);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(GetDataValue(*record, "response:"), a.response);
  }
}

TEST(RegistrationThrottleTest, FivePerAddressThenAWaitAndABadFormIsStillToldWhy) {
  BackendOptions o;
  o.game_server = false;
  o.abuse = AbuseLimits{};
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  auto reg = [&](const std::string& name, const std::string& email) {
    return backend.Body(
        "/rodorEZ_register.php",
        {{"username", name}, {"password", "secret-" + name}, {"email", email}, {"code", ""}});
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reg("Player" + std::to_string(i), "p" + std::to_string(i) + "@example.test"),
              "Registration Successful, you can now login.");
  }
  EXPECT_EQ(reg("Player5", "p5@example.test"), "Too many registrations; try again later");
  EXPECT_EQ(reg("Player6", "not-an-email"), "Please enter a valid email");
  EXPECT_FALSE(backend.db().FindPlayerByEmail("p5@example.test").value());
}

// On each store: the credit is the store's work.
class ReferralTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Stores, ReferralTest, ::testing::Bool(), StoreKindName);

// 100 accounts registered with one code from 20 addresses within the default
// limits, each signed in with a made-up device id, credit nothing; an earned
// ticket credits, within the referrer's bound per period, and only for an
// account with a device of its own.
TEST_P(ReferralTest, FarmedAccountsCreditNothingAndEarnedTicketsCreditWithinTheBound) {
  BackendOptions options;
  options.game_server = false;
  options.postgres = GetParam();
  options.abuse = AbuseLimits{};  // the limits a farmer meets
  Backend backend(options);
  ASSERT_TRUE(backend.ok());
  Service& service = backend.service();
  const std::string farmer_device = "f000000000000000000000000000000f";
  auto farmer = backend.NewPlayer("Farmer");
  ASSERT_TRUE(service.PlayerDataReply(farmer.email, farmer_device, farmer.session).ok());
  const std::string code = std::to_string(backend.db().FindPlayerById(farmer.id).value()->ref_code);
  std::mt19937_64 random(7);
  auto made_up_device = [&] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) id += kHex[random() % 16];
    return id;
  };
  struct Account {
    int64_t id = 0;
    std::string email, session;
  };
  // Signs up and in from `address` and loads the data with `device`.
  auto sign_up = [&](int n, const std::string& address, const std::string& device) {
    Account a;
    const std::string name = "Farmed" + std::to_string(n);
    a.email = "farmed" + std::to_string(n) + "@example.test";
    EXPECT_EQ(service.Register(name, "secret-" + name, a.email, code, address).value_or(""),
              "Registration Successful, you can now login.");
    const std::string record =
        service.SignIn(a.email, "secret-" + name, "1.0.0", address).value_or("");
    a.session = GetDataValue(record, "session:").value_or("");
    a.id = ParseInt32(GetDataValue(record, "id:").value_or("0")).value_or(0);
    EXPECT_TRUE(service.PlayerDataReply(a.email, device, a.session).ok());
    return a;
  };
  std::vector<Account> farmed;
  for (int n = 0; n < 100; ++n) {
    farmed.push_back(sign_up(n, "198.51.100." + std::to_string(1 + n / 5), made_up_device()));
  }
  auto referrals = [&] { return backend.db().FindPlayerById(farmer.id).value()->referrals; };
  EXPECT_EQ(referrals(), 0);
  EXPECT_EQ(backend.db().GetCounters(farmer.id)->tickets, 0);

  LogCapture log;
  auto earn = [&](const Account& a) {
    auto awarded = service.AwardAdvert(a.id, AdvertKind::kAudio, "");
    ASSERT_TRUE(awarded.ok() && *awarded) << (awarded.ok() ? "" : awarded.error().message);
  };
  // An account on the referrer's own device has no device of its own.
  Account on_farmers_device = sign_up(100, "203.0.113.1", farmer_device);
  earn(on_farmers_device);
  EXPECT_EQ(referrals(), 0);
  EXPECT_NE(log.text().find("without a device of its own"), std::string::npos);
  // Twelve earned tickets: the period's bound of ten credits, two wait.
  for (int n = 0; n < 12; ++n) earn(farmed[static_cast<size_t>(n)]);
  EXPECT_EQ(referrals(), 10);
  EXPECT_EQ(backend.db().FindPlayerById(farmer.id).value()->referral_tickets, 10);
  EXPECT_EQ(backend.db().GetCounters(farmer.id)->tickets, 10);
  EXPECT_NE(log.text().find("referrals credited this period"), std::string::npos);
  // A second ticket of an account already credited credits nothing more.
  earn(farmed[0]);
  EXPECT_EQ(referrals(), 10);
  // The next period: a waiting referral is credited by its account's next ticket
  // (a solved puzzle counts as much as an advert).
  backend.AdvanceSeconds(kSecondsPerDay);
  earn(farmed[10]);
  auto puzzles = backend.db().PeriodPuzzles();
  ASSERT_TRUE(puzzles.ok());
  EXPECT_EQ(backend.db()
                .SubmitPuzzle(farmed[11].id, Difficulty::kEasy, (*puzzles)[0].solution)
                .value_or(SubmitOutcome::kWrong),
            SubmitOutcome::kCorrect);
  EXPECT_EQ(referrals(), 12);
  EXPECT_EQ(backend.db().GetCounters(farmer.id)->tickets, 2);  // this period's two
}

class GameAbuseTest : public ::testing::Test {
 protected:
  static BackendOptions Options() {
    BackendOptions o;
    // An hour, far beyond any wait in these tests, so that no connection is dropped for being
    // idle.
    o.settings.idle_timeout_s = 3600;
    return o;
  }
  void SetUp() override { ASSERT_TRUE(backend_.ok()); }
  Backend backend_{Options()};
};

TEST_F(GameAbuseTest, ReconnectMeBindsNoConnectionThatWasRefusedAndChecksWhatItCarries) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  GameClient bobs;
  ASSERT_TRUE(bobs.Connect(backend_.address()));
  bobs.SetName(bob.email, bob.session, "1.0.0", "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");
  ASSERT_TRUE(bobs.WaitFor(Tags::PLAYER_DATA));
  struct Case {
    const char* name;
    std::function<void(GameClient&)> before;  // what the connection sent first
    std::vector<std::string> reconnect;       // the strings of RECONNECT_ME
    std::optional<uint16_t> answer;           // what RECONNECT_ME is answered with
    bool bound;
  };
  // RECONNECT_ME names the session by its link token, as the client sends it.
  const std::string token = wire::LinkToken(ann.session);
  const Case cases[] = {
      {"after a SET_NAME refused for its version",
       [&](GameClient& c) {
         c.SetName(ann.email, ann.session, "0.9.0");
         EXPECT_TRUE(c.WaitFor(Tags::VERSION_MISSMATCH));
       },
       {ann.email, token},
       std::nullopt,
       false},
      {"after a SET_NAME with another player's session",
       [&](GameClient& c) { c.SetName(ann.email, bob.session); },
       {ann.email, token},
       std::nullopt,
       false},
      {"carrying an old version",
       [](GameClient&) {},
       {ann.email, token, "0.9.0", "a0a0"},
       Tags::VERSION_MISSMATCH,
       false},
      {"carrying another player's device",
       [](GameClient&) {},
       {ann.email, token, "1.0.0", "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0"},
       Tags::DEVICE_ID,
       false},
      {"carrying a version and no device",
       [](GameClient&) {},
       {ann.email, token, "1.0.0"},
       std::nullopt,
       false},
      {"carrying what passes",
       [](GameClient&) {},
       {ann.email, token, "1.0.0", "a0a0"},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameClient link;
    ASSERT_TRUE(link.Connect(backend_.address()));
    c.before(link);
    PayloadWriter w;
    for (const auto& s : c.reconnect) w.WriteString(s);
    link.Send(Tags::RECONNECT_ME, w);
    if (c.answer) {
      EXPECT_TRUE(link.WaitFor(*c.answer));
    }
    // Only a bound connection is answered.
    link.Send(Tags::LEADERBOARD);
    EXPECT_EQ(link.WaitFor(Tags::LEADERBOARD, std::chrono::milliseconds(c.bound ? 5000 : 300))
                  .has_value(),
              c.bound);
  }
}

// A link is bound only by a sign-in that passed the checks: RECONNECT_ME on a
// fresh link binds a session whose last SET_NAME passed them (and they run
// again), never one refused for its device or version or never signed in there.
TEST_F(GameAbuseTest, ReconnectMeOnAFreshLinkBindsOnlyASessionThatPassedItsChecks) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  const std::string bobs_device = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
  GameClient bobs;
  ASSERT_TRUE(bobs.Connect(backend_.address()));
  bobs.SetName(bob.email, bob.session, "1.0.0", bobs_device);
  ASSERT_TRUE(bobs.WaitFor(Tags::PLAYER_DATA));
  const std::string token = wire::LinkToken(ann.session);
  // Whether RECONNECT_ME(e-mail, token), as the client sends it, binds a fresh link.
  auto reconnect_binds = [&](std::optional<uint16_t> answer = std::nullopt) {
    GameClient link;
    EXPECT_TRUE(link.Connect(backend_.address()));
    PayloadWriter w;
    w.WriteString(ann.email).WriteString(token);
    link.Send(Tags::RECONNECT_ME, w);
    if (answer) {
      EXPECT_TRUE(link.WaitFor(*answer));
    }
    link.Send(Tags::LEADERBOARD);
    // Only a bound connection is answered. A message answered bound or not, in
    // its turn after the leaderboard's (Bob's sign-in with a version no longer
    // taken), tells the unanswered case without waiting out a time.
    link.SetName(bob.email, bob.session, "0.0.0");
    EXPECT_TRUE(link.WaitFor(Tags::VERSION_MISSMATCH));
    return link.WaitFor(Tags::LEADERBOARD, std::chrono::milliseconds(0)).has_value();
  };
  auto sign_in = [&](const std::string& version, const std::string& device,
                     std::optional<uint16_t> answer) {
    GameClient link;
    ASSERT_TRUE(link.Connect(backend_.address()));
    link.SetName(ann.email, ann.session, version, device);
    ASSERT_TRUE(link.WaitFor(answer.value_or(Tags::PLAYER_DATA)));
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    bool binds;
  };
  const Step steps[] = {
      {"a session never signed in on the link", [] {}, false},
      {"after a sign-in refused on another player's device",
       [&] { sign_in("1.0.0", bobs_device, Tags::DEVICE_ID); }, false},
      {"after a sign-in refused for its version",
       [&] { sign_in("0.0.1", "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0", Tags::VERSION_MISSMATCH); },
       false},
      {"after a sign-in that passed",
       [&] { sign_in("1.0.0", "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0", std::nullopt); }, true},
      {"once more, from the same sign-in", [] {}, true},
      {"after a later sign-in of the session was refused",
       [&] { sign_in("1.0.0", bobs_device, Tags::DEVICE_ID); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    EXPECT_EQ(reconnect_binds(), s.binds);
  }
  // The checks run again: a version the operator no longer takes is refused.
  sign_in("1.0.0", "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0", std::nullopt);
  backend_.settings().Update([](ServiceSettings& s) { s.app_version = "1.1.0"; });
  EXPECT_FALSE(reconnect_binds(Tags::VERSION_MISSMATCH));
}

TEST_F(GameAbuseTest, ChatIsBoundedPerConnectionAsWellAsPerPlayer) {
  // The player's burst of 100 is out of reach, leaving the connection's bound of 2 to decide. At
  // 0.01 a second a further post is earned only after 100 seconds, so nothing refills during the
  // test.
  backend_.settings().Update([](ServiceSettings& s) {
    s.idle_timeout_s = 3600;
    s.chat_burst = 100;
    s.connection_chat_burst = 2;
    s.connection_chat_per_second = 0.01;
  });
  auto ann = backend_.NewPlayer("Ann");
  // Both connections belong to the same player. Of the first's four posts two pass; the second's
  // single post passes as well, because its count is its own. That makes the three awaited below.
  GameClient first, second;
  for (GameClient* c : {&first, &second}) {
    ASSERT_TRUE(c->Connect(backend_.address()));
    c->SetName(ann.email, ann.session);
    ASSERT_TRUE(c->WaitFor(Tags::PLAYER_DATA));
  }
  auto say = [](GameClient& c, const std::string& text) {
    PayloadWriter w;
    w.WriteString(text);
    c.Send(Tags::SEND_CHAT, w);
  };
  for (int i = 0; i < 4; ++i) say(first, "first " + std::to_string(i));
  say(second, "second 0");
  // Each post reaches the sender too: the last one to arrive is the second's.
  for (int got = 0; got < 3;) {
    auto m = second.WaitFor(Tags::SEND_CHAT);
    ASSERT_TRUE(m) << got;
    ++got;
  }
  // Silence after the third post shows that the first connection's other two were dropped, not
  // merely late.
  EXPECT_FALSE(second.WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(300)));
  auto feed = backend_.db().RecentChat(ann.id, 10).value();
  std::vector<std::string> texts;
  for (const auto& m : feed) texts.push_back(m.text);
  // Sorted so that the comparison does not depend on the order in which the feed returns the
  // posts.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first 0", "first 1", "second 0"}));
}

}  // namespace
}  // namespace pd::devserver::testing

namespace pd::devserver::testing {
namespace {

// A store of the previous schema, whose names were unique only in ASCII case,
// gains its keys on opening; a later look-alike registration is refused.
TEST(NameKeyMigrationTest, AnOlderStoreGetsItsKeysAndLookAlikesStayOut) {
  const auto dir = pd::testing::MakeTempDir("name-keys");
  StoreOptions o;
  o.file = dir / "old.sqlite";
  o.minimum_password_cost = true;
  {
    auto db = SqliteStore::Open(o);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_EQ((*db)
                  ->Register("Moderator", "secret-mod", "mod@example.test", "")
                  .value_or(RegisterOutcome::kInvalid),
              RegisterOutcome::kOk);
  }
  {
    // Back to version 2, with a look-alike that version 2 let in.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(o.file.c_str(), &raw), SQLITE_OK);
    for (const char* sql :
         {"DROP TABLE name_key_form", "ALTER TABLE sessions DROP COLUMN link_version",
          "ALTER TABLE sessions DROP COLUMN link_device",
          "ALTER TABLE counters DROP COLUMN referral_credits",
          "ALTER TABLE sessions DROP COLUMN receipts",  // version 7
          "DROP TABLE draw_seeds", "DROP TABLE draw_entries",
          "ALTER TABLE draws DROP COLUMN seed",  // version 6
          "ALTER TABLE draws DROP COLUMN commitment", "ALTER TABLE draws DROP COLUMN table_digest",
          "DROP INDEX sessions_link", "ALTER TABLE sessions DROP COLUMN link_hash",  // version 5
          "DROP TABLE advert_awards",                                                // version 4
          "DROP INDEX players_name_key", "ALTER TABLE players DROP COLUMN name_key",
          "ALTER TABLE players DROP COLUMN referral_pending",
          "UPDATE schema_version SET version = 2",
          "INSERT INTO players(email, display_name, password_hash, ref_code, created_at) "
          "VALUES('mod2@example.test', 'Moderator\xE2\x80\x8B', 'x', 123456, 0)"}) {
      SCOPED_TRACE(sql);
      ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(raw);
    }
    sqlite3_close(raw);
  }
  auto db = SqliteStore::Open(o);
  ASSERT_TRUE(db.ok()) << db.error().message;
  EXPECT_EQ((*db)->SchemaVersion().value_or(0), kSchemaVersion);
  for (const char* name : {"MODERATOR", " moderator ", "Moderator"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ((*db)
                  ->Register(name, "secret-new",
                             std::string("new-") + std::to_string(name[1]) + "@example.test", "")
                  .value_or(RegisterOutcome::kInvalid),
              RegisterOutcome::kNameTaken);
  }
  EXPECT_TRUE((*db)->FindPlayerByEmail("mod2@example.test").value());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace pd::devserver::testing
