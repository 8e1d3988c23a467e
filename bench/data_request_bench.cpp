// The authenticated data request under load: prizedraw-devserver as a child on a
// fresh SQLite store, 16 players registered and signed in over HTTPS (the real
// password hash), then 16 kept-alive TLS connections, one thread each, asking
// as fast as the answers come. Each round times `HEAD /` (answered by the web
// server's loop without a worker or the store: the anchor) and the player's
// data request (`/rodorEZ_data.php` with the player's e-mail, device and
// session: the store's look-ups of player, session, device and counters), one
// after the other on the same connections; five rounds, interleaved, so that a
// machine busy with other work moves both. Every data reply must name its
// player: a refusal or a failure counts as an error and fails the run.
//
//   build/release/bench/data_request_bench [--rounds N] [--seconds S] [--connections N]
//       [--server PATH]   (another prizedraw-devserver, to compare builds)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "support/program_run.h"
#include "wire/form.h"

#ifndef PRIZEDRAW_DEVSERVER_PROGRAM
// The default for `--server` when the build defines no path of its own; the option replaces it at
// run time.
#define PRIZEDRAW_DEVSERVER_PROGRAM "prizedraw-devserver"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.0.157";
// The goals that the verdicts at the end of Main compare the medians with. Missing one changes the
// printed verdict but not the exit code.
constexpr double kGoalPerSecond = 50000;
constexpr double kGoalP99Ms = 5;

struct Options {
  std::string server = PRIZEDRAW_DEVSERVER_PROGRAM;
  int rounds = 5;
  double seconds = 2;
  int connections = 16;
};

// Binds a socket to port 0, so that the kernel picks an unused port on `ip`, reads the pick back
// with getsockname and closes the socket again. Returns 0 when the bind or the read-back fails.
int FreePort(const char* ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// One kept-alive TLS connection with blocking reads and writes.
class TlsConnection {
 public:
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and it needs
  // its own close. Both checks matter because Open can fail before either member is set.
  ~TlsConnection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Connects and completes the TLS handshake. On false the object is left half open, and the
  // destructor releases whatever was made.
  bool Open(SSL_CTX* ctx, const char* ip, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // As the client's web library does: a request goes out in one piece.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The SSL object takes its settings from `ctx`, peer verification included, so the handshake
    // below fails unless the server's certificate chains to the CA loaded in SignIn.
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }

  // Sends `request` and reads one reply; its status and body, or nullopt when
  // the connection failed.
  std::optional<std::pair<int, std::string>> Exchange(const std::string& request, bool head) {
    // On a blocking socket, with partial writes left off as by default, SSL_write returns success
    // only once the whole request is written, so no loop is needed.
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return std::nullopt;
    size_t end = std::string::npos;
    // Searches the whole buffer after each read, because the blank line that ends the headers may
    // arrive split over two reads.
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome()) return std::nullopt;
    }
    const std::string_view headers(in_.data(), end);
    int status = 0;
    // The three status digits stand at offsets 9 to 11 of a line such as "HTTP/1.1 200 OK". A
    // shorter header block leaves the status 0, which RunPhase counts as an error.
    if (headers.size() > 12) std::from_chars(headers.data() + 9, headers.data() + 12, status);
    size_t length = 0;
    // A HEAD reply may state a Content-Length but carries no body, so waiting for those bytes
    // would block. The length stays 0 for it.
    if (!head) {
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        size_t at = headers.find(name);
        if (at == std::string_view::npos) continue;
        at += std::strlen(name);
        std::from_chars(headers.data() + at, headers.data() + headers.size(), length);
        break;
      }
    }
    const size_t body_at = end + 4;
    while (in_.size() < body_at + length) {
      if (!ReadSome()) return std::nullopt;
    }
    std::string body = in_.substr(body_at, length);
    // Drops exactly this reply, so that the next Exchange finds its own status line at the start
    // of the buffer.
    in_.erase(0, body_at + length);
    return std::make_pair(status, std::move(body));
  }

 private:
  // Blocks until some decrypted bytes arrive and appends them to `in_`. False covers both a closed
  // connection and an error; callers treat them alike.
  bool ReadSome() {
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string in_;
};

