// The limits an operator expects at the doors, each run over loopback: the
// sign-in throttle (ahead of any password check), the registration throttle,
// referrals that a throwaway account cannot farm, RECONNECT_ME after a refused
// SET_NAME, and chat per connection.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>

#include <functional>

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
        {"ann@example.test", "secret-ann", kIncorrect, false},
        {"ann@example.test", "guess-7", kIncorrect, false},
        // Another player from the same address is not held up.
        {"bob@example.test", "secret-bob", "loginSuccessFul", true}}},
      {"per client address",
       per_address,
       {{"ann@example.test", "guess-1", kIncorrect, true},
        {"bob@example.test", "guess-2", kIncorrect, true},
        {"nobody@example.test", "guess-3", "Email Not Registered", false},
        {"bob@example.test", "secret-bob", kIncorrect, false},
        {"nobody@example.test", "guess-5", kIncorrect, false}}},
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

TEST_P(ReferralTest, ThrowawayAccountsCreditNothingAndAFriendOnItsOwnDeviceCreditsOnce) {
  BackendOptions options;  // the throttles out of the way: this is about the referral rule
  options.postgres = GetParam();
  Backend backend(options);
  ASSERT_TRUE(backend.ok());
  const std::string farmer_device = "f000000000000000000000000000000f";
  auto farmer = backend.NewPlayer("Farmer");
  auto data = [&](const std::string& email, const std::string& session, const std::string& device) {
    return backend.Body("/rodorEZ_data.php",
                        {{"email", email}, {"device_id", device}, {"session", session}});
  };
  data(farmer.email, farmer.session, farmer_device);
  const std::string code = std::to_string(backend.db().FindPlayerById(farmer.id).value()->ref_code);
  struct Case {
    const char* name;
    std::string device;  // what the throwaway account signs in with
  };
  const Case throwaways[] = {{"the referrer's own device", farmer_device},
                             {"no device", ""},
                             {"a failure text for a device", "no android id"}};
  int n = 0;
  for (const Case& c : throwaways) {
    for (int k = 0; k < 7; ++k, ++n) {
      SCOPED_TRACE(c.name);
      const std::string name = "Throwaway" + std::to_string(n);
      const std::string email = "t" + std::to_string(n) + "@example.test";
      ASSERT_TRUE(backend.Register(name, "secret-" + name, email, code));
      auto session = GetDataValue(backend.SignIn(email, "secret-" + name), "session:").value_or("");
      data(email, session, c.device);
    }
  }
  auto row = backend.db().FindPlayerById(farmer.id).value();
  EXPECT_EQ(row->referrals, 0);
  EXPECT_EQ(row->referral_tickets, 0);
  EXPECT_EQ(backend.db().GetCounters(farmer.id)->tickets, 0);
  EXPECT_EQ(backend.Body("/rodorEZ_leaderboard.php", {}), ";");

  // A friend on a phone of their own: one credit, however often they come back.
  ASSERT_TRUE(backend.Register("Friend", "secret-friend", "friend@example.test", code));
  auto session =
      GetDataValue(backend.SignIn("friend@example.test", "secret-friend"), "session:").value_or("");
  for (const char* device : {"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1", "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1",
                             "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2"}) {
    data("friend@example.test", session, device);
  }
  row = backend.db().FindPlayerById(farmer.id).value();
  EXPECT_EQ(row->referrals, 1);
  EXPECT_EQ(row->referral_tickets, 1);
  EXPECT_EQ(backend.db().GetCounters(farmer.id)->tickets, 1);
}

class GameAbuseTest : public ::testing::Test {
 protected:
  static BackendOptions Options() {
    BackendOptions o;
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
  ASSERT_TRUE(bobs.Connect(backend_));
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
      {"as the client sends it", [](GameClient&) {}, {ann.email, token}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameClient link;
    ASSERT_TRUE(link.Connect(backend_));
    c.before(link);
    PayloadWriter w;
    for (const auto& s : c.reconnect) w.WriteString(s);
    link.Send(Tags::RECONNECT_ME, w);
    if (c.answer) {
      EXPECT_TRUE(link.WaitFor(*c.answer));
    }
    // Only a bound connection is answered.
    link.Send(Tags::LEADERBOARD);
    EXPECT_EQ(link.WaitFor(Tags::LEADERBOARD,
                           c.bound ? pd::testing::kPatience : std::chrono::milliseconds(300))
                  .has_value(),
              c.bound);
  }
}

TEST_F(GameAbuseTest, ChatIsBoundedPerConnectionAsWellAsPerPlayer) {
  backend_.settings().Update([](ServiceSettings& s) {
    s.idle_timeout_s = 3600;
    s.chat_burst = 100;
    s.connection_chat_burst = 2;
    s.connection_chat_per_second = 0.01;
  });
  auto ann = backend_.NewPlayer("Ann");
  GameClient first, second;
  for (GameClient* c : {&first, &second}) {
    ASSERT_TRUE(c->Connect(backend_));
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
  EXPECT_FALSE(second.WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(300)));
  auto feed = backend_.db().RecentChat(ann.id, 10).value();
  std::vector<std::string> texts;
  for (const auto& m : feed) texts.push_back(m.text);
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
         {"DROP TABLE draw_seeds", "DROP TABLE draw_entries",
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
