// Two prizedraw-devserver processes on one PostgreSQL database and one Redis, as
// the README sets them up: each one's players get every chat message once,
// whichever process it came through; and when both reach 12:00 UTC together the
// period is drawn once, from the seed whose commitment was out before.
#include <gtest/gtest.h>

#include <map>

#include "backend_fixture.h"
#include "devserver/draw/draw_proof.h"
#include "support/loopback.h"
#include "support/program_run.h"
#include "support/test_services.h"
#include "support/wait.h"
#include "wire/form.h"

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

using pd::testing::RunningProgram;
using wire::PayloadWriter;
using wire::Tags;

const std::filesystem::path kDevserver =
    std::filesystem::path(PRIZEDRAW_TEST_BINARY_DIR) / "devserver/prizedraw-devserver";
constexpr int64_t kNoon = 1797940800;  // 2026-12-22 12:00:00 UTC

// "scheme://user:password@rest" -> {"scheme://user@rest", "password"}: the
// password goes to the processes through the environment, as the README says.
std::pair<std::string, std::string> SplitPassword(const std::string& uri) {
  size_t scheme = uri.find("://") + 3;
  size_t at = uri.find('@', scheme);
  size_t colon = uri.find(':', scheme);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return {uri, ""};
  return {uri.substr(0, colon) + uri.substr(at), uri.substr(colon + 1, at - colon - 1)};
}

// One back-end process and the client's HTTPS door to it, on 127.0.0.1 and
// ports checked free just before it starts.
class Process {
 public:
  Process(const std::filesystem::path& dir, const std::string& name,
          const std::vector<std::string>& shared_args, const std::vector<std::string>& env)
      : dir_(dir), name_(name), data_(dir / name), shared_args_(shared_args), env_(env) {
    Start();
  }
  // Waits until it serves; then the client's transport trusts its CA. A port
  // taken by another program between the check and the start makes it start
  // again on other ports.
  bool Ready() {
    for (int attempt = 1;; ++attempt) {
      if (program_->WaitForOutput("devserver: ready", pd::testing::kPatience)) break;
      const std::string log = program_->output();
      const bool port_taken = log.find("in use") != std::string::npos;
      if (!port_taken || attempt >= 3) return false;
      program_->Stop();
      Start();
    }
    transport_ = platform::MakeCurlTransport(
        platform::CurlTransportOptions{(data_ / "tls" / "ca.pem").string(), 5000});
    return transport_ != nullptr;
  }
  std::string Body(const std::string& path, const wire::Form& form) {
    std::optional<platform::WebResult> out;
    transport_->Post(
        platform::WebRequest{"https://" + address_ + ":" + std::to_string(port_) + path, form},
        [&](platform::WebResult r) { out = std::move(r); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      transport_->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(out && !out->connection_error && out->status == 200) << path;
    return out ? out->body : std::string();
  }
  std::string SignIn(const std::string& email, const std::string& password) {
    return GetDataValue(Body("/rodorEZ_login_nowgg.php", {{"email", email},
                                                          {"password", password},
                                                          {"version", "1.0.0"},
                                                          {"platform", "Android"}}),
                        "session:")
        .value_or("");
  }
  std::unique_ptr<GameClient> Bind(const std::string& email, const std::string& session,
                                   const std::string& device) {
    auto c = std::make_unique<GameClient>();
    EXPECT_TRUE(c->Connect(address_, game_port_));
    EXPECT_TRUE(c->SetName(email, session, "1.0.0", device));
    EXPECT_TRUE(c->WaitFor(Tags::PLAYER_DATA)) << email << " on " << address_;
    return c;
  }
  std::string Log() const { return program_->output(); }
  int Stop() { return program_->Stop(); }

 private:
  void Start() {
    ++starts_;
    port_ = pd::testing::FreePort(address_);
    game_port_ = pd::testing::FreeLinkPort(address_);
    std::vector<std::string> args = {"--data",
                                     data_.string(),
                                     "--web-address",
                                     address_,
                                     "--web-port",
                                     std::to_string(port_),
                                     "--game-address",
                                     address_,
                                     "--game-port",
                                     std::to_string(game_port_),
                                     "--threads",
                                     "2",
                                     "--fast-password-hash",
                                     "--operator-port",
                                     "0"};
    args.insert(args.end(), shared_args_.begin(), shared_args_.end());
    const std::string log = name_ + (starts_ > 1 ? "-" + std::to_string(starts_) : "") + ".log";
    program_ = std::make_unique<RunningProgram>(kDevserver, args, dir_ / log, env_);
  }

  std::filesystem::path dir_;
  std::string name_;
  std::string address_ = pd::testing::kLoopback;
  uint16_t port_ = 0;
  uint16_t game_port_ = 0;
  std::filesystem::path data_;
  std::vector<std::string> shared_args_;
  std::vector<std::string> env_;
  int starts_ = 0;
  std::unique_ptr<RunningProgram> program_;
  std::unique_ptr<platform::WebTransport> transport_;
};

class TwoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kDevserver)) << kDevserver;
    auto services = pd::testing::RunningTestServices();
    ASSERT_TRUE(services.ok()) << services.error().message;
    ASSERT_TRUE(database_.ok());
    auto [pg, pg_password] = SplitPassword(database_.uri());
    auto [redis, redis_password] = SplitPassword(services->redis);
    key_file_ = dir_ / "draw-seed.key";
    auto key = LoadOrMakeSeedKey(key_file_);
    ASSERT_TRUE(key.ok()) << key.error().message;
    key_ = key.value();
    shared_args_ = {"--store",          pg,
                    "--fanout",         redis,
                    "--fanout-channel", pd::testing::UniqueName("chat"),
                    "--draw-key",       key_file_.string()};
    env_ = {"PGPASSWORD=" + pg_password, "PRIZEDRAW_REDIS_PASSWORD=" + redis_password};
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The test's own handle on the processes' database, on `clock`.
  std::unique_ptr<PgStore> Store(UtcClock clock = SystemUtcClock()) {
    StoreOptions o;
    o.clock = std::move(clock);
    o.minimum_password_cost = true;
    o.seed_key = key_;
    auto db = PgStore::Open(PgOptions{database_.uri(), 2, o});
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
    return db.ok() ? std::move(db).value() : nullptr;
  }

  std::filesystem::path dir_ = pd::testing::MakeTempDir("two-process");
  ScratchPostgres database_;
  std::filesystem::path key_file_;
  SeedKey key_{};
  std::vector<std::string> shared_args_;
  std::vector<std::string> env_;
};