// Builds the complete request text. The Content-Length counts the encoded form, not the raw
// values, and the connection stays open afterwards as HTTP/1.1 does by default.
std::string Post(const std::string& path, const pd::wire::Form& form) {
  const std::string body = pd::wire::EncodeForm(form);
  return "POST " + path + " HTTP/1.1\r\nHost: " + kAddress +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of "name:" in a record "a:1|name:v|...".
std::string ValueOf(const std::string& record, const std::string& name) {
  // With the record "a:1|session:xyz|b:2" and the name "session" this yields "xyz". For the last
  // field find returns npos, and substr then runs to the end of the record. A missing name gives
  // an empty string.
  size_t at = record.find(name + ":");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  return record.substr(at, record.find('|', at) - at);
}

struct Phase {
  double per_second = 0;
  double p99_ms = 0;
  uint64_t errors = 0;
};

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 3, 10 gives
// 2.5. No values give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Rate(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f/s", v);
  return buf;
}

std::string Ms(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f ms", v);
  return buf;
}

// The steps must run in the order StartServer, SignIn, RunPhase: signing in needs the port and the
// CA file of the running server, and a phase needs the connections and requests that SignIn
// stores.
class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {}
  int Main();

 private:
  bool StartServer();
  bool SignIn();
  Phase RunPhase(bool head);

  // A reference, not a copy: the options must outlive the bench, as they do in main.
  const Options& o_;
  fs::path dir_;
  int port_ = 0;
  pid_t server_ = -1;
  SSL_CTX* ctx_ = nullptr;
  // Slot i here and in `data_requests_` belongs to player i, whose session was opened on that same
  // connection.
  std::vector<std::unique_ptr<TlsConnection>> conns_;
  std::vector<std::string> data_requests_;
};

