// Chat across game-server processes through Redis: the change format, the
// address, and two back ends on one store and one Redis (each standing for a
// process) whose players each get every message once.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "backend_fixture.h"
#include "devserver/fanout/chat_fanout.h"
#include "devserver/fanout/redis_fanout.h"
#include "support/log_capture.h"
#include "support/loopback.h"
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
using session::SplitListRecord;

namespace {

using wire::PayloadWriter;
using wire::Tags;

// The span borrows the string's storage and copies nothing. The calls below pass temporaries,
// which works because a temporary lives to the end of the full expression, and the decoder has
// returned its own result by then. Don't keep the span in a variable when the string is a
// temporary.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string ReadText(const platform::IncomingMessage& m) {
  wire::PayloadReader r(m.payload);
  return r.ReadString().value_or("");
}

TEST(ChatChangeTest, EveryByteGoesAcrossAndDamagedChangesAreRefused) {
  const ChatRecord r{42, 1797933600, 7, "Ann \xE2\x80\x94 B",
                     std::string("semi;colon|pipe#hash\0zero:9,", 28)};
  auto back = DecodeChatChange(Bytes(EncodeChatChange(ChatChange{ChatChange::Kind::kPosted, r})));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->kind, ChatChange::Kind::kPosted);
  EXPECT_EQ(back->record.id, 42);
  EXPECT_EQ(back->record.created_at, 1797933600);
  EXPECT_EQ(back->record.player_id, 7);
  EXPECT_EQ(back->record.name, r.name);
  EXPECT_EQ(back->record.text, r.text);
  ChatChange deletion{ChatChange::Kind::kDeleted, {}};
  deletion.record.id = 9;
  auto del = DecodeChatChange(Bytes(EncodeChatChange(deletion)));
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del->kind, ChatChange::Kind::kDeleted);
  EXPECT_EQ(del->record.id, 9);
  ChatChange gone{ChatChange::Kind::kAccountDeleted, {}};
  gone.record.player_id = 12;
  auto account = DecodeChatChange(Bytes(EncodeChatChange(gone)));
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->kind, ChatChange::Kind::kAccountDeleted);
  EXPECT_EQ(account->record.player_id, 12);
  ChatChange block{ChatChange::Kind::kBlocked, {}};
  block.record.player_id = 3;
  block.record.id = 8;
  auto blocked = DecodeChatChange(Bytes(EncodeChatChange(block)));
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(blocked->kind, ChatChange::Kind::kBlocked);
  EXPECT_EQ(blocked->record.player_id, 3);
  EXPECT_EQ(blocked->record.id, 8);
  ChatChange unblock{ChatChange::Kind::kUnblocked, {}};
  unblock.record.player_id = 3;
  unblock.record.id = 8;
  auto unblocked = DecodeChatChange(Bytes(EncodeChatChange(unblock)));
  ASSERT_TRUE(unblocked.ok());
  EXPECT_EQ(unblocked->kind, ChatChange::Kind::kUnblocked);
  EXPECT_EQ(unblocked->record.player_id, 3);
  EXPECT_EQ(unblocked->record.id, 8);

  const std::string good = EncodeChatChange(ChatChange{ChatChange::Kind::kPosted, r});
  const std::pair<const char*, std::string> bad[] = {
      {"empty", ""},
      {"no netstring", "hello"},
      {"a length past the end", "8:posted 1,999:x,"},
      {"no comma", "8:posted 1;"},
      {"another kind", "9:posted 99,1:1,"},
      {"a field short", "8:posted 1,2:42,10:1797933600,1:7,3:Ann,"},
      {"an id that is no number", "9:deleted 1,2:x9,"},
      {"a block without its author", "9:blocked 1,1:3,"},
      {"a field too many", good + "1:x,"},
      {"cut off", good.substr(0, good.size() - 3)},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeChatChange(Bytes(bytes)).ok());
  }
}

