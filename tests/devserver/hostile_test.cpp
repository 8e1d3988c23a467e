// Hostile clients against the reference back end on loopback, each attack really
// run and bounded in time: a slow trickle of request heads, endless header
// lines, a flood of game connections with one account or none, players that
// stop reading, stray datagrams, and more requests than the workers can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "devserver/doors/http_server.h"
#include "hostile_clients.h"
#include "support/program_run.h"
#include "support/test_services.h"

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
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using wire::Tags;

int Port(const Backend& b) {
  const std::string url = b.base_url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

ssl::context ClientTls(const Backend& b) {
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(b.ca_file().string());
  tls.set_verify_mode(ssl::verify_peer);
  return tls;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty()
             ? 0
             : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

constexpr const char* kHead = "POST /rodorEZ_leaderboard.php HTTP/1.1\r\nHost: prizedraw.test\r\n";

TEST(HostileWebTest, SlowHeadsAreCutOffAtTheDeadlineWhileRealRequestsKeepTheirPace) {
  BackendOptions o;
  o.game_server = false;
  o.tune_web = [](WebOptions& w) { w.request_timeout = milliseconds(2000); };
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  asio::io_context io;
  ssl::context tls = ClientTls(backend);
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<RawTls>> slow;
  std::vector<Clock::time_point> opened;  // each one's deadline runs from here
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawTls>(io, tls));
    ASSERT_TRUE(slow.back()->Connect(backend.address(), Port(backend))) << i;
    opened.push_back(Clock::now());
    ASSERT_TRUE(slow.back()->Write(kHead));
  }
  // Each connection gets a byte of a header line every 100 ms: each read is
  // prompt, only the request as a whole is late.
  const auto start = Clock::now();
  std::vector<Clock::duration> cut(kSlow, Clock::duration::zero());
  std::thread trickle([&] {
    int open = kSlow;
    while (open > 0 && Clock::now() - start < std::chrono::seconds(8)) {
      for (int i = 0; i < kSlow; ++i) {
        if (cut[i] != Clock::duration::zero()) continue;
        if (!slow[i]->Write("X")) {
          cut[i] = Clock::now() - opened[i];
          --open;
        }
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  std::vector<double> ms;
  while (Clock::now() - start < milliseconds(2500)) {
    const auto t0 = Clock::now();
    EXPECT_EQ(backend.Body("/rodorEZ_leaderboard.php", {}), ";");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(milliseconds(20));
  }
  trickle.join();
  ASSERT_GE(ms.size(), 20u);
  EXPECT_LT(Percentile(ms, 0.99), 100.0) << "slowest of " << ms.size() << " requests";
  for (int i = 0; i < kSlow; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(cut[i], Clock::duration::zero()) << "still open after 8 s";
    EXPECT_GE(cut[i], milliseconds(1500));
    EXPECT_LE(cut[i], milliseconds(6000));
  }
}

// Polls `done` until it holds, for a generous patience (a bound on a wait, never a
// measure of speed).
template <typename F>
bool Eventually(F done) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Idle TCP connections from `source` to the web service, as many as `count`.
std::vector<int> OpenIdle(const std::string& source, const Backend& b, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = RawLink::Address(source, 0);
    sockaddr_in to = RawLink::Address(b.address(), static_cast<uint16_t>(Port(b)));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "cannot connect from " << source;
      if (fd >= 0) ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

// Many idle connections from one address once failed nearly every request of
// everyone else: one address now holds no more than its own bound (an idle one
// of its own makes room for its next), and at the bound in all the connections
// idle longest make room for newcomers, so that other clients are answered.
TEST(HostileWebTest, OneAddressHoldsItsOwnBoundAndIdleConnectionsMakeRoomForOthers) {
  BackendOptions o;
  o.game_server = false;
  o.tune_web = [](WebOptions& w) {
    w.max_connections = 64;
    w.max_connections_per_address = 16;
    w.idle_shed_after = milliseconds(0);  // every waiting connection counts as idle
  };
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  auto accepted = [&](uint64_t n) {
    return Eventually([&] { return backend.web().stats().connections >= n; });
  };
  std::vector<int> idle = OpenIdle("127.0.0.9", backend, 200);
  ASSERT_TRUE(accepted(200));
  ASSERT_TRUE(Eventually([&] { return backend.web().connection_count("127.0.0.9") <= 16; }));
  for (int i = 0; i < 42; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(backend.Body("/rodorEZ_leaderboard.php", {}), ";");
  }
  // Six more addresses of sixteen each: within their own bounds, past the one in all.
  const uint64_t before = backend.web().stats().connections;
  for (int a = 1; a <= 6; ++a) {
    auto more = OpenIdle("127.0.1." + std::to_string(a), backend, 16);
    idle.insert(idle.end(), more.begin(), more.end());
  }
  ASSERT_TRUE(accepted(before + 96));
  for (int i = 0; i < 42; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(backend.Body("/rodorEZ_leaderboard.php", {}), ";");
  }
  EXPECT_TRUE(Eventually([&] { return backend.web().connection_count() <= 64; }));
  EXPECT_GT(backend.web().stats().shed, 0u);
  for (int fd : idle) ::close(fd);
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A slowloris run left the web service at its peak for good: the buffers freed
// in every thread stayed with the allocator. The program now hands them back.
TEST(HostileWebTest, AfterASlowlorisRunTheProgramHandsItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers bring allocators of their own, which keep what is freed (in
  // a quarantine, in shadow memory): this is about glibc's, which the release
  // program runs on.
  GTEST_SKIP() << "the program runs on a sanitizer's allocator, not glibc's";
#endif
  const auto dir = pd::testing::MakeTempDir("slowloris-memory");
  const std::string address = "127.0.0.46";
  const uint16_t port = pd::testing::FreePort(address);
  ASSERT_NE(port, 0);
  pd::testing::RunningProgram server(
      std::filesystem::path(PRIZEDRAW_TEST_BINARY_DIR) / "devserver/prizedraw-devserver",
      {"--data", (dir / "data").string(), "--web-address", address, "--web-port",
       std::to_string(port), "--game-address", address, "--threads", "4", "--web-per-address",
       "10000"},
      dir / "server.log");
  ASSERT_TRUE(server.WaitForOutput("devserver: ready", std::chrono::seconds(30)))
      << server.output();
  const long before = ResidentKb(server.pid());
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file((dir / "data" / "tls" / "ca.pem").string());
  tls.set_verify_mode(ssl::verify_peer);
  asio::io_context io;
  long peak = before;
  {
    std::vector<std::unique_ptr<RawTls>> slow;
    for (int i = 0; i < 1000; ++i) {
      slow.push_back(std::make_unique<RawTls>(io, tls));
      ASSERT_TRUE(slow.back()->Connect(address, port)) << i;
      ASSERT_TRUE(slow.back()->Write(kHead)) << i;
    }
    peak = ResidentKb(server.pid());
  }  // every connection dropped
  // The run made the process grow (by about 45 to 60 MB on this machine, less
  // when a busy machine has not finished every handshake yet), or the test would
  // show nothing.
  ASSERT_GT(peak, before + 24 * 1024) << "before " << before << " kB, peak " << peak << " kB";
  // Without the trim the process stays at its peak for good; with it, what the
  // connections held goes back to the system: the process ends nearer to where
  // it started than to its peak, and within 32 MB of its start.
  long now = peak;
  EXPECT_TRUE(Eventually([&] {
    now = ResidentKb(server.pid());
    return now < before + std::min<long>((peak - before) / 2, 32 * 1024);
  })) << "before "
      << before << " kB, peak " << peak << " kB, now " << now << " kB";
  EXPECT_EQ(server.Stop(), 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(HostileWebTest, EndlessHeaderLinesAreRefusedWithMemoryFlat) {
  BackendOptions o;
  o.game_server = false;
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  asio::io_context io;
  constexpr size_t kAttempt = 50u * 1024 * 1024;
  const size_t before = PeakResidentBytes(/*reset=*/true);
  std::vector<size_t> written(8, 0);
  std::vector<std::thread> attackers;
  for (size_t a = 0; a < written.size(); ++a) {
    attackers.emplace_back([&, a] {
      // A TLS context of its own: handshakes in parallel on one shared context
      // touch its certificate store from every thread inside the uninstrumented
      // OpenSSL, which ThreadSanitizer reports as a race.
      ssl::context tls = ClientTls(backend);
      RawTls c(io, tls);
      if (!c.Connect(backend.address(), Port(backend)) || !c.Write(kHead)) return;
      std::string lines;
      while (lines.size() < 64 * 1024)
        lines += "X-Fill-" + std::to_string(lines.size()) + ": " + std::string(100, 'a') + "\r\n";
      while (written[a] < kAttempt && c.Write(lines)) written[a] += lines.size();
    });
  }
  for (auto& t : attackers) t.join();
  const size_t peak = PeakResidentBytes(false);
  for (size_t a = 0; a < written.size(); ++a) {
    SCOPED_TRACE(a);
    // The server closes after its head bound; what got through is what the
    // socket buffers held by then.
    EXPECT_LT(written[a], 16u * 1024 * 1024);
  }
  EXPECT_LT(peak, before + 64u * 1024 * 1024) << "peak " << peak / 1024 / 1024 << " MiB";
  EXPECT_GE(backend.web().stats().too_large, 8u);
  EXPECT_EQ(backend.Body("/rodorEZ_leaderboard.php", {}), ";");
}

TEST(HostileWebTest, RequestsBeyondTheQueueAreAnsweredBusy) {
  auto dir = pd::testing::MakeTempDir("http-busy");
  TlsCertOptions cert;
  cert.ip_addresses = {"127.0.0.49"};
  auto files = MakeCaAndServerCert(dir / "tls", cert);
  ASSERT_TRUE(files);
  std::latch entered(1), release(1);
  HttpServer server;
  HttpOptions o;
  o.address = "127.0.0.49";
  o.port = 0;
  o.cert_file = files->server_cert.string();
  o.key_file = files->server_key.string();
  o.io_threads = 1;
  o.workers = 1;
  o.max_queued_requests = 1;
  std::atomic<int> calls{0};
  ASSERT_TRUE(server
                  .Start(o,
                         [&](const HttpRequest&) {
                           if (calls.fetch_add(1) == 0) {
                             entered.count_down();
                             release.wait();
                           }
                           return HttpReply{200, "done"};
                         })
                  .ok());
  auto web = platform::MakeCurlTransport(platform::CurlTransportOptions{files->ca_cert.string()});
  const std::string url = "https://127.0.0.49:" + std::to_string(server.port()) + "/any";
  std::vector<platform::WebResult> results;
  auto post = [&] {
    web->Post(platform::WebRequest{url, {{"a", "b"}}},
              [&](platform::WebResult r) { results.push_back(std::move(r)); });
  };
  post();
  while (!entered.try_wait()) web->Pump();  // the only worker is now held
  post();
  // The second waits in the queue; the third finds it full.
  for (int i = 0; i < 500 && calls.load() == 1 && results.empty(); ++i) {
    web->Pump();
    std::this_thread::sleep_for(milliseconds(2));
    if (i == 100) post();
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, 503);
  EXPECT_EQ(results[0].body, "server busy");
  release.count_down();
  for (int i = 0; i < 2500 && results.size() < 3; ++i) {
    web->Pump();
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(results.size(), 3u);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(results[i].status, 200);
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The attacker comes from 127.0.1.x, the real player from 127.0.0.1.
TEST(HostileGameTest, FloodsOfConnectionsLeaveRoomForAnotherPlayer) {
  RaiseDescriptorLimit();
  struct Case {
    const char* name;
    bool with_account;  // bind each connection with the attacker's one session
    const char* source;
  };
  for (const Case& c : {Case{"one account, 1000 connections", true, "127.0.1.1"},
                        Case{"1000 set-up sockets, no account", false, "127.0.1.2"}}) {
    SCOPED_TRACE(c.name);
    Backend backend;
    ASSERT_TRUE(backend.ok());
    auto mallory = backend.NewPlayer("Mallory");
    auto ann = backend.NewPlayer("Ann");
    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawLink>> held;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
      auto link = std::make_unique<RawLink>();
      if (!link->Open(c.source, backend.address(), /*setup=*/true)) {
        ++refused;
        continue;
      }
      if (c.with_account) link->SetName(mallory.email, mallory.session, "mallory-device");
      held.push_back(std::move(link));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    // Bound ones push out the account's older ones instead; unbound ones meet
    // the bound per address.
    if (!c.with_account) {
      EXPECT_GT(refused, 0);
    }
    GameClient real;
    ASSERT_TRUE(real.Connect(backend.address()));
    ASSERT_TRUE(real.SetName(ann.email, ann.session));
    EXPECT_TRUE(real.WaitFor(Tags::PLAYER_DATA));
    // One account holds a few connections at most, however many it binds.
    EXPECT_LE(backend.game().bound_count(), 1u + 4u);
    EXPECT_LE(backend.game().link().connection_count(), 1u + 128u);
  }
}

TEST(HostileGameTest, PlayersThatStopReadingHoldUpNoOneAndAreDisconnected) {
  BackendOptions o;
  o.settings.chat_burst = o.settings.connection_chat_burst = 10000;
  o.settings.chat_per_second = o.settings.connection_chat_per_second = 10000;
  o.tune_game = [](GameServerOptions& g) {
    g.max_queued_bytes = 256 * 1024;
    g.send_buffer_bytes = 8 * 1024;
  };
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  std::vector<std::unique_ptr<RawLink>> stalled;
  for (int i = 0; i < 10; ++i) {
    auto p = backend.NewPlayer("Stalled" + std::to_string(i));
    auto link = std::make_unique<RawLink>();
    ASSERT_TRUE(link->Open("127.0.0.1", backend.address(), true, /*receive_buffer=*/4096));
    ASSERT_TRUE(link->SetName(p.email, p.session, "stalled-device-" + std::to_string(i)));
    stalled.push_back(std::move(link));
  }
  auto ann = backend.NewPlayer("Ann");
  auto bob = backend.NewPlayer("Bob");
  GameClient a, b;
  ASSERT_TRUE(a.Connect(backend.address()) && b.Connect(backend.address()));
  a.SetName(ann.email, ann.session, "1.0.0", "device-ann");
  b.SetName(bob.email, bob.session, "1.0.0", "device-bob");
  ASSERT_TRUE(a.WaitFor(Tags::PLAYER_DATA) && b.WaitFor(Tags::PLAYER_DATA));
  for (int i = 0; i < 200 && backend.game().bound_count() < 12; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(backend.game().bound_count(), 12u);

  auto post = [&](const std::string& text) {
    wire::PayloadWriter w;
    w.WriteString(text);
    return a.Send(Tags::SEND_CHAT, w);
  };
  // Bob reads everything, as a client does.
  std::atomic<bool> reading{true};
  std::atomic<int> bob_got{0};
  std::atomic<int64_t> marker_at{0};
  const auto origin = Clock::now();
  std::thread bob_reads([&] {
    while (reading.load()) {
      if (auto m = b.WaitFor(Tags::SEND_CHAT, milliseconds(50))) {
        ++bob_got;
        wire::PayloadReader r(m->payload);
        auto record = r.ReadString();
        if (record && record->find("marker") != std::string::npos) {
          marker_at =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
        }
      }
    }
  });
  // About 100 KB to every player: more than the stalled ones' socket buffers
  // hold, less than their queues.
  const std::string filler(450, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(post(filler));
  for (int i = 0; i < 300 && bob_got.load() < 100; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(bob_got.load(), 100);
  EXPECT_EQ(backend.game().link().stats().slow_readers, 0u);
  const auto sent_at =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
  ASSERT_TRUE(post("marker"));
  for (int i = 0; i < 200 && marker_at.load() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_NE(marker_at.load(), 0);
  EXPECT_LT(marker_at.load() - sent_at, 100000) << "microseconds from post to Bob";
  // Another 300 KB passes the stalled players' queues: each is disconnected.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(post(filler));
  for (int i = 0; i < 300 && backend.game().link().stats().slow_readers < 10; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(backend.game().link().stats().slow_readers, 10u);
  for (int i = 0; i < 500 && bob_got.load() < 401; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  reading = false;
  bob_reads.join();
  EXPECT_EQ(bob_got.load(), 401);
  EXPECT_TRUE(a.raw().IsConnected() && b.raw().IsConnected());
  EXPECT_EQ(backend.game().bound_count(), 2u);
}

TEST(HostileGameTest, ADatagramFloodLeavesTheLogSmall) {
  LogCapture log;  // before the servers start, gone after they stop
  {
    Backend backend;
    ASSERT_TRUE(backend.ok());
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = RawLink::Address(backend.address(), 7781);
    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    const auto start = Clock::now();
    int sent = 0;
    while (sent < 300000 && Clock::now() - start < std::chrono::seconds(2)) {
      if (::sendto(udp, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
        ++sent;
    }
    ::close(udp);
    for (int i = 0; i < 100 && backend.game().link().stats().stray_datagrams == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    // A second passes, so the count of what was left out is written too.
    std::this_thread::sleep_for(milliseconds(1200));
    const uint64_t stray = backend.game().link().stats().stray_datagrams;
    EXPECT_GT(stray, 1000u) << "of " << sent << " sent";
    GameClient real;
    EXPECT_TRUE(real.Connect(backend.address()));
  }
  EXPECT_LT(log.bytes(), 1024u * 1024u);
  EXPECT_NE(log.text().find("left out"), std::string::npos);
}

}  // namespace
}  // namespace pd::devserver::testing