bool Bench::StartServer() {
  // The process id keeps simultaneous runs apart; the removal below clears what an earlier process
  // with the same id may have left.
  dir_ = fs::temp_directory_path() / ("pd-data-request-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  port_ = FreePort(kAddress);
  // All players come from one address, so the limits on sign-ins and registrations are raised with
  // the number of connections: 16 connections give 16 * 4 + 64 = 128.
  const std::string many = std::to_string(o_.connections * 4 + 64);
  server_ = pd::testing::StartProgram(
      {o_.server, "--data", (dir_ / "server").string(), "--web-address", kAddress, "--web-port",
       std::to_string(port_), "--game-address", kAddress, "--signin-per-minute-address", many,
       "--registrations-per-hour", many, "--operator-port", "0"},
      dir_ / "server.log");
  // Waits at most about 30 seconds (300 tries, 100 ms apart) for the word "ready" in the log,
  // reading the file afresh on each try.
  for (int i = 0; i < 300 && server_ > 0; ++i) {
    std::ifstream log(dir_ / "server.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("ready") != std::string::npos) return true;
    // Signal 0 delivers nothing; it only asks whether the process can still be signalled, so that
    // the wait can end early.
    if (::kill(server_, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "data_request_bench: the back end did not start (see %s)\n",
               (dir_ / "server.log").c_str());
  return false;
}

bool Bench::SignIn() {
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx_, (dir_ / "server" / "tls" / "ca.pem").c_str(), nullptr) !=
      1) {
    std::fprintf(stderr, "data_request_bench: cannot load the back end's CA\n");
    return false;
  }
  const int n = o_.connections;
  // Both vectors get their full size before a thread starts, so each thread writes only its own
  // slot and no lock is needed.
  conns_.resize(static_cast<size_t>(n));
  data_requests_.resize(static_cast<size_t>(n));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // `i` is captured by value because the loop goes on changing it; `failed` may be a reference
    // because all threads are joined before it goes out of scope.
    threads.emplace_back([this, i, &failed] {
      auto c = std::make_unique<TlsConnection>();
      const std::string email = "data" + std::to_string(i) + "@example.test";
      const std::string password = "pw-data-bench-" + std::to_string(i);
      if (!c->Open(ctx_, kAddress, port_)) {
        failed.fetch_add(1);
        return;
      }
      auto registered =
          c->Exchange(Post("/rodorEZ_register.php", {{"username", "Data" + std::to_string(i)},
                                                     {"password", password},
                                                     {"email", email},
                                                     {"code", ""}}),
                      false);
      auto signed_in = c->Exchange(Post("/rodorEZ_login_nowgg.php", {{"email", email},
                                                                     {"password", password},
                                                                     {"version", "1.0.0"},
                                                                     {"platform", "Android"}}),
                                   false);
      const std::string session = signed_in ? ValueOf(signed_in->second, "session") : "";
      // For the registration only the arrival of a reply is checked; the session in the sign-in
      // reply is what proves that the player exists and the password was accepted.
      if (!registered || session.empty()) {
        std::fprintf(stderr, "data_request_bench: player %d did not sign in: %s\n", i,
                     signed_in ? signed_in->second.c_str() : "no reply");
        failed.fetch_add(1);
        return;
      }
      // A device digest of the player's own, as the client sends.
      char device[33];
      // 32 hex digits and the terminator fill the 33 bytes. Player 0 gets 31 zeros and a 1, so no
      // two players share a device.
      std::snprintf(device, sizeof device, "%032x", i + 1);
      // Built once here, so that the timed loop spends nothing on encoding forms.
      data_requests_[static_cast<size_t>(i)] = Post(
          "/rodorEZ_data.php", {{"email", email}, {"device_id", device}, {"session", session}});
      conns_[static_cast<size_t>(i)] = std::move(c);
    });
  }
  for (auto& t : threads) t.join();
  return failed.load() == 0;
}

// Runs one closed loop per connection for the set time: each thread sends its next request only
// when the last reply is in. Results go to per-thread slots and are merged after the join.
Phase Bench::RunPhase(bool head) {
  const std::string head_request = std::string("HEAD / HTTP/1.1\r\nHost: ") + kAddress + "\r\n\r\n";
  const size_t n = conns_.size();
  std::vector<std::vector<int32_t>> latency(n);
  std::vector<uint64_t> done(n, 0), errors(n, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  const auto length = std::chrono::duration<double>(o_.seconds);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      const std::string& request = head ? head_request : data_requests_[i];
      // Room for 65,536 samples up front keeps reallocation mostly out of the timed loop.
      latency[i].reserve(1 << 16);
      // Threads report in and then spin until `go`, so that the time taken to start them is not
      // part of the measurement.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(length);
      for (auto t0 = Clock::now(); t0 < end;) {
        auto reply = conns_[i]->Exchange(request, head);
        const auto t1 = Clock::now();
        // HEAD / is expected to be answered with 405. A data reply must have status 200 and an id
        // that is neither empty nor "0".
        const bool good =
            reply && (head ? reply->first == 405
                           : reply->first == 200 && ValueOf(reply->second, "id") != "0" &&
                                 !ValueOf(reply->second, "id").empty());
        if (!good) {
          // Prints only the first error of each thread in a phase; the rest are just counted.
          if (++errors[i] == 1) {
            std::fprintf(stderr, "data_request_bench: %s answered %d \"%s\"\n",
                         head ? "HEAD /" : "the data request", reply ? reply->first : 0,
                         reply ? reply->second.substr(0, 200).c_str() : "(connection failed)");
          }
          // Without a reply the connection is of no more use, so the thread stops. A wrong reply
          // still counts in the rate and the latencies, but its error fails the run in Main.
          if (!reply) return;
        }
        ++done[i];
        latency[i].push_back(static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
        // The end of one request is the start of the next, which saves a clock reading per
        // request.
        t0 = t1;
      }
    });
  }
  while (ready.load() < static_cast<int>(n)) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true);
  for (auto& t : threads) t.join();
  // Uses the real time up to the last join, since a request begun just before the end finishes
  // after it: 100,000 replies in 2.01 s count as about 49,751 a second, not 50,000.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Phase p;
  std::vector<int32_t> all;
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    total += done[i];
    p.errors += errors[i];
    all.insert(all.end(), latency[i].begin(), latency[i].end());
  }
  p.per_second = static_cast<double>(total) / elapsed;
  if (!all.empty()) {
    // The index of the 99th percentile: 200 samples give 198, the second highest. nth_element puts
    // that value in place without sorting the rest.
    const size_t k = std::min(all.size() - 1, all.size() * 99 / 100);
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    p.p99_ms = all[k] / 1000.0;
  }
  return p;
}