TEST(RedisAddressTest, UrisGiveHostPortAndPasswordAndTheLogLineHidesThePassword) {
  // With ok false the remaining columns are placeholders: the loop moves on before it compares
  // them.
  struct Case {
    const char* uri;
    bool ok;
    const char* host;
    int port;
    const char* user;
    const char* password;
  };
  // The accepted rows fix the defaults and the splitting: a missing port becomes 6379, a trailing
  // "/0" is allowed, and in ":p@ss@h:1" the last "@" separates the password "p@ss" from the host
  // "h". The refused rows cover another scheme, an empty host, and ports that are zero, above
  // 65535 or not a number.
  const Case cases[] = {
      {"redis://127.0.0.1:6390", true, "127.0.0.1", 6390, "", ""},
      {"redis://localhost", true, "localhost", 6379, "", ""},
      {"redis://:s3cret@127.0.0.2:7000/0", true, "127.0.0.2", 7000, "", "s3cret"},
      {"redis://app:pw@10.1.2.3:6379", true, "10.1.2.3", 6379, "app", "pw"},
      {"redis://:p@ss@h:1", true, "h", 1, "", "p@ss"},
      {"http://127.0.0.1:6379", false, "", 0, "", ""},
      {"redis://", false, "", 0, "", ""},
      {"redis://h:0", false, "", 0, "", ""},
      {"redis://h:70000", false, "", 0, "", ""},
      {"redis://h:port", false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto a = ParseRedisUri(c.uri);
    // This has to be an ASSERT: the lines below read the parsed address, which is there only when
    // parsing succeeded.
    ASSERT_EQ(a.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->user, c.user);
    EXPECT_EQ(a->password, c.password);
    // Searching for an empty string finds it at position 0, so without this condition the check
    // would fail for the rows that have no password.
    if (*c.password) {
      EXPECT_EQ(a->Describe().find(c.password), std::string::npos);
    }
  }
}

class FanoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = pd::testing::RunningTestServices();
    ASSERT_TRUE(services.ok()) << services.error().message;
    redis_ = services->redis;
    channel_ = pd::testing::UniqueName("prizedraw_test_chat");
    dir_ = pd::testing::MakeTempDir("fanout");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BackendOptions Options() const {
    BackendOptions o;
    o.fanout_redis = redis_;
    o.fanout_channel = channel_;
    return o;
  }
  std::unique_ptr<GameClient> Bound(Backend& b, const Backend::Player& p) {
    auto c = std::make_unique<GameClient>();
    EXPECT_TRUE(c->Connect(b));
    EXPECT_TRUE(c->SetName(p.email, p.session, "1.0.0", "device-" + p.name));
    EXPECT_TRUE(c->WaitFor(Tags::PLAYER_DATA)) << p.name;
    return c;
  }

  std::string redis_;
  std::string channel_;
  std::filesystem::path dir_;
};

// Two processes' worth of back end on one Redis: every message, from either side
// and over either door, reaches each bound player exactly once. (Each has a store
// of its own here; the players are told apart by name.)
TEST_F(FanoutTest, TwoGameServersDeliverEachOthersPlayersMessagesOnce) {
  Backend one(Options());
  Backend two(Options());
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_NE(one.game_port(), two.game_port()) << "two game servers";
  auto ann = one.NewPlayer("Ann");
  auto bob = one.NewPlayer("Bob");
  auto cat = two.NewPlayer("Cat");
  auto mod = two.NewPlayer("Mod", /*admin=*/true);
  std::vector<std::unique_ptr<GameClient>> clients;
  clients.push_back(Bound(one, ann));
  clients.push_back(Bound(one, bob));
  clients.push_back(Bound(two, cat));
  clients.push_back(Bound(two, mod));

  constexpr int kEach = 4;
  std::vector<std::string> sent;
  for (int i = 0; i < kEach; ++i) {
    for (size_t from : {size_t{0}, size_t{2}}) {
      std::string text = "m" + std::to_string(i) + " from " + std::to_string(from);
      PayloadWriter w;
      w.WriteString(text);
      ASSERT_TRUE(clients[from]->Send(Tags::SEND_CHAT, w));
      sent.push_back(text);
    }
  }
  // And one over the web door of the second process.
  EXPECT_NE(two.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(cat.id)},
                                           {"message", "over the web"},
                                           {"name", "Cat"},
                                           {"session", cat.session}}),
            "");
  sent.push_back("over the web");

  for (size_t k = 0; k < clients.size(); ++k) {
    SCOPED_TRACE("recipient " + std::to_string(k));
    ExpectEachChatMessageOnce(*clients[k], sent);
  }

  // A moderator's delete on one process reaches the players of both.
  auto feed = two.service().ChatRecords(mod.id);
  ASSERT_TRUE(feed.ok());
  ASSERT_FALSE(feed->empty());
  const std::string id = SplitListRecord(feed->front())[3];
  PayloadWriter del;
  del.WriteString("rodorEZdelete" + id);
  ASSERT_TRUE(clients[3]->Send(Tags::SEND_CHAT, del));
  for (auto& c : clients) {
    auto m = c->WaitFor(Tags::REPORT_CHAT);
    ASSERT_TRUE(m);
    EXPECT_EQ(ReadText(*m), id);
    EXPECT_FALSE(c->WaitFor(Tags::REPORT_CHAT, std::chrono::milliseconds(100)));
  }
  ASSERT_NE(one.fanout(), nullptr);
  EXPECT_EQ(one.fanout()->stats().delivered_locally, 0u);
  EXPECT_EQ(one.fanout()->stats().received, sent.size() + 1);
  EXPECT_EQ(two.fanout()->stats().received, sent.size() + 1);
}