TEST_F(TwoProcessTest, EachPlayerGetsEveryMessageOnceWhicheverProcessItCameThrough) {
  Process a(dir_, "a", shared_args_, env_);
  Process b(dir_, "b", shared_args_, env_);
  ASSERT_TRUE(a.Ready()) << a.Log();
  ASSERT_TRUE(b.Ready()) << b.Log();
  auto store = Store();
  ASSERT_TRUE(store);
  const char* names[] = {"Ann", "Bob", "Cat", "Dan"};
  for (const char* n : names) {
    ASSERT_EQ(
        store->Register(n, std::string("pw-") + n + "-1", std::string(n) + "@example.test", ""),
        RegisterOutcome::kOk);
  }
  // Ann and Bob play on the first process, Cat and Dan on the second; each signs
  // in through the web door of its own process.
  std::vector<std::unique_ptr<GameClient>> clients;
  std::vector<std::string> sessions;
  for (int i = 0; i < 4; ++i) {
    Process& p = i < 2 ? a : b;
    const std::string email = std::string(names[i]) + "@example.test";
    sessions.push_back(p.SignIn(email, std::string("pw-") + names[i] + "-1"));
    ASSERT_FALSE(sessions.back().empty()) << names[i];
    clients.push_back(p.Bind(email, sessions.back(), "device-" + std::string(names[i])));
  }
  std::vector<std::string> sent;
  for (int round = 0; round < 3; ++round) {
    for (int from : {0, 3}) {
      std::string text = std::string(names[from]) + " says " + std::to_string(round);
      PayloadWriter w;
      w.WriteString(text);
      ASSERT_TRUE(clients[static_cast<size_t>(from)]->Send(Tags::SEND_CHAT, w));
      sent.push_back(text);
    }
  }
  // And one over the second process's web door.
  b.Body("/rodorEZ_chat.php",
         {{"player_id", std::to_string(store->FindPlayerByEmail("Cat@example.test").value()->id)},
          {"message", "Cat over the web"},
          {"name", "Cat"},
          {"session", sessions[2]}});
  sent.push_back("Cat over the web");

  for (size_t k = 0; k < clients.size(); ++k) {
    SCOPED_TRACE(names[k]);
    ExpectEachChatMessageOnce(*clients[k], sent);
  }
  // The store holds each message once too.
  EXPECT_EQ(store->RecentChat(0, 100)->size(), sent.size());
  EXPECT_EQ(a.Stop(), 0) << a.Log();
  EXPECT_EQ(b.Stop(), 0) << b.Log();
}

