// A whole reference back end for one test, on loopback: a fresh data folder, the
// SQLite store on a clock the test moves, the web service on a free port and the
// game server on the first free address of 127.0.0.51-85 (its port is fixed).
// The client side is the client's own: the libcurl transport trusting the test's
// CA, and the message client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/doors/game_server.h"
#include "devserver/doors/tls_certs.h"
#include "devserver/doors/web.h"
#include "devserver/fanout/redis_fanout.h"
#include "devserver/postgresql/pg_store.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sql.h"
#include "devserver/sqlite/sqlite_store.h"
#include "platform/message_client.h"
#include "platform/web_client.h"
#include "session/web_reply.h"
#include "store_fixture.h"
#include "support/harness.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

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

// 2026-12-22 10:00:00 UTC: two hours before the period ends.
inline UtcTimePoint TestStart() {
  return UtcTimePoint(std::chrono::seconds(1797933600));
}

struct BackendOptions {
  bool game_server = true;
  // The game server's address; empty: the first free one of 127.0.0.51-85. A test
  // that stops and restarts its game server names one of its own, so that no
  // other test takes it meanwhile.
  std::string game_address;
  ServiceSettings settings;
  std::chrono::milliseconds idle_check{200};
  // Applied after the fixture has filled in the address, port and certificate.
  std::function<void(WebOptions&)> tune_web;
  std::function<void(GameServerOptions&)> tune_game;
  // Every test player comes from one loopback address, many in a second: the
  // throttles are out of the way unless a test sets them.
  AbuseLimits abuse = Relaxed();
  // Two back ends on one store file stand for two processes on one store; they
  // need one key for the draw's seeds, as the processes do.
  std::filesystem::path store_file;
  std::optional<SeedKey> seed_key;
  // The store on PostgreSQL instead: a fresh database of the test cluster, or
  // this one (several back ends on one database).
  bool postgres = false;
  std::string postgres_uri;
  // Chat fan-out through Redis (a redis:// address and the channel), as
  // --fanout gives it; empty: this back end only.
  std::string fanout_redis;
  std::string fanout_channel;
  // The browser's game link (a WebSocket at /link of the web service, which then
  // runs on the game link's loops), with the other origins it takes, and the
  // built site served at / (empty: none).
  bool browser_link = false;
  std::vector<std::string> link_origins;
  std::filesystem::path site;
  static AbuseLimits Relaxed() {
    AbuseLimits a;
    a.signin_per_email.attempts = a.signin_per_address.attempts =
        a.signin_per_address_email.attempts = a.register_per_address.attempts = 100000;
    return a;
  }
};

// Back-end tests that run on each store: TEST_P with the parameter saying
// PostgreSQL (true) or SQLite (false).
//   INSTANTIATE_TEST_SUITE_P(Stores, MyTest, ::testing::Bool(), StoreKindName);
inline std::string StoreKindName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "PostgreSQL" : "SQLite";
}

