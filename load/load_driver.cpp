#include "load/load_driver.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "devserver/doors/game_server.h"
#include "devserver/doors/tls_certs.h"
#include "devserver/doors/web.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sqlite_store.h"
#include "platform/message_client.h"
#include "platform/web_client.h"
#include "session/web_reply.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::load {

using session::GetDataValue;
using session::Split;
using session::SplitRecords;

// The load runs a whole back end of its own.
using namespace pd::devserver::doors;
using namespace pd::devserver::service;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::store;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is immune to changes of the wall clock. Send stamps and arrival times are both
// taken from one origin in one process, so subtracting them gives a latency directly.
int64_t MicrosSince(Clock::time_point origin) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

// "L<player>.<seq>.<micros>" parsed back from a broadcast chat record.
struct Stamp {
  uint32_t player = 0;
  uint32_t seq = 0;
  // Send time in microseconds since the start of the chat phase, not a time of day.
  int64_t micros = 0;
};
std::optional<Stamp> ParseStamp(const std::string& record) {
  auto fields = Split(record, '#');
  if (fields.size() != 4) return std::nullopt;
  std::string text = wire::UrlDecode(fields[2]);
  if (text.empty() || text[0] != 'L') return std::nullopt;
  auto parts = Split(std::string_view(text).substr(1), '.');
  if (parts.size() != 3) return std::nullopt;
  try {
    return Stamp{static_cast<uint32_t>(std::stoul(parts[0])),
                 static_cast<uint32_t>(std::stoul(parts[1])), std::stoll(parts[2])};
  } catch (...) {
    return std::nullopt;
  }
}

// Takes microseconds and returns milliseconds. Four values with q = 0.5 give k = 2, the third
// smallest, and a value of 1500 there returns 1.5. The index is capped at the last element, so q =
// 1 stays in range. nth_element reorders the caller's vector, so its arrival order is lost.
double Quantile(std::vector<int64_t>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

}  // namespace