TEST_F(FanoutTest, AStartThatCannotSubscribeFailsWithTheReason) {
  auto good = ParseRedisUri(redis_);
  ASSERT_TRUE(good.ok());
  struct Case {
    const char* name;
    RedisAddress address;
    const char* says;
  };
  RedisAddress wrong_password = *good;
  wrong_password.password = "not-the-password";
  pd::testing::RefusingPort closed;  // nothing listens there
  RedisAddress nobody = *good;
  nobody.host = closed.address();
  nobody.port = closed.port();
  const Case cases[] = {
      {"wrong password", wrong_password, "refused the password"},
      {"nothing listening", nobody, "cannot reach"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedisFanoutOptions o;
    o.address = c.address;
    o.channel = channel_;
    // Both answers come at once; the bound only keeps a loaded machine from
    // turning either into a time-out.
    o.timeout = pd::testing::kPatience;
    RedisFanout f(o, FanoutDelivery{});
    auto started = f.Start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find(c.says), std::string::npos) << started.error().message;
    EXPECT_EQ(started.error().message.find("not-the-password"), std::string::npos);
  }
}

// A publisher on the channel that is not a back end (or an older one): its
// messages are dropped with a log line, and real changes still come through.
TEST_F(FanoutTest, ForeignMessagesOnTheChannelAreDroppedAndLogged) {
  auto address = ParseRedisUri(redis_);
  ASSERT_TRUE(address.ok());
  std::mutex mutex;
  std::vector<int64_t> delivered;
  RedisFanoutOptions o;
  o.address = address.value();
  o.channel = channel_;
  RedisFanout f(o, FanoutDelivery{[&](const ChatRecord& r) {
                                    std::lock_guard lock(mutex);
                                    delivered.push_back(r.id);
                                  },
                                  {},
                                  {},
                                  {},
                                  {},
                                  {}});
  pd::testing::LogCapture log;
  ASSERT_TRUE(f.Start().ok());
  redisContext* raw = redisConnect(o.address.host.c_str(), o.address.port);
  ASSERT_TRUE(raw && !raw->err);
  freeReplyObject(redisCommand(raw, "AUTH %s", o.address.password.c_str()));
  for (const char* junk : {"hello", "8:posted 1,", "999999999:x"}) {
    freeReplyObject(redisCommand(raw, "PUBLISH %s %s", channel_.c_str(), junk));
  }
  redisFree(raw);
  f.Posted(ChatRecord{5, 0, 1, "Ann", "real"});
  pd::testing::WaitUntil([&] { return f.stats().received + f.stats().refused >= 4; });
  EXPECT_EQ(f.stats().refused, 3u);
  EXPECT_EQ(f.stats().received, 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered, std::vector<int64_t>{5});
  }
  EXPECT_GT(log.Count("no chat change"), 0u);
}

