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

#include "devserver/db.h"
#include "devserver/game_server.h"
#include "devserver/service.h"
#include "devserver/tls_certs.h"
#include "devserver/web.h"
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
using namespace pd::devserver;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MicrosSince(Clock::time_point origin) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

// "L<player>.<seq>.<micros>" parsed back from a broadcast chat record.
struct Stamp {
  uint32_t player = 0;
  uint32_t seq = 0;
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

double Quantile(std::vector<int64_t>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

}  // namespace

LoadReport RunChatLoad(const LoadOptions& options) {
  LoadReport report;
  std::error_code ec;
  auto dir =
      std::filesystem::temp_directory_path() / ("prizedraw-load-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(dir, e);
    }
  } cleanup{dir};

  DbOptions db_options;
  db_options.file = dir / "load.sqlite";
  db_options.minimum_password_cost = true;  // 200 accounts; the cost itself is not what is measured
  auto opened = Database::Open(db_options);
  if (!opened) {
    report.error = opened.error().message;
    return report;
  }
  std::unique_ptr<Database> db = std::move(opened).value();
  ServiceSettings settings;
  settings.max_connections = options.players + 16;
  settings.chat_burst = 20;
  settings.chat_per_second = std::max(2.0, options.messages_per_player_per_s * 4);
  settings.connection_chat_burst = settings.chat_burst;
  settings.connection_chat_per_second = settings.chat_per_second;
  settings.chat_feed_size = 10;
  SettingsStore store(settings);
  // Every simulated player signs in from the one loopback address.
  AbuseLimits limits;
  limits.signin_per_address.attempts = options.players * 2 + 16;
  Service service(*db, store, limits);
  // Every simulated player comes from the one loopback address.
  GameServerOptions game_options{options.address, options.game_port,
                                 std::chrono::milliseconds(1000)};
  game_options.max_per_address = static_cast<size_t>(options.players) + 16;
  game_options.max_unbound_per_address = static_cast<size_t>(options.players) + 16;
  GameServer game(service, game_options);
  if (auto started = game.Start(); !started) {
    report.error = started.error().message;
    return report;
  }
  TlsCertOptions cert;
  cert.ip_addresses = {options.address};
  auto tls = MakeCaAndServerCert(dir / "tls", cert);
  if (!tls) {
    report.error = tls.error().message;
    return report;
  }
  WebService web(service);
  WebOptions web_options;
  web_options.address = options.address;
  web_options.port = 0;
  web_options.cert_file = tls->server_cert.string();
  web_options.key_file = tls->server_key.string();
  if (auto started = web.Start(web_options); !started) {
    report.error = started.error().message;
    return report;
  }
  const std::string base = "https://" + options.address + ":" + std::to_string(web.port());

  const int n = options.players;
  std::vector<std::string> emails(n), sessions(n);
  for (int i = 0; i < n; ++i) {
    emails[i] = "load" + std::to_string(i) + "@example.test";
    if (db->Register("Load" + std::to_string(i), "pw-load-" + std::to_string(i), emails[i], "") !=
        RegisterOutcome::kOk) {
      report.error = "registration failed";
      return report;
    }
  }