int Bench::Main() {
  if (!StartServer()) return 1;
  if (!SignIn()) return 1;
  std::printf("# %d connections, %d rounds of %.1f s each for HEAD / and for the data request\n",
              o_.connections, o_.rounds, o_.seconds);
  std::printf("# %5s %14s %10s %14s %10s\n", "round", "HEAD /s", "HEAD p99", "data /s", "data p99");
  std::vector<double> head_rate, head_p99, data_rate, data_p99, ratio;
  uint64_t errors = 0;
  for (int r = 0; r < o_.rounds; ++r) {
    Phase h = RunPhase(true);
    Phase d = RunPhase(false);
    errors += h.errors + d.errors;
    head_rate.push_back(h.per_second);
    head_p99.push_back(h.p99_ms);
    data_rate.push_back(d.per_second);
    data_p99.push_back(d.p99_ms);
    // The ratio is taken within each round, where both phases saw much the same machine load, and
    // its median is reported later. The floor of 1 avoids a division by zero.
    ratio.push_back(d.per_second / std::max(1.0, h.per_second));
    std::printf("  %5d %14.0f %10.2f %14.0f %10.2f\n", r + 1, h.per_second, h.p99_ms, d.per_second,
                d.p99_ms);
  }
  std::fflush(stdout);
  ::kill(server_, SIGTERM);
  pd::testing::FinishProgram(server_, dir_ / "server.log", std::chrono::seconds(10));
  conns_.clear();
  SSL_CTX_free(ctx_);
  fs::remove_all(dir_);
  // Checked after the clean-up, so a run with errors also removes its directory, but before any
  // TABLE line, so it reports no figures.
  if (errors > 0) {
    std::fprintf(stderr, "data_request_bench: %llu requests failed\n",
                 static_cast<unsigned long long>(errors));
    return 1;
  }
  using namespace pd::bench;
  // Sorts its own copy and formats the lowest and highest value; it needs at least one value.
  const auto spread = [](std::vector<double> v, auto format) {
    std::sort(v.begin(), v.end());
    return format(v.front()) + "–" + format(v.back());
  };
  const double rate = Median(data_rate), p99 = Median(data_p99);
  const std::string at_once = std::to_string(o_.connections) + " at once";
  PrintTableLine("authenticated data requests a second, " + at_once + " (median of " +
                     std::to_string(o_.rounds) + ", spread " + spread(data_rate, Rate) + ")",
                 Rate(rate), "HEAD / " + Rate(Median(head_rate)), FormatRatio(Median(ratio)),
                 "≥ 50,000/s", VerdictAtLeast(rate, kGoalPerSecond));
  // Unlike the rate, this ratio divides the two medians. The floor of 0.001 ms is one microsecond,
  // the resolution of the latencies.
  PrintTableLine(
      "authenticated data request p99, " + at_once + " (spread " + spread(data_p99, Ms) + ")",
      Ms(p99), "HEAD / " + Ms(Median(head_p99)),
      FormatRatio(p99 / std::max(0.001, Median(head_p99))), "≤ 5 ms",
      VerdictAtMost(p99, kGoalP99Ms));
  return 0;
}

// Reads options as pairs of name and value; nullopt makes main print the usage. A name without a
// value is refused, so `--help` alone also ends there.
std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (a == "--server") {
      o.server = argv[++i];
      continue;
    }
    // atof gives 0 for text that is not a number, so the check below refuses it along with zero
    // and negative values. `--server` is handled before this because its value is a path.
    const double v = std::atof(argv[++i]);
    if (v <= 0) return std::nullopt;
    if (a == "--rounds")
      o.rounds = static_cast<int>(v);
    else if (a == "--seconds")
      o.seconds = v;
    else if (a == "--connections")
      o.connections = static_cast<int>(v);
    else
      return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection that the server has closed would otherwise end the process by signal.
  // Ignored, it surfaces as a failed SSL_write, which Exchange reports as nullopt.
  signal(SIGPIPE, SIG_IGN);
  auto options = Parse(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: data_request_bench [--rounds N] [--seconds S] [--connections N] [--server PATH]\n");
    return 2;
  }
  Bench bench(*options);
  return bench.Main();
}