// Each process keeps the block lists in memory: a block made through one
// process reaches the other through the fan-out channel, and the other then
// leaves the blocker out of the author's messages without asking the store.
TEST_F(TwoProcessTest, ABlockMadeThroughOneProcessKeepsTheAuthorFromTheBlockerOnTheOther) {
  Process a(dir_, "a", shared_args_, env_);
  Process b(dir_, "b", shared_args_, env_);
  ASSERT_TRUE(a.Ready()) << a.Log();
  ASSERT_TRUE(b.Ready()) << b.Log();
  auto store = Store();
  ASSERT_TRUE(store);
  const char* names[] = {"Ann", "Bob", "Cat"};
  std::vector<std::string> sessions;
  for (const char* n : names) {
    const std::string email = std::string(n) + "@example.test";
    ASSERT_EQ(store->Register(n, std::string("pw-") + n + "-1", email, ""), RegisterOutcome::kOk);
    // Bob signs in through the second process; the others through the first.
    sessions.push_back(
        (std::string(n) == "Bob" ? b : a).SignIn(email, std::string("pw-") + n + "-1"));
    ASSERT_FALSE(sessions.back().empty()) << n;
  }
  // Ann and Bob play on the first process, Cat on the second.
  auto ann = a.Bind("Ann@example.test", sessions[0], "device-Ann");
  auto bob = a.Bind("Bob@example.test", sessions[1], "device-Bob");
  auto cat = b.Bind("Cat@example.test", sessions[2], "device-Cat");
  auto say = [](GameClient& c, const std::string& text) {
    PayloadWriter w;
    w.WriteString(text);
    return c.Send(Tags::SEND_CHAT, w);
  };
  // The first process reads Ann's (empty) block list for her first message.
  ASSERT_TRUE(say(*ann, "before the block"));
  ExpectEachChatMessageOnce(*bob, {"before the block"});
  ExpectEachChatMessageOnce(*cat, {"before the block"});
  const int64_t first_id = store->RecentChat(0, 10).value().at(0).id;
  const std::string bob_id =
      std::to_string(store->FindPlayerByEmail("Bob@example.test").value()->id);
  // Bob blocks Ann over the second process's web door, then Cat speaks there:
  // the second process publishes both in that order, so once Bob has Cat's
  // message the first process has the block too.
  b.Body("/rodorEZ_chat.php", {{"player_id", bob_id},
                               {"message", "rodorEZblocked" + std::to_string(first_id)},
                               {"name", "Bob"},
                               {"session", sessions[1]}});
  ASSERT_TRUE(say(*cat, "after the block"));
  ExpectEachChatMessageOnce(*bob, {"after the block"});
  ExpectEachChatMessageOnce(*ann, {"before the block", "after the block"});
  ASSERT_TRUE(say(*ann, "blocked"));
  ExpectEachChatMessageOnce(*cat, {"after the block", "blocked"});
  ExpectEachChatMessageOnce(*ann, {"blocked"});
  EXPECT_FALSE(bob->WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(500)));
  EXPECT_EQ(a.Stop(), 0) << a.Log();
  EXPECT_EQ(b.Stop(), 0) << b.Log();
}