namespace {

// A whole back end of its own in a fresh folder: the SQLite store, the service
// with bounds raised for many players from one address, the game server and
// the web service, stopped and removed with this object.
class LoadBackend {
 public:
  explicit LoadBackend(const LoadOptions& options)
      : dir_(std::filesystem::temp_directory_path() /
             ("prizedraw-load-" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    settings_.max_connections = options.players + 16;
    settings_.chat_burst = 20;
    settings_.chat_per_second = std::max(2.0, options.messages_per_player_per_s * 4);
    settings_.connection_chat_burst = settings_.chat_burst;
    settings_.connection_chat_per_second = settings_.chat_per_second;
    settings_.chat_feed_size = 10;
    // Every simulated player signs in from the one loopback address.
    limits_.signin_per_address.attempts = options.players * 2 + 16;
  }
  ~LoadBackend() {
    if (web_) web_->Stop();
    if (game_) game_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Result<void> Start(const LoadOptions& options) {
    StoreOptions store_options;
    store_options.file = dir_ / "load.sqlite";
    // 200 accounts; the cost itself is not what is measured.
    store_options.minimum_password_cost = true;
    PD_TRY_ASSIGN(db_, SqliteStore::Open(store_options));
    store_ = std::make_unique<SettingsStore>(settings_);
    service_ = std::make_unique<Service>(*db_, *store_, limits_);
    // Every simulated player comes from the one loopback address.
    GameServerOptions game_options{options.address, options.game_port,
                                   std::chrono::milliseconds(1000)};
    game_options.max_per_address = static_cast<size_t>(options.players) + 16;
    game_options.max_unbound_per_address = static_cast<size_t>(options.players) + 16;
    game_ = std::make_unique<GameServer>(*service_, game_options);
    PD_TRY(game_->Start());
    TlsCertOptions cert;
    cert.ip_addresses = {options.address};
    PD_TRY_ASSIGN(tls_, MakeCaAndServerCert(dir_ / "tls", cert));
    web_ = std::make_unique<WebService>(*service_);
    WebOptions web_options;
    web_options.address = options.address;
    web_options.port = 0;
    web_options.cert_file = tls_.server_cert.string();
    web_options.key_file = tls_.server_key.string();
    return web_->Start(web_options);
  }

  SqliteStore& db() { return *db_; }
  const TlsFiles& tls() const { return tls_; }
  int web_port() const { return web_->port(); }
  uint16_t game_port() const { return game_->port(); }

 private:
  std::filesystem::path dir_;
  ServiceSettings settings_;
  AbuseLimits limits_;
  std::unique_ptr<SqliteStore> db_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<GameServer> game_;
  TlsFiles tls_;
  std::unique_ptr<WebService> web_;
};

std::string Password(int i) {
  return "pw-load-" + std::to_string(i);
}

// The players' accounts, made in the store directly; their e-mail addresses.
Result<std::vector<std::string>> RegisterPlayers(SqliteStore& db, int n) {
  std::vector<std::string> emails(n);
  for (int i = 0; i < n; ++i) {
    emails[i] = "load" + std::to_string(i) + "@example.test";
    if (db.Register("Load" + std::to_string(i), Password(i), emails[i], "") !=
        RegisterOutcome::kOk) {
      return Fail("registration failed");
    }
  }
  return emails;
}

// Sign-in over HTTPS through the client's own transport, a few posts in flight
// at a time, as many clients arriving together would be; each player's session.
Result<std::vector<std::string>> SignInAll(const std::string& base, const std::string& ca_file,
                                           const std::vector<std::string>& emails) {
  const int n = static_cast<int>(emails.size());
  std::vector<std::string> sessions(n);
  auto transport = platform::MakeCurlTransport(platform::CurlTransportOptions{ca_file});
  int done = 0, started = 0;
  constexpr int kInFlight = 32;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (done < n && Clock::now() < deadline) {
    for (; started < n && started - done < kInFlight; ++started) {
      const int i = started;
      transport->Post(platform::WebRequest{base + "/rodorEZ_login_nowgg.php",
                                           {{"email", emails[i]},
                                            {"password", Password(i)},
                                            {"version", "1.0.0"},
                                            {"platform", "Android"}}},
                      [&, i](platform::WebResult r) {
                        ++done;
                        if (r.connection_error)
                          spdlog::warn("load: sign-in {} failed: {}", i, r.error);
                        sessions[i] =
                            GetDataValue(SplitRecords(r.body)[0], "session:").value_or("");
                      });
    }
    transport->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < n; ++i) {
    if (sessions[i].empty()) return Fail("sign-in " + std::to_string(i) + " failed");
  }
  return sessions;
}

using Clients = std::vector<std::unique_ptr<platform::MessageClient>>;

// Game-server set-up and SET_NAME with each session's link token; the clients,
// once every player is bound (counted in `bound`).
Result<Clients> BindAll(const std::string& address, uint16_t port,
                        const std::vector<std::string>& emails,
                        const std::vector<std::string>& sessions, int& bound_count) {
  const int n = static_cast<int>(emails.size());
  Clients clients;
  clients.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<platform::MessageClient>();
    if (!c->Connect(address, port).ok() || !c->IsConnected()) {
      return Fail("connection " + std::to_string(i) + " failed");
    }
    wire::PayloadWriter w;
    w.WriteString(emails[i])
        .WriteString("1.0.0")
        .WriteString("load-device-" + std::to_string(i))
        .WriteString(wire::LinkToken(sessions[i]));
    (void)c->Send(wire::Tags::SET_NAME, w.bytes());  // one not sent stays unbound below
    clients.push_back(std::move(c));
  }
  std::vector<bool> bound(n, false);
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (bound_count < n && Clock::now() < deadline) {
    for (int i = 0; i < n; ++i) {
      for (auto& m : clients[i]->TakeMessages()) {
        if (m.tag == wire::Tags::PLAYER_DATA && !bound[i]) {
          bound[i] = true;
          ++bound_count;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (bound_count < n) {
    return Fail("only " + std::to_string(bound_count) + " players were bound");
  }
  return clients;
}

// What the collector saw of the chat: each player's deliveries, by sender and
// sequence number.
struct Collected {
  explicit Collected(int n) : seen(n) {}
  std::vector<std::unordered_set<uint64_t>> seen;
  std::vector<int64_t> latencies;  // microseconds, send to arrival
  uint64_t duplicated = 0;
  int64_t last_arrival_us = 0;
  std::atomic<uint64_t> delivered{0};  // read by the waiting thread while the collector counts
};

// One pass over every client: the chat deliveries it took; whether there were any.
bool CollectOnce(Clients& clients, Clock::time_point origin, Collected& got) {
  bool any = false;
  for (size_t i = 0; i < clients.size(); ++i) {
    for (auto& m : clients[i]->TakeMessages()) {
      if (m.tag != wire::Tags::SEND_CHAT) continue;
      wire::PayloadReader r(m.payload);
      auto text = r.ReadString();
      auto stamp = text ? ParseStamp(*text) : std::nullopt;
      if (!stamp) continue;
      any = true;
      uint64_t key = (uint64_t{stamp->player} << 32) | stamp->seq;
      if (!got.seen[i].insert(key).second) {
        ++got.duplicated;
        continue;
      }
      got.delivered.fetch_add(1, std::memory_order_relaxed);
      got.last_arrival_us = MicrosSince(origin);
      got.latencies.push_back(got.last_arrival_us - stamp->micros);
    }
  }
  return any;
}

// Every player sends at its pace, from a random start in its first interval,
// until `duration` has passed; returns the messages sent.
uint64_t SendChat(Clients& clients, const LoadOptions& options, Clock::time_point origin) {
  const int n = static_cast<int>(clients.size());
  const double interval_us = 1e6 / options.messages_per_player_per_s;
  std::vector<double> next(n);
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) next[i] = std::uniform_real_distribution<double>(0, interval_us)(rng);
  std::vector<uint32_t> seq(n, 0);
  const int64_t end_us =
      std::chrono::duration_cast<std::chrono::microseconds>(options.duration).count();
  uint64_t sent = 0;
  for (;;) {
    int64_t now = MicrosSince(origin);
    if (now >= end_us) break;
    for (int i = 0; i < n; ++i) {
      if (now < next[i]) continue;
      next[i] += interval_us;
      wire::PayloadWriter w;
      w.WriteString("L" + std::to_string(i) + "." + std::to_string(seq[i]++) + "." +
                    std::to_string(MicrosSince(origin)));
      if (clients[i]->Send(wire::Tags::SEND_CHAT, w.bytes())) ++sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sent;
}

// Chat: one sender thread paces every player; one collector drains every
// client, through the sending and the drain after it. Fills the chat half of
// the report.
void RunChat(Clients& clients, const LoadOptions& options, LoadReport& report) {
  const int n = static_cast<int>(clients.size());
  const auto origin = Clock::now();
  Collected got(n);
  got.latencies.reserve(
      static_cast<size_t>(n * n * options.messages_per_player_per_s *
                          (static_cast<double>(options.duration.count()) / 1000.0 + 1)));
  std::atomic<bool> collecting{true};
  std::thread collector([&] {
    while (collecting.load()) {
      if (!CollectOnce(clients, origin, got))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::atomic<uint64_t> sent{0};
  std::thread sender([&] { sent.store(SendChat(clients, options, origin)); });
  sender.join();
  report.chat_seconds = std::chrono::duration<double>(Clock::now() - origin).count();
  report.sent = sent.load();
  report.expected = report.sent * static_cast<uint64_t>(n);
  auto drain_end = Clock::now() + options.drain;
  while (Clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (got.delivered.load(std::memory_order_relaxed) >= report.expected) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late duplicates would show here
  collecting.store(false);
  collector.join();
  report.delivered = got.delivered.load();
  report.duplicated = got.duplicated;
  report.lost = report.expected > report.delivered ? report.expected - report.delivered : 0;
  report.sent_per_s = static_cast<double>(report.sent) / report.chat_seconds;
  // Over the time the deliveries took, from the first send to the last arrival:
  // what arrived during the drain counts, and so does the drain's time.
  report.delivered_per_s =
      static_cast<double>(report.delivered) /
      std::max(report.chat_seconds, static_cast<double>(got.last_arrival_us) / 1e6);
  report.p50_ms = Quantile(got.latencies, 0.50);
  report.p99_ms = Quantile(got.latencies, 0.99);
  report.max_ms =
      got.latencies.empty()
          ? 0
          : static_cast<double>(*std::max_element(got.latencies.begin(), got.latencies.end())) /
                1000.0;
}

}  // namespace

LoadReport RunChatLoad(const LoadOptions& options) {
  LoadReport report;
  auto fail = [&report](const Error& e) {
    report.error = e.message;
    return report;
  };
  LoadBackend backend(options);
  if (auto started = backend.Start(options); !started) return fail(started.error());
  const std::string base = "https://" + options.address + ":" + std::to_string(backend.web_port());
  auto emails = RegisterPlayers(backend.db(), options.players);
  if (!emails.ok()) return fail(emails.error());

  auto t0 = Clock::now();
  auto sessions = SignInAll(base, backend.tls().ca_cert.string(), *emails);
  report.signin_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!sessions.ok()) return fail(sessions.error());

  t0 = Clock::now();
  auto clients =
      BindAll(options.address, backend.game_port(), *emails, *sessions, report.players_bound);
  report.connect_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!clients.ok()) return fail(clients.error());

  RunChat(*clients, options, report);
  report.ok = true;
  for (auto& c : *clients) c->Disconnect();
  return report;
}

}  // namespace pd::load