// A Redis of this test's own, so that it can be stopped and started again: on
// an address of its own, where nothing else takes its port while it is down.
class OwnRedis {
 public:
  OwnRedis()
      : address_(pd::testing::PrivateLoopbackAddress()), port_(pd::testing::FreePort(address_)) {}
  ~OwnRedis() { Stop(); }
  bool Start() {
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"redis-server", "--bind",     address_, "--port",
                                     port,           "--save",     "",       "--appendonly",
                                     "no",           "--loglevel", "warning"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0)
      return false;
    // Up once it answers; given up on when it ends instead.
    bool ended = false;
    pd::testing::WaitUntil(
        [&] {
          ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
          return ended || Answers();
        },
        pd::testing::kPatience, std::chrono::milliseconds(10));
    if (ended) pid_ = -1;
    return !ended && Answers();
  }
  bool Answers() const {
    redisContext* c = redisConnect(address_.c_str(), port_);
    bool up = c && !c->err;
    if (c) redisFree(c);
    return up;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& address() const { return address_; }
  int port() const { return port_; }

 private:
  std::string address_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Redis stops and comes back: a change published while it is down still reaches
// this process's players (only they can be reached), the subscription comes
// back by itself, and each change arrives once, in order. Which way each one
// came (through Redis or straight to this process's players) is the fan-out's
// business: a loaded machine may see a publish time out and take the local way.
TEST(FanoutFaultTest, ARedisThatStopsAndComesBackLosesNoLocalDeliveryAndNoDuplicate) {
  OwnRedis redis;
  ASSERT_TRUE(redis.Start()) << "redis-server did not start on " << redis.address() << ":"
                             << redis.port();
  std::mutex mutex;
  std::vector<int64_t> delivered;
  std::atomic<int> gaps{0};
  RedisFanoutOptions o;
  o.address.host = redis.address();
  o.address.port = redis.port();
  o.channel = "prizedraw:chat";
  o.timeout = std::chrono::milliseconds(500);
  o.max_backoff = std::chrono::milliseconds(100);
  RedisFanout f(o, FanoutDelivery{[&](const ChatRecord& r) {
                                    std::lock_guard lock(mutex);
                                    delivered.push_back(r.id);
                                  },
                                  {},
                                  {},
                                  {},
                                  [&] { gaps.fetch_add(1); },
                                  {}});
  ASSERT_TRUE(f.Start().ok());
  auto count = [&] {
    std::lock_guard lock(mutex);
    return delivered.size();
  };
  auto until = [&](auto done) {
    return pd::testing::WaitUntil(done, pd::testing::kPatience, std::chrono::milliseconds(5));
  };
  pd::testing::LogCapture log;
  f.Posted(ChatRecord{1, 0, 1, "Ann", "before"});
  ASSERT_TRUE(until([&] { return count() == 1; }));

  redis.Stop();
  f.Posted(ChatRecord{2, 0, 1, "Ann", "while down"});
  ASSERT_TRUE(until([&] { return count() == 2; }));  // delivered here

  ASSERT_TRUE(redis.Start());
  ASSERT_TRUE(until([&] { return f.stats().resubscribed >= 1; })) << log.text();
  f.Posted(ChatRecord{3, 0, 1, "Ann", "after"});
  ASSERT_TRUE(until([&] { return count() == 3; }));
  // Down and back again with nothing published meanwhile: the publishing link
  // has gone stale, and the next change still goes through Redis on a fresh one.
  redis.Stop();
  ASSERT_TRUE(redis.Start());
  ASSERT_TRUE(until([&] { return f.stats().resubscribed >= 2; })) << log.text();
  // Each time the subscription came back, what this process keeps of the
  // changes was told that it may have missed some.
  EXPECT_EQ(gaps.load(), 2);
  f.Posted(ChatRecord{4, 0, 1, "Ann", "after again"});
  ASSERT_TRUE(until([&] { return count() == 4; }));
  // A while longer: a second copy of any of them would come meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_GT(log.Count("subscription at"), 0u);
  EXPECT_GT(log.Count("reach only this process's players"), 0u);
}

}  // namespace
}  // namespace pd::devserver::testing
