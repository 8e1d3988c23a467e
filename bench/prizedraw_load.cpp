// prizedraw-load: the chat load on a reference back end of its own. Starts
// prizedraw-devserver as a child process on a fresh data folder, registers and
// signs in the players over HTTPS, binds each on the game server with SET_NAME,
// then offers chat at each rate asked for and reports, one line per rate: sent,
// delivered, send-to-arrival latency (p50, p99, max), lost and duplicated
// deliveries, and the server's CPU. Every message reaches every player, the
// sender included, so a rate of R messages a second asks for R x players
// deliveries a second.
//
//   prizedraw-load --players 200 --rates 1000,2000,5000 --seconds 10
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/web_client.h"
#include "session/web_reply.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

extern char** environ;

#ifndef PRIZEDRAW_DEVSERVER_PROGRAM
#define PRIZEDRAW_DEVSERVER_PROGRAM "prizedraw-devserver"
#endif

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using pd::wire::Tags;

struct Options {
  int players = 200;
  std::vector<int> rates = {1000};
  double seconds = 10;
  double drain_seconds = 5;
  std::string address = "127.0.0.90";
  std::string server = PRIZEDRAW_DEVSERVER_PROGRAM;
  int client_threads = 4;
  int server_threads = 0;
  bool keep_data = false;
};

const char* kUsage = R"(prizedraw-load: chat load on a reference back end started as a child process

  --players N        players signed in and bound (default 200)
  --rate R           chat messages offered per second, in all (default 1000)
  --rates R1,R2,...  several rates, one after the other on the same players; one line each
  --seconds S        how long each rate is offered (default 10)
  --drain S          how long late deliveries are awaited after each rate (default 5)
  --address IP       loopback address of the back end (default 127.0.0.90; game port 7781)
  --server PATH      the prizedraw-devserver program (default: the one built beside this one)
  --client-threads N event loops that receive for the players (default 4)
  --server-threads N event loops of each server (default: the server's own choice)
  --keep-data        keep the server's data folder and log
)";

std::optional<int> ToInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto positive = [&]() -> std::optional<int> {
      auto v = value();
      auto n = v ? ToInt(*v) : std::nullopt;
      return n && *n > 0 ? n : std::nullopt;
    };
    auto bad = [&a]() -> std::optional<Options> {
      std::fprintf(stderr, "prizedraw-load: bad or incomplete option %s\n\n%s", a.c_str(), kUsage);
      return std::nullopt;
    };
    std::optional<int> n;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--players" && (n = positive())) {
      o.players = *n;
    } else if (a == "--rate" && (n = positive())) {
      o.rates = {*n};
    } else if (a == "--rates") {
      auto v = value();
      if (!v) return bad();
      o.rates.clear();
      for (const auto& piece : pd::session::Split(*v, ',')) {
        auto r = ToInt(piece);
        if (!r || *r <= 0) return bad();
        o.rates.push_back(*r);
      }
    } else if (a == "--seconds" && (n = positive())) {
      o.seconds = *n;
    } else if (a == "--drain" && (n = positive())) {
      o.drain_seconds = *n;
    } else if (a == "--address") {
      auto v = value();
      if (!v) return bad();
      o.address = *v;
    } else if (a == "--server") {
      auto v = value();
      if (!v) return bad();
      o.server = *v;
    } else if (a == "--client-threads" && (n = positive())) {
      o.client_threads = *n;
    } else if (a == "--server-threads" && (n = positive())) {
      o.server_threads = *n;
    } else if (a == "--keep-data") {
      o.keep_data = true;
    } else {
      return bad();
    }
  }
  return o;
}

int64_t MicrosSince(Clock::time_point origin) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

// The server as a child process, stopped (SIGTERM, then SIGKILL) with this object.
class Child {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const fs::path& log) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int r = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) pid_ = -1;
    return r == 0;
  }
  bool Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // The child's user and system CPU so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name (which may hold spaces) start after ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    for (const auto& f : pd::session::Split(std::string_view(line).substr(close + 2), ' '))
      fields.push_back(f);
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // utime, stime
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