TEST_F(TwoProcessTest, BothReachingNoonTogetherDrawThePeriodOnceFromTheCommittedSeed) {
  // Players and tickets first, on a clock a minute before noon.
  auto before = Store([] { return UtcTimePoint(std::chrono::seconds(kNoon - 60)); });
  ASSERT_TRUE(before);
  std::vector<int64_t> ids;
  for (const char* n : {"Ann", "Bob", "Cat"}) {
    ASSERT_EQ(
        before->Register(n, std::string("pw-") + n + "-1", std::string(n) + "@example.test", ""),
        RegisterOutcome::kOk);
    ids.push_back(before->FindPlayerByEmail(std::string(n) + "@example.test").value()->id);
  }
  int64_t tickets = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(before->AwardAdvert(ids[0], AdvertKind::kAudio, 100, tickets).ok());
  ASSERT_TRUE(before->AwardAdvert(ids[1], AdvertKind::kVideo, 100, tickets).ok());
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(before->AwardAdvert(ids[2], AdvertKind::kVideo, 100, tickets).ok());
  auto committed = before->CurrentCommitment();
  ASSERT_TRUE(committed.ok());
  ASSERT_EQ(committed->period, kNoon);
  before.reset();

  // Both processes' clocks run from ten seconds before noon: time for both to
  // start and publish the commitment first, however loaded the machine.
  std::vector<std::string> args = shared_args_;
  args.insert(args.end(), {"--clock-start", std::to_string(kNoon - 10)});
  Process a(dir_, "a", args, env_);
  Process b(dir_, "b", args, env_);
  ASSERT_TRUE(a.Ready()) << a.Log();
  ASSERT_TRUE(b.Ready()) << b.Log();
  // Before noon both publish the one commitment.
  for (Process* p : {&a, &b}) {
    const std::string reply = p->Body("/draw_commitment.php", {});
    EXPECT_EQ(GetDataValue(reply, "period:").value_or(""), std::to_string(kNoon))
        << "a process started too late";
    EXPECT_EQ(GetDataValue(reply, "commitment:").value_or(""), committed->commitment);
  }
  auto after = Store([] { return UtcTimePoint(std::chrono::seconds(kNoon - 1)); });
  ASSERT_TRUE(after);
  pd::testing::WaitUntil([&] { return after->FindDraw(kNoon).value_or(std::nullopt).has_value(); },
                         std::chrono::seconds(10) + pd::testing::kPatience,
                         std::chrono::milliseconds(50));
  auto draw = after->FindDraw(kNoon).value_or(std::nullopt);
  ASSERT_TRUE(draw) << a.Log() << b.Log();
  // Both have ticked past noon (once a second) before they stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(a.Stop(), 0);
  ASSERT_EQ(b.Stop(), 0);
  const std::string drawn = "draw: period " + std::to_string(kNoon) + " won by";
  auto count = [&](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(drawn); at != std::string::npos; at = log.find(drawn, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(a.Log()) + count(b.Log()), 1u) << a.Log() << b.Log();
  EXPECT_EQ(after->Results(10)->size(), 1u);
  EXPECT_EQ(draw->total_tickets, 6);
  EXPECT_EQ(draw->commitment, committed->commitment);
  auto seed = FromHex32(draw->seed);
  ASSERT_TRUE(seed);
  EXPECT_EQ(Commitment(*seed), committed->commitment);
  auto exported = after->ExportDraw(kNoon).value();
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->table, (std::vector<DrawEntry>{{ids[0], 3}, {ids[1], 1}, {ids[2], 2}}));
  // The program checks the draw from the shared store.
  auto [pg, pg_password] = SplitPassword(database_.uri());
  auto verified = pd::testing::RunProgram(
      kDevserver,
      {"--data", (dir_ / "a").string(), "--store", pg, "--verify-draw", std::to_string(kNoon)},
      dir_ / "verify.log", std::chrono::seconds(30), {"PGPASSWORD=" + pg_password});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("verified"), std::string::npos) << verified.output;
  // The counters moved on to the next period once.
  EXPECT_EQ(after->GetCounters(ids[0])->tickets, 0);
}

}  // namespace
}  // namespace pd::devserver::testing