class Backend {
 public:
  explicit Backend(BackendOptions options = {}) : settings_(options.settings) {
    dir_ = pd::testing::MakeTempDir("devserver-test");
    now_s_.store(
        std::chrono::duration_cast<std::chrono::seconds>(TestStart().time_since_epoch()).count());
    StoreOptions db;
    db.file = options.store_file.empty() ? dir_ / "test.sqlite" : options.store_file;
    db.clock = [this] { return UtcTimePoint(std::chrono::seconds(now_s_.load())); };
    db.minimum_password_cost = true;
    if (options.seed_key) db.seed_key = *options.seed_key;
    if (options.postgres || !options.postgres_uri.empty()) {
      std::string uri = options.postgres_uri;
      if (uri.empty()) {
        scratch_ = std::make_unique<ScratchPostgres>();
        if (!scratch_->ok()) return;
        uri = scratch_->uri();
      }
      pg_uri_ = uri;
      auto opened = PgStore::Open(PgOptions{uri, 8, db});
      if (!opened.ok()) {
        ADD_FAILURE() << opened.error().message;
        return;
      }
      db_ = std::move(opened).value();
    } else {
      auto opened = SqliteStore::Open(db);
      if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return;
      }
      db_ = std::move(opened).value();
    }
    service_ = std::make_unique<Service>(*db_, settings_, options.abuse);
    // The advert network this back end plays, under a key of the test's own.
    auto network = adnet::AdvertNetworkKey::Random();
    if (!network.ok()) {
      ADD_FAILURE() << network.error().message;
      return;
    }
    advert_network_.emplace(std::move(network).value());
    service_->set_advert_network(&*advert_network_);
    if (!options.fanout_redis.empty()) {
      auto address = ParseRedisUri(options.fanout_redis);
      if (!address.ok()) {
        ADD_FAILURE() << address.error().message;
        return;
      }
      RedisFanoutOptions f;
      f.address = address.value();
      f.channel = options.fanout_channel;
      Service* service = service_.get();
      fanout_ = std::make_unique<RedisFanout>(f, service->Delivery());
      if (auto started = fanout_->Start(); !started) {
        ADD_FAILURE() << started.error().message;
        fanout_.reset();
        return;
      }
      service_->set_chat_fanout(fanout_.get());
    }
    if (options.game_server) {
      for (int n = 51; n <= 85 && !game_; ++n) {
        address_ =
            options.game_address.empty() ? "127.0.0." + std::to_string(n) : options.game_address;
        GameServerOptions game{address_, 7781, options.idle_check};
        // Test servers share the machine with parallel tests: a few loops each.
        game.threads = 2;
        if (options.tune_game) options.tune_game(game);
        game_options_ = game;
        auto g = std::make_unique<GameServer>(*service_, game);
        if (g->Start()) game_ = std::move(g);
      }
      if (!game_) return;
    } else {
      address_ = options.game_address.empty() ? "127.0.0.50" : options.game_address;
    }
    TlsCertOptions cert;
    cert.ip_addresses = {address_};
    auto tls = MakeCaAndServerCert(dir_ / "tls", cert);
    if (!tls) {
      ADD_FAILURE() << tls.error().message;
      return;
    }
    ca_file_ = tls->ca_cert;
    web_ = std::make_unique<WebService>(*service_);
    WebOptions w;
    w.address = address_;
    w.port = 0;
    w.cert_file = tls->server_cert.string();
    w.key_file = tls->server_key.string();
    w.io_threads = 2;
    w.workers = 4;
    if (!options.site.empty()) {
      auto site = StaticSite::Load(options.site);
      if (!site) {
        ADD_FAILURE() << site.error().message;
        return;
      }
      web_->ServeSite(std::move(site).value());
    }
    if (options.browser_link && game_) {
      web_->AcceptLinks(game_->link(), options.link_origins);
      w.loops = &game_->link().loops();
    }
    if (options.tune_web) options.tune_web(w);
    if (auto started = web_->Start(w); !started) {
      ADD_FAILURE() << started.error().message;
      web_.reset();
      return;
    }
    web_options_ = w;
    web_options_.port = web_->port();  // a restart comes back on the same address
    transport_ = platform::MakeCurlTransport(platform::CurlTransportOptions{ca_file_.string()});
  }

  ~Backend() {
    transport_.reset();
    if (web_) web_->Stop();
    // Before the game server: the fan-out's thread delivers to it.
    if (fanout_) fanout_->Stop();
    if (game_) game_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return web_ != nullptr && transport_ != nullptr; }
  Store& db() { return *db_; }
  const adnet::AdvertNetworkKey& advert_network() const { return *advert_network_; }
  Service& service() { return *service_; }
  SettingsStore& settings() { return settings_; }
  GameServer& game() { return *game_; }
  RedisFanout* fanout() { return fanout_.get(); }
  WebService& web() { return *web_; }
  const std::string& address() const { return address_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::string base_url() const {
    return "https://" + address_ + ":" + std::to_string(web_->port());
  }

  // The game server stops as a crash would: its connections close and nothing
  // more is read. StartGame brings a new one up on the same address.
  void StopGame() {
    if (game_) game_->Stop();
    game_.reset();
  }
  bool StartGame() {
    auto g = std::make_unique<GameServer>(*service_, game_options_);
    if (!g->Start()) return false;
    game_ = std::move(g);
    return true;
  }
  // The web service stops answering (connections are refused) and comes back on
  // the same port.
  void StopWeb() { web_->Stop(); }
  bool StartWeb() {
    web_ = std::make_unique<WebService>(*service_);
    auto started = web_->Start(web_options_);
    if (!started) ADD_FAILURE() << started.error().message;
    return started.ok();
  }

  // Drops `table` through a second connection to the store's file, as a damaged
  // or half-migrated file would leave it: every later statement on it fails.
  void DropTable(const std::string& table) {
    if (!pg_uri_.empty()) {
      try {
        pqxx::connection c(pg_uri_);
        pqxx::nontransaction tx(c);
        tx.exec("DROP TABLE " + table + " CASCADE");
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
      return;
    }
    Connection other;
    auto opened = other.Open((dir_ / "test.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    auto dropped = other.ExecFixed(("DROP TABLE " + table).c_str());
    ASSERT_TRUE(dropped) << dropped.error().message;
  }

  // Ends every connection of the store's PostgreSQL database from the server's
  // side, as a restart of the server ends them; the number ended.
  int CutStoreConnections() {
    EXPECT_FALSE(pg_uri_.empty()) << "the store is not on PostgreSQL";
    try {
      pqxx::connection c(pg_uri_);
      pqxx::nontransaction tx(c);
      pqxx::result r = tx.exec(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
          "current_database() AND pid <> pg_backend_pid()");
      return static_cast<int>(r.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return 0;
    }
  }

  // The rows of `table` whose `column` holds `id`, read through a second
  // connection to the store's file (-1 and a test failure when it cannot be read).
  int64_t CountRows(const std::string& table, const std::string& column, int64_t id) {
    if (!pg_uri_.empty()) {
      try {
        pqxx::connection c(pg_uri_);
        pqxx::nontransaction tx(c);
        return tx
            .exec_params("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = $1", id)[0][0]
            .as<int64_t>();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return -1;
      }
    }
    Connection other;
    auto opened = other.Open((dir_ / "test.sqlite").string());
    if (!opened) {
      ADD_FAILURE() << opened.error().message;
      return -1;
    }
    Statement st(other.handle(),
                 ("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?").c_str());
    st.Bind(1, id);
    auto row = st.Step();
    if (!row.ok() || !row.value()) {
      ADD_FAILURE() << "cannot count the rows of " << table;
      return -1;
    }
    return st.Int(0);
  }

  void SetNow(UtcTimePoint t) {
    now_s_.store(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  }
  void AdvanceSeconds(int64_t s) { now_s_.fetch_add(s); }

  // Posts through the client's libcurl transport and pumps until the outcome.
  platform::WebResult Post(const std::string& path, const wire::Form& form) {
    std::optional<platform::WebResult> out;
    transport_->Post(platform::WebRequest{base_url() + path, form},
                     [&](platform::WebResult r) { out = std::move(r); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      transport_->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!out) {
      ADD_FAILURE() << "no outcome for " << path;
      return platform::WebResult{true, 0, "", "timed out in the test"};
    }
    return *out;
  }
  std::string Body(const std::string& path, const wire::Form& form) {
    platform::WebResult r = Post(path, form);
    EXPECT_FALSE(r.connection_error) << path << ": " << r.error;
    EXPECT_EQ(r.status, 200) << path;
    return r.body;
  }

  // Registers over the web service; true on the success sentence.
  bool Register(const std::string& name, const std::string& password, const std::string& email,
                const std::string& code = "") {
    return Body("/rodorEZ_register.php",
                {{"username", name}, {"password", password}, {"email", email}, {"code", code}}) ==
           "Registration Successful, you can now login.";
  }
  // Signs in over the web service; the first record of the reply.
  std::string SignIn(const std::string& email, const std::string& password,
                     const std::string& version = "1.0.0") {
    std::string body = Body(
        "/rodorEZ_login_nowgg.php",
        {{"email", email}, {"password", password}, {"version", version}, {"platform", "Android"}});
    return session::SplitRecords(body)[0];
  }

  struct Player {
    int64_t id = 0;
    std::string email;
    std::string name;
    std::string session;
  };
  // Registers and signs in a player; the session of a successful sign-in.
  Player NewPlayer(const std::string& name, bool admin = false) {
    Player p;
    p.name = name;
    for (char c : name)
      if (c != ' ') p.email += c;
    p.email += "@example.test";
    EXPECT_EQ(db_->Register(name, "pw-" + name, p.email, "", admin), RegisterOutcome::kOk);
    std::string record = SignIn(p.email, "pw-" + name);
    p.session = session::GetDataValue(record, "session:").value_or("");
    p.id = session::ParseInt32(session::GetDataValue(record, "id:").value_or("0")).value_or(0);
    EXPECT_FALSE(p.session.empty()) << record;
    return p;
  }

 private:
  std::filesystem::path dir_;
  std::atomic<int64_t> now_s_{0};
  std::unique_ptr<ScratchPostgres> scratch_;  // dropped after the store closes
  std::string pg_uri_;                        // empty: the store is SQLite
  std::unique_ptr<Store> db_;
  SettingsStore settings_;
  std::optional<adnet::AdvertNetworkKey> advert_network_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<RedisFanout> fanout_;
  std::unique_ptr<GameServer> game_;
  std::unique_ptr<WebService> web_;
  WebOptions web_options_;
  GameServerOptions game_options_;
  std::filesystem::path ca_file_;
  std::string address_;
  std::unique_ptr<platform::WebTransport> transport_;
};

// The client's message client, with waits for what the server sends.
class GameClient {
 public:
  bool Connect(const std::string& address) {
    platform::MessageClientLimits limits;
    limits.id_assign_timeout_s = 5;
    client_.set_limits(limits);
    return client_.Connect(address, 7781).ok() && client_.IsConnected();
  }
  bool Send(uint16_t tag, const wire::PayloadWriter& w = {}) {
    return client_.Send(tag, w.bytes()).ok();
  }
  // The next message with `tag` (others are kept), or nullopt after `wait`.
  std::optional<platform::IncomingMessage> WaitFor(
      uint16_t tag, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      for (auto& m : client_.TakeMessages()) inbox_.push_back(std::move(m));
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (it->tag == tag) {
          platform::IncomingMessage m = std::move(*it);
          inbox_.erase(it);
          return m;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Sends SET_NAME with the link token of `session` as its fourth string, as the
  // client does.
  bool SetName(const std::string& email, const std::string& session,
               const std::string& version = "1.0.0",
               const std::string& device = "0123456789abcdef0123456789abcdef") {
    return SetNameWithToken(email, wire::LinkToken(session), version, device);
  }
  // The same with `token` as it stands (a session where a link token belongs).
  bool SetNameWithToken(const std::string& email, const std::string& token,
                        const std::string& version = "1.0.0",
                        const std::string& device = "0123456789abcdef0123456789abcdef") {
    wire::PayloadWriter w;
    w.WriteString(email).WriteString(version).WriteString(device).WriteString(token);
    return Send(wire::Tags::SET_NAME, w);
  }
  platform::MessageClient& raw() { return client_; }

 private:
  platform::MessageClient client_;
  std::vector<platform::IncomingMessage> inbox_;
};

// Takes as many chat messages from `c` as `sent` holds and checks that each text
// of `sent` came exactly once, and then that nothing more comes (no second copy
// by another path).
inline void ExpectEachChatMessageOnce(GameClient& c, const std::vector<std::string>& sent) {
  std::map<std::string, int> got;
  for (size_t n = 0; n < sent.size(); ++n) {
    auto m = c.WaitFor(wire::Tags::SEND_CHAT);
    ASSERT_TRUE(m) << "after " << n << " of " << sent.size();
    wire::PayloadReader r(m->payload);
    auto fields = session::SplitListRecord(r.ReadString().value_or(""));
    ASSERT_EQ(fields.size(), 4u);
    ++got[wire::UrlDecode(fields[2])];
  }
  EXPECT_FALSE(c.WaitFor(wire::Tags::SEND_CHAT, std::chrono::milliseconds(300)));
  for (const auto& text : sent) EXPECT_EQ(got[text], 1) << text;
}

}  // namespace pd::devserver::testing