sockaddr_in Address(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// A port free on `ip` now (the server binds it a moment later).
int FreePort(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(ip, 0);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(ip, port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Posts every form through libcurl, a few dozen at a time; the bodies in order.
std::vector<std::string> PostAll(pd::platform::WebTransport& web,
                                 const std::vector<pd::platform::WebRequest>& requests) {
  std::vector<std::string> bodies(requests.size());
  size_t started = 0, done = 0;
  constexpr size_t kInFlight = 32;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (done < requests.size() && Clock::now() < deadline) {
    for (; started < requests.size() && started - done < kInFlight; ++started) {
      const size_t i = started;
      web.Post(requests[i], [&, i](pd::platform::WebResult r) {
        ++done;
        bodies[i] = r.connection_error ? std::string() : std::move(r.body);
      });
    }
    web.Pump();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return bodies;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

// One player's game connection, set up and bound with blocking calls; its fd
// then goes to an event loop for receiving.
std::optional<int> ConnectAndBind(const std::string& ip, const std::string& email,
                                  const std::string& session, int index, std::string* error) {
  const sockaddr_in at = Address(ip, 7781);
  int tcp_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int udp_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto fail = [&](std::string why) -> std::optional<int> {
    *error = why;
    ::close(tcp_fd);
    ::close(udp_fd);
    return std::nullopt;
  };
  const auto* sa = reinterpret_cast<const sockaddr*>(&at);
  if (::connect(tcp_fd, sa, sizeof at) != 0 || ::connect(udp_fd, sa, sizeof at) != 0)
    return fail("connect failed");
  auto hello = pd::wire::link_setup::ReceiveServerHello(tcp_fd, 5);
  if (!hello) return fail(hello.error().message);
  if (auto echoed = pd::wire::link_setup::EchoHelloAndAwaitAck(udp_fd, *hello, 5); !echoed) {
    return fail(echoed.error().message);
  }
  ::close(udp_fd);
  udp_fd = -1;
  // The load measures the server, not the client's Nagle wait for an ACK.
  int on = 1;
  ::setsockopt(tcp_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  pd::wire::PayloadWriter w;
  w.WriteString(email)
      .WriteString("1.0.0")
      .WriteString("load-device-" + std::to_string(index))
      .WriteString(pd::wire::LinkToken(session));  // the link's form of the session
  if (!SendAll(tcp_fd, pd::wire::EncodeMessage(Tags::SET_NAME, w.bytes())))
    return fail("SET_NAME not sent");
  pd::wire::FrameDecoder decoder(1 << 20);
  std::vector<uint8_t> buf(8192);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{tcp_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(tcp_fd, buf.data(), buf.size(), 0);
    if (n <= 0) return fail("closed before PLAYER_DATA");
    if (!decoder.Feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))).ok())
      return fail(decoder.error());
    while (auto f = decoder.Next()) {
      if (f->is_application() && f->tag == Tags::PLAYER_DATA) return tcp_fd;
      if (f->is_application() && (f->tag == Tags::VERSION_MISSMATCH || f->tag == Tags::DEVICE_ID)) {
        return fail("SET_NAME refused");
      }
    }
  }
  return fail("no PLAYER_DATA in time");
}

// What one offered rate collects. Each receiver's `seen` and each loop's
// latencies are written on that receiver's loop only.
struct Run {
  int number = 0;
  size_t planned = 0;
  std::vector<std::vector<uint8_t>> seen;     // per receiver, per message
  std::vector<std::vector<int32_t>> latency;  // per loop, microseconds
  std::unique_ptr<std::atomic<int64_t>[]>
      sent_at;  // per message, stored by the sender before it sends
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> duplicated{0};
  std::atomic<int64_t> last_arrival{0};
};

// "L<run>g<message>" from a broadcast chat record "date#name#message#id".
bool ParseStamp(const std::string& record, int* run, size_t* message) {
  size_t a = record.find('#');
  size_t b = a == std::string::npos ? a : record.find('#', a + 1);
  if (b == std::string::npos || b + 1 >= record.size() || record[b + 1] != 'L') return false;
  const char* p = record.data() + b + 2;
  const char* end = record.data() + record.size();
  auto [q, e1] = std::from_chars(p, end, *run);
  if (e1 != std::errc() || q >= end || *q != 'g') return false;
  auto [r, e2] = std::from_chars(q + 1, end, *message);
  return e2 == std::errc() && r < end && *r == '#';
}

struct Receiver {
  Receiver(asio::io_context& loop, int fd, size_t index, size_t loop_index)
      : socket(loop, tcp::v4(), fd), index(index), loop_index(loop_index), decoder(1 << 20) {}
  tcp::socket socket;
  size_t index;
  size_t loop_index;
  pd::wire::FrameDecoder decoder;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
};

class Load {
 public:
  explicit Load(const Options& o) : options_(o) {}
  int Main();

 private:
  bool StartServer();
  bool SignIn(std::vector<std::string>* emails, std::vector<std::string>* sessions);
  bool Bind(const std::vector<std::string>& emails, const std::vector<std::string>& sessions);
  void Receive(const std::shared_ptr<Receiver>& r);
  void OnFrames(Receiver& r, int64_t now);
  void Offer(int number, int rate);

  const Options& options_;
  fs::path dir_;
  int web_port_ = 0;
  std::unique_ptr<Child> child_;
  Clock::time_point origin_ = Clock::now();
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<std::thread> loop_threads_;
  std::vector<std::shared_ptr<Receiver>> receivers_;
  std::vector<int> fds_;
  std::atomic<Run*> run_{nullptr};
  uint64_t lost_ = 0;
  uint64_t duplicated_ = 0;
};

bool Load::StartServer() {
  dir_ = fs::temp_directory_path() / ("prizedraw-load-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  web_port_ = FreePort(options_.address);
  if (web_port_ == 0) {
    std::fprintf(stderr, "prizedraw-load: no free port on %s\n", options_.address.c_str());
    return false;
  }
  const std::string many = std::to_string(options_.players * 4 + 64);
  int per_player_per_minute = 60;
  for (int r : options_.rates) {
    per_player_per_minute = std::max(per_player_per_minute,
                                     static_cast<int>(std::ceil(r * 60.0 * 2 / options_.players)));
  }
  std::vector<std::string> args = {
      "--data", (dir_ / "server").string(), "--web-address", options_.address, "--web-port",
      std::to_string(web_port_), "--game-address", options_.address,
      // Every player comes from one address, as fast as the loop goes.
      "--fast-password-hash", "--game-per-address", many, "--game-unbound-per-address", many,
      "--signin-per-minute-address", many, "--registrations-per-hour", many, "--chat-burst",
      std::to_string(per_player_per_minute), "--chat-per-minute",
      std::to_string(per_player_per_minute)};
  if (options_.server_threads > 0) {
    args.push_back("--threads");
    args.push_back(std::to_string(options_.server_threads));
  }
  child_ = std::make_unique<Child>();
  if (!child_->Spawn(options_.server, args, dir_ / "server.log")) {
    std::fprintf(stderr, "prizedraw-load: cannot start %s\n", options_.server.c_str());
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (!child_->Alive()) break;
    if (Accepts(options_.address, static_cast<uint16_t>(web_port_)) &&
        Accepts(options_.address, 7781) && fs::exists(dir_ / "server" / "tls" / "ca.pem")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "prizedraw-load: the server did not come up; see %s\n",
               (dir_ / "server.log").c_str());
  return false;
}

bool Load::SignIn(std::vector<std::string>* emails, std::vector<std::string>* sessions) {
  auto web = pd::platform::MakeCurlTransport(
      pd::platform::CurlTransportOptions{(dir_ / "server" / "tls" / "ca.pem").string()});
  const std::string base = "https://" + options_.address + ":" + std::to_string(web_port_);
  std::vector<pd::platform::WebRequest> registrations, signins;
  for (int i = 0; i < options_.players; ++i) {
    emails->push_back("load" + std::to_string(i) + "@example.test");
    const std::string password = "pw-load-" + std::to_string(i);
    registrations.push_back({base + "/rodorEZ_register.php",
                             {{"username", "Load" + std::to_string(i)},
                              {"password", password},
                              {"email", emails->back()},
                              {"code", ""}}});
    signins.push_back({base + "/rodorEZ_login_nowgg.php",
                       {{"email", emails->back()},
                        {"password", password},
                        {"version", "1.0.0"},
                        {"platform", "Android"}}});
  }
  auto registered = PostAll(*web, registrations);
  for (size_t i = 0; i < registered.size(); ++i) {
    if (registered[i] != "Registration Successful, you can now login.") {
      std::fprintf(stderr, "prizedraw-load: registration %zu answered \"%s\"\n", i,
                   registered[i].c_str());
      return false;
    }
  }
  auto replies = PostAll(*web, signins);
  for (size_t i = 0; i < replies.size(); ++i) {
    auto session = pd::session::GetDataValue(pd::session::SplitRecords(replies[i])[0], "session:")
                       .value_or("");
    if (session.empty()) {
      std::fprintf(stderr, "prizedraw-load: sign-in %zu answered \"%s\"\n", i, replies[i].c_str());
      return false;
    }
    sessions->push_back(session);
  }
  return true;
}

bool Load::Bind(const std::vector<std::string>& emails, const std::vector<std::string>& sessions) {
  const size_t n = emails.size();
  fds_.assign(n, -1);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (size_t i; !failed.load() && (i = next.fetch_add(1)) < n;) {
        std::string error;
        auto fd =
            ConnectAndBind(options_.address, emails[i], sessions[i], static_cast<int>(i), &error);
        if (!fd) {
          std::fprintf(stderr, "prizedraw-load: player %zu: %s\n", i, error.c_str());
          failed.store(true);
          return;
        }
        fds_[i] = *fd;
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed.load()) return false;
  for (int t = 0; t < options_.client_threads; ++t)
    loops_.push_back(std::make_unique<asio::io_context>(1));
  for (size_t i = 0; i < n; ++i) {
    const size_t l = i % loops_.size();
    receivers_.push_back(std::make_shared<Receiver>(*loops_[l], fds_[i], i, l));
  }
  for (auto& r : receivers_) asio::post(r->socket.get_executor(), [this, r] { Receive(r); });
  for (auto& loop : loops_) loop_threads_.emplace_back([l = loop.get()] { l->run(); });
  return true;
}

void Load::Receive(const std::shared_ptr<Receiver>& r) {
  r->socket.async_read_some(
      asio::buffer(r->buffer), [this, r](boost::system::error_code ec, size_t n) {
        if (ec) return;  // the server closed it, or the load is over
        const int64_t now = MicrosSince(origin_);
        if (!r->decoder.Feed(std::span<const uint8_t>(r->buffer.data(), n)).ok()) return;
        OnFrames(*r, now);
        Receive(r);
      });
}

void Load::OnFrames(Receiver& r, int64_t now) {
  Run* run = run_.load(std::memory_order_acquire);
  while (auto f = r.decoder.Next()) {
    if (!run || !f->is_application() || f->tag != Tags::SEND_CHAT) continue;
    pd::wire::PayloadReader reader(f->payload);
    auto record = reader.ReadString();
    int number = 0;
    size_t message = 0;
    if (!record || !ParseStamp(*record, &number, &message) || number != run->number ||
        message >= run->planned)
      continue;
    uint8_t& seen = run->seen[r.index][message];
    if (seen) {
      run->duplicated.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    seen = 1;
    run->delivered.fetch_add(1, std::memory_order_relaxed);
    run->latency[r.loop_index].push_back(
        static_cast<int32_t>(now - run->sent_at[message].load(std::memory_order_relaxed)));
    int64_t last = run->last_arrival.load(std::memory_order_relaxed);
    while (now > last &&
           !run->last_arrival.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
  }
}

double Quantile(std::vector<int32_t>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

void Load::Offer(int number, int rate) {
  const size_t players = receivers_.size();
  auto run = std::make_unique<Run>();
  run->number = number;
  run->planned = static_cast<size_t>(std::llround(rate * options_.seconds));
  run->seen.assign(players, std::vector<uint8_t>(run->planned, 0));
  run->latency.resize(loops_.size());
  for (auto& l : run->latency) l.reserve(run->planned * players / loops_.size() + 16);
  run->sent_at = std::make_unique<std::atomic<int64_t>[]>(run->planned);
  run_.store(run.get(), std::memory_order_release);

  const double cpu_start = child_->CpuSeconds();
  const int64_t start = MicrosSince(origin_);
  uint64_t sent = 0;
  for (size_t g = 0; g < run->planned; ++g) {
    const auto due =
        origin_ + std::chrono::microseconds(start + static_cast<int64_t>(g * 1e6 / rate));
    while (Clock::now() < due) {
      if (due - Clock::now() > std::chrono::microseconds(200))
        std::this_thread::sleep_until(due - std::chrono::microseconds(100));
      else
        std::this_thread::yield();
    }
    pd::wire::PayloadWriter w;
    w.WriteString("L" + std::to_string(number) + "g" + std::to_string(g));
    const auto frame = pd::wire::EncodeMessage(Tags::SEND_CHAT, w.bytes());
    run->sent_at[g].store(MicrosSince(origin_), std::memory_order_relaxed);
    if (SendAll(fds_[g % players], frame)) ++sent;
  }
  const int64_t send_end = MicrosSince(origin_);
  const uint64_t expected = sent * players;
  const auto drain_end =
      Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options_.drain_seconds * 1000));
  while (run->delivered.load() < expected && Clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Late duplicates would show here.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu_end = child_->CpuSeconds();
  const int64_t measured_end = std::max(send_end, run->last_arrival.load());
  run_.store(nullptr, std::memory_order_release);
  // Every loop finishes the read it is in before it runs this: after it, no loop
  // touches the run.
  for (auto& loop : loops_) {
    std::promise<void> idle;
    auto done = idle.get_future();
    asio::post(*loop, [&idle] { idle.set_value(); });
    done.wait();
  }
  std::vector<int32_t> all;
  for (auto& l : run->latency) all.insert(all.end(), l.begin(), l.end());
  const uint64_t delivered = run->delivered.load();
  const double send_s = (send_end - start) / 1e6;
  const double busy_s = (measured_end - start) / 1e6;
  const double max_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
  const double p50 = Quantile(all, 0.50), p99 = Quantile(all, 0.99);
  std::printf("%7zu %7d %7.0f %8llu %8.0f %10llu %10.0f %7llu %6llu %7.2f %7.2f %8.2f %6.0f%%\n",
              players, rate, options_.seconds, static_cast<unsigned long long>(sent), sent / send_s,
              static_cast<unsigned long long>(delivered), delivered / busy_s,
              static_cast<unsigned long long>(expected > delivered ? expected - delivered : 0),
              static_cast<unsigned long long>(run->duplicated.load()), p50, p99, max_ms,
              100.0 * (cpu_end - cpu_start) / busy_s);
  std::fflush(stdout);
  lost_ += expected > delivered ? expected - delivered : 0;
  duplicated_ += run->duplicated.load();
}

int Load::Main() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (!StartServer()) return 2;
  std::vector<std::string> emails, sessions;
  const auto t0 = Clock::now();
  if (!SignIn(&emails, &sessions)) return 2;
  const auto t1 = Clock::now();
  if (!Bind(emails, sessions)) return 2;
  const auto t2 = Clock::now();
  std::printf(
      "# %d players signed in over HTTPS in %.2f s and bound on the game server in %.2f s\n",
      options_.players, std::chrono::duration<double>(t1 - t0).count(),
      std::chrono::duration<double>(t2 - t1).count());
  std::printf("# %7s %7s %7s %8s %8s %10s %10s %7s %6s %7s %7s %8s %7s\n", "players", "rate/s",
              "seconds", "sent", "sent/s", "delivered", "deliv/s", "lost", "dup", "p50 ms",
              "p99 ms", "max ms", "server");
  for (size_t i = 0; i < options_.rates.size(); ++i)
    Offer(static_cast<int>(i + 1), options_.rates[i]);
  for (auto& loop : loops_) loop->stop();
  for (auto& t : loop_threads_) t.join();
  receivers_.clear();
  child_.reset();
  if (!options_.keep_data) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  } else {
    std::printf("# server data and log kept in %s\n", dir_.c_str());
  }
  return lost_ == 0 && duplicated_ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  auto options = Parse(argc, argv);
  if (!options) return 2;
  Load load(*options);
  return load.Main();
}