  // Sign-in over HTTPS through the client's own transport.
  auto t0 = Clock::now();
  {
    auto transport =
        platform::MakeCurlTransport(platform::CurlTransportOptions{tls->ca_cert.string()});
    int done = 0, started = 0;
    // A few posts in flight at a time, as many clients arriving together would be.
    constexpr int kInFlight = 32;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (done < n && Clock::now() < deadline) {
      for (; started < n && started - done < kInFlight; ++started) {
        const int i = started;
        transport->Post(platform::WebRequest{base + "/rodorEZ_login_nowgg.php",
                                             {{"email", emails[i]},
                                              {"password", "pw-load-" + std::to_string(i)},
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
  }
  report.signin_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (int i = 0; i < n; ++i) {
    if (sessions[i].empty()) {
      report.error = "sign-in " + std::to_string(i) + " failed";
      return report;
    }
  }

  // Game-server set-up and SET_NAME with the session's link token.
  t0 = Clock::now();
  std::vector<std::unique_ptr<platform::MessageClient>> clients;
  clients.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<platform::MessageClient>();
    if (!c->Connect(options.address, game.port()).ok() || !c->IsConnected()) {
      report.error = "connection " + std::to_string(i) + " failed";
      return report;
    }
    wire::PayloadWriter w;
    w.WriteString(emails[i])
        .WriteString("1.0.0")
        .WriteString("load-device-" + std::to_string(i))
        .WriteString(wire::LinkToken(sessions[i]));
    c->Send(wire::Tags::SET_NAME, w.bytes());
    clients.push_back(std::move(c));
  }
  {
    std::vector<bool> bound(n, false);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (report.players_bound < n && Clock::now() < deadline) {
      for (int i = 0; i < n; ++i) {
        for (auto& m : clients[i]->TakeMessages()) {
          if (m.tag == wire::Tags::PLAYER_DATA && !bound[i]) {
            bound[i] = true;
            ++report.players_bound;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  report.connect_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (report.players_bound < n) {
    report.error = "only " + std::to_string(report.players_bound) + " players were bound";
    return report;
  }

  // Chat: one sender thread paces every player; one collector drains every client.
  const auto origin = Clock::now();
  std::atomic<bool> sending{true};
  std::atomic<uint64_t> sent{0};
  std::vector<std::unordered_set<uint64_t>> seen(n);
  std::vector<int64_t> latencies;
  latencies.reserve(
      static_cast<size_t>(n * n * options.messages_per_player_per_s *
                          (static_cast<double>(options.duration.count()) / 1000.0 + 1)));
  uint64_t duplicated = 0;
  int64_t last_arrival_us = 0;         // collector only; read after it is joined
  std::atomic<uint64_t> delivered{0};  // read by the waiting thread while the collector counts
  std::atomic<bool> collecting{true};
  std::thread collector([&] {
    while (collecting.load()) {
      bool any = false;
      for (int i = 0; i < n; ++i) {
        for (auto& m : clients[i]->TakeMessages()) {
          if (m.tag != wire::Tags::SEND_CHAT) continue;
          wire::PayloadReader r(m.payload);
          auto text = r.ReadString();
          auto stamp = text ? ParseStamp(*text) : std::nullopt;
          if (!stamp) continue;
          any = true;
          uint64_t key = (uint64_t{stamp->player} << 32) | stamp->seq;
          if (!seen[i].insert(key).second) {
            ++duplicated;
            continue;
          }
          delivered.fetch_add(1, std::memory_order_relaxed);
          last_arrival_us = MicrosSince(origin);
          latencies.push_back(last_arrival_us - stamp->micros);
        }
      }
      if (!any) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::thread sender([&] {
    const double interval_us = 1e6 / options.messages_per_player_per_s;
    std::vector<double> next(n);
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i)
      next[i] = std::uniform_real_distribution<double>(0, interval_us)(rng);
    std::vector<uint32_t> seq(n, 0);
    const int64_t end_us =
        std::chrono::duration_cast<std::chrono::microseconds>(options.duration).count();
    for (;;) {
      int64_t now = MicrosSince(origin);
      if (now >= end_us) break;
      for (int i = 0; i < n; ++i) {
        if (now < next[i]) continue;
        next[i] += interval_us;
        wire::PayloadWriter w;
        w.WriteString("L" + std::to_string(i) + "." + std::to_string(seq[i]++) + "." +
                      std::to_string(MicrosSince(origin)));
        if (clients[i]->Send(wire::Tags::SEND_CHAT, w.bytes())) sent.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sending.store(false);
  });
  sender.join();
  report.chat_seconds = std::chrono::duration<double>(Clock::now() - origin).count();
  report.sent = sent.load();
  report.expected = report.sent * static_cast<uint64_t>(n);
  auto drain_end = Clock::now() + options.drain;
  while (Clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (delivered.load(std::memory_order_relaxed) >= report.expected) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late duplicates would show here
  collecting.store(false);
  collector.join();
  report.delivered = delivered.load();
  report.duplicated = duplicated;
  report.lost = report.expected > report.delivered ? report.expected - report.delivered : 0;
  report.sent_per_s = static_cast<double>(report.sent) / report.chat_seconds;
  // Over the time the deliveries took, from the first send to the last arrival:
  // what arrived during the drain counts, and so does the drain's time.
  report.delivered_per_s =
      static_cast<double>(report.delivered) /
      std::max(report.chat_seconds, static_cast<double>(last_arrival_us) / 1e6);
  report.p50_ms = Quantile(latencies, 0.50);
  report.p99_ms = Quantile(latencies, 0.99);
  report.max_ms =
      latencies.empty()
          ? 0
          : static_cast<double>(*std::max_element(latencies.begin(), latencies.end())) / 1000.0;
  report.ok = true;
  for (auto& c : clients) c->Disconnect();
  web.Stop();
  game.Stop();
  return report;
}

}  // namespace pd::load
