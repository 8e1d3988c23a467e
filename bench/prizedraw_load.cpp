// prizedraw-load: the chat load on a reference back end. Starts
// prizedraw-devserver as a child process on a fresh data folder (or takes one
// that runs already, such as a cluster behind its balancer), registers and
// signs in the players over HTTPS, binds each on the game server with SET_NAME,
// then offers chat at each rate asked for and reports, one line per rate: sent,
// delivered, send-to-arrival latency (p50, p99, max), lost and duplicated
// deliveries, and the server's CPU. Every message reaches every player, the
// sender included, so a rate of R messages a second asks for R x players
// deliveries a second.
//
//   prizedraw-load --players 200 --rates 1000,2000,5000 --seconds 10
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "fanout_ceiling.h"
#include "platform/web_client.h"
#include "prizedraw_load_setup.h"
#include "session/web_reply.h"
#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using pd::wire::Tags;
using namespace pd::bench;

int64_t MicrosSince(Clock::time_point origin) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

// What one receiving loop counts during a rate, written by that loop only (and
// read by the sender, which only watches the sum grow), each on a cache line
// of its own so that the loops never contend for one.
struct alignas(64) LoopCount {
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> duplicated{0};
  std::atomic<int64_t> last_arrival{0};
};

// What one offered rate collects. Each receiver's `seen` and each loop's
// latencies and counts are written on that receiver's loop only.
struct Run {
  int number = 0;
  size_t planned = 0;
  std::vector<std::vector<uint8_t>> seen;     // per receiver, per message
  std::vector<std::vector<int32_t>> latency;  // per loop, microseconds
  std::unique_ptr<std::atomic<int64_t>[]>
      sent_at;                          // per message, stored by the sender before it sends
  std::unique_ptr<LoopCount[]> counts;  // per loop
  size_t loops = 0;
  uint64_t Delivered() const {
    uint64_t n = 0;
    for (size_t i = 0; i < loops; ++i) n += counts[i].delivered.load(std::memory_order_relaxed);
    return n;
  }
  uint64_t Duplicated() const {
    uint64_t n = 0;
    for (size_t i = 0; i < loops; ++i) n += counts[i].duplicated.load(std::memory_order_relaxed);
    return n;
  }
  int64_t LastArrival() const {
    int64_t t = 0;
    for (size_t i = 0; i < loops; ++i)
      t = std::max(t, counts[i].last_arrival.load(std::memory_order_relaxed));
    return t;
  }
};

// "L<run>g<message>" from a broadcast chat record "date#name#message#id", read
// straight from the record's UTF-16LE bytes: the receiving
// loops decode some millions of frames a second, and a text made of each would
// make the load client, not the server, the bottleneck.
bool ParseStampUtf16(std::span<const uint8_t> text, int* run, size_t* message) {
  const size_t units = text.size() / 2;
  auto unit = [&](size_t i) { return static_cast<uint16_t>(text[2 * i] | (text[2 * i + 1] << 8)); };
  size_t i = 0;
  for (int hashes = 0; i < units && hashes < 2; ++i) hashes += unit(i) == '#';
  if (i >= units || unit(i) != 'L') return false;
  auto number = [&](size_t* at, uint64_t* value) {
    const size_t from = *at;
    *value = 0;
    while (*at < units && unit(*at) >= '0' && unit(*at) <= '9' && *at - from < 12)
      *value = *value * 10 + (unit((*at)++) - '0');
    return *at > from;
  };
  uint64_t r = 0, m = 0;
  ++i;
  if (!number(&i, &r) || i >= units || unit(i) != 'g') return false;
  ++i;
  if (!number(&i, &m) || i >= units || unit(i) != '#') return false;
  *run = static_cast<int>(r);
  *message = static_cast<size_t>(m);
  return true;
}

struct Receiver {
  Receiver(asio::io_context& loop, int fd, size_t index, size_t loop_index)
      : socket(loop, tcp::v4(), fd), index(index), loop_index(loop_index), decoder(1 << 20) {}
  tcp::socket socket;
  size_t index;
  size_t loop_index;
  pd::wire::FrameDecoder decoder;
  // Frames are views of it (no copy each); every frame is handled before the
  // next read writes it again.
  pd::wire::ReceiveChunk chunk = pd::wire::ReceiveChunk::Make(64 * 1024);
};

// Where a rate is offered: the back end's players, or the ceiling's connections.
struct Target {
  std::string name;
  std::vector<int> fds;  // the senders, player by player
  std::vector<std::shared_ptr<Receiver>> receivers;
  std::function<double()> cpu_seconds;
};

// What one offered rate gave.
struct Round {
  uint64_t sent = 0, expected = 0, delivered = 0, duplicated = 0;
  double p50 = 0, p99 = 0, max_ms = 0;
  double cpu_s = 0, busy_s = 0;
  uint64_t lost() const { return expected > delivered ? expected - delivered : 0; }
  // Deliveries per second of one core's time.
  double per_core() const { return cpu_s > 0 ? static_cast<double>(delivered) / cpu_s : 0; }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double v, const char* unit, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f%s", decimals, v, unit);
  return buf;
}

// "median (spread min–max)".
std::string WithSpread(std::vector<double> v, const char* unit, int decimals) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return "—";
  return Fixed(Median(v), unit, decimals) + " (" + Fixed(v.front(), "", decimals) + "–" +
         Fixed(v.back(), unit, decimals) + ")";
}

// The n-th loopback address after `ip` ("127.0.0.90" + 1 = "127.0.0.91").
std::string AddressAfter(const std::string& ip, int n) {
  in_addr a{};
  ::inet_pton(AF_INET, ip.c_str(), &a);
  a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(n));
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

class Load {
 public:
  explicit Load(const Options& o) : options_(o) {}
  int Main();

 private:
  // A game-server process and the web door its players sign in through: a
  // child of this program's, or the running back end's balancer.
  struct Process {
    std::string address;
    int web_port = 0;
    std::string base_url, ca_file;
    std::unique_ptr<Child> child;
  };
  bool StartServices();
  bool StartServers();
  bool SignIn(std::vector<std::string>* emails, std::vector<std::string>* sessions);
  bool Bind(const std::vector<std::string>& emails, const std::vector<std::string>& sessions);
  bool StartCeiling();
  void StartLoops();
  void Receive(const std::shared_ptr<Receiver>& r);
  void OnFrames(Receiver& r, int64_t now);
  Round Offer(Target& target, int number, int rate);
  void Summarise(int rate, const std::vector<Round>& server, const std::vector<Round>& ceiling);
  std::string Deployment() const;

  const Options& options_;
  fs::path dir_;
  std::string store_arg_, fanout_arg_;
  std::vector<Process> processes_;
  // The players' accounts are named from it: a running back end's store may
  // hold an earlier run's.
  std::string prefix_ = "load";
  Clock::time_point origin_ = Clock::now();
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<std::thread> loop_threads_;
  Target server_{"back end", {}, {}, {}};
  Target ceiling_target_{"ceiling", {}, {}, {}};
  std::unique_ptr<FanoutCeiling> ceiling_;
  std::atomic<Run*> run_{nullptr};
  uint64_t lost_ = 0;
  uint64_t duplicated_ = 0;
};

std::string Load::Deployment() const {
  if (!options_.web_url.empty()) return "the back end at " + options_.web_url;
  std::string d = options_.postgres_redis ? "PostgreSQL + Redis" : "SQLite";
  if (options_.processes > 1) d += ", " + std::to_string(options_.processes) + " processes";
  if (options_.server_threads > 0)
    d += ", " + std::to_string(options_.server_threads) + " loops each";
  return d;
}

bool Load::StartServices() {
  // Throwaway servers on 127.0.0.1 with passwords made for the run, each
  // commit flushed to disk as a real deployment's would be.
  const fs::path state = dir_ / "services";
  // (PRIZEDRAW_SERVICES_DURABLE= in the environment turns the flushes off, to
  // see what they cost.)
  const std::string command =
      std::string("PRIZEDRAW_SERVICES_DURABLE=${PRIZEDRAW_SERVICES_DURABLE-1} bash '") +
      options_.services_script + "' start '" + state.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "prizedraw-load: PostgreSQL and Redis did not start\n");
    return false;
  }
  std::ifstream env(state / "services.env");
  std::string line, pg, redis;
  while (std::getline(env, line)) {
    if (line.rfind("PRIZEDRAW_TEST_POSTGRES=", 0) == 0) pg = line.substr(line.find('=') + 1);
    if (line.rfind("PRIZEDRAW_TEST_REDIS=", 0) == 0) redis = line.substr(line.find('=') + 1);
  }
  // scheme://user:password@host... -> the password into the environment the
  // children inherit, the address without it onto their command lines.
  auto split = [](const std::string& uri, std::string* password) {
    const size_t scheme = uri.find("://") + 3;
    const size_t at = uri.rfind('@');
    const size_t colon = uri.find(':', scheme);
    if (at == std::string::npos || colon == std::string::npos || colon > at) return uri;
    *password = uri.substr(colon + 1, at - colon - 1);
    return uri.substr(0, colon) + uri.substr(at);
  };
  std::string pg_password, redis_password;
  store_arg_ = split(pg, &pg_password);
  fanout_arg_ = split(redis, &redis_password);
  if (store_arg_.empty() || fanout_arg_.empty()) return false;
  ::setenv("PGPASSWORD", pg_password.c_str(), 1);
  ::setenv("PRIZEDRAW_REDIS_PASSWORD", redis_password.c_str(), 1);
  return true;
}

bool Load::StartServers() {
  if (!options_.web_url.empty()) {
    Process running;
    running.address = options_.game_server;
    running.base_url = options_.web_url;
    running.ca_file = options_.ca_file;
    processes_.push_back(std::move(running));
    // Accounts of this run's own, beside whatever the store holds already.
    prefix_ = "load" + std::to_string(::getpid()) + "t" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000) +
              "-";
    server_.cpu_seconds = [this] {
      double total = 0;
      for (int pid : options_.server_pids) total += Child::ProcessCpuSeconds(pid);
      return total;
    };
    return true;
  }
  const std::string many = std::to_string(options_.players * 4 + 64);
  int per_player_per_minute = 60;
  for (int r : options_.rates) {
    per_player_per_minute = std::max(per_player_per_minute,
                                     static_cast<int>(std::ceil(r * 60.0 * 2 / options_.players)));
  }
  for (int p = 0; p < options_.processes; ++p) {
    Process proc;
    proc.address = AddressAfter(options_.address, p);
    proc.web_port = FreePort(proc.address);
    if (proc.web_port == 0) {
      std::fprintf(stderr, "prizedraw-load: no free port on %s\n", proc.address.c_str());
      return false;
    }
    const fs::path data = dir_ / ("server" + std::to_string(p));
    std::vector<std::string> args = {
        "--data", data.string(), "--web-address", proc.address, "--web-port",
        std::to_string(proc.web_port), "--game-address", proc.address,
        // The operator's endpoints on a port of their own that is free.
        "--operator-port", "0",
        // Every player comes from one address, as fast as the loop goes.
        "--game-per-address", many, "--game-unbound-per-address", many,
        "--signin-per-minute-address", many, "--registrations-per-hour", many, "--chat-burst",
        std::to_string(per_player_per_minute), "--chat-per-minute",
        std::to_string(per_player_per_minute)};
    if (options_.server_threads > 0) {
      args.push_back("--threads");
      args.push_back(std::to_string(options_.server_threads));
    }
    if (options_.cheap_password_hash) args.push_back("--fast-password-hash");
    if (options_.postgres_redis) {
      for (const std::string& a :
           {std::string("--store"), store_arg_, std::string("--fanout"), fanout_arg_,
            std::string("--draw-key"), (dir_ / "draw-seed.key").string()}) {
        args.push_back(a);
      }
    }
    proc.child = std::make_unique<Child>();
    if (!proc.child->Spawn(options_.server, args, dir_ / ("server" + std::to_string(p) + ".log"))) {
      std::fprintf(stderr, "prizedraw-load: cannot start %s\n", options_.server.c_str());
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool up = false;
    while (!up && Clock::now() < deadline && proc.child->Alive()) {
      up = Accepts(proc.address, static_cast<uint16_t>(proc.web_port)) &&
           Accepts(proc.address, 7781) && fs::exists(data / "tls" / "ca.pem");
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
      std::fprintf(stderr, "prizedraw-load: the server did not come up; see %s\n",
                   (dir_ / ("server" + std::to_string(p) + ".log")).c_str());
      return false;
    }
    proc.base_url = "https://" + proc.address + ":" + std::to_string(proc.web_port);
    proc.ca_file = (data / "tls" / "ca.pem").string();
    processes_.push_back(std::move(proc));
  }
  server_.cpu_seconds = [this] {
    double total = 0;
    for (const auto& p : processes_) total += p.child->CpuSeconds();
    return total;
  };
  return true;
}

bool Load::SignIn(std::vector<std::string>* emails, std::vector<std::string>* sessions) {
  const size_t n = static_cast<size_t>(options_.players);
  emails->resize(n);
  sessions->resize(n);
  // Player i plays on process i % processes, and signs in through its web door.
  for (size_t p = 0; p < processes_.size(); ++p) {
    auto web =
        pd::platform::MakeCurlTransport(pd::platform::CurlTransportOptions{processes_[p].ca_file});
    const std::string& base = processes_[p].base_url;
    std::vector<size_t> mine;
    std::vector<pd::platform::WebRequest> registrations, signins;
    for (size_t i = p; i < n; i += processes_.size()) {
      mine.push_back(i);
      (*emails)[i] = prefix_ + std::to_string(i) + "@example.test";
      const std::string password = "pw-load-" + std::to_string(i);
      registrations.push_back({base + "/rodorEZ_register.php",
                               {{"username", "L" + prefix_ + std::to_string(i)},
                                {"password", password},
                                {"email", (*emails)[i]},
                                {"code", ""}}});
      signins.push_back({base + "/rodorEZ_login_nowgg.php",
                         {{"email", (*emails)[i]},
                          {"password", password},
                          {"version", "1.0.0"},
                          {"platform", "Android"}}});
    }
    auto registered = PostAll(*web, registrations);
    for (size_t k = 0; k < registered.size(); ++k) {
      if (registered[k] != "Registration Successful, you can now login.") {
        std::fprintf(stderr, "prizedraw-load: registration %zu answered \"%s\"\n", mine[k],
                     registered[k].c_str());
        return false;
      }
    }
    auto replies = PostAll(*web, signins);
    for (size_t k = 0; k < replies.size(); ++k) {
      auto session = pd::session::GetDataValue(pd::session::SplitRecords(replies[k])[0], "session:")
                         .value_or("");
      if (session.empty()) {
        std::fprintf(stderr, "prizedraw-load: sign-in %zu answered \"%s\"\n", mine[k],
                     replies[k].c_str());
        return false;
      }
      (*sessions)[mine[k]] = session;
    }
  }
  return true;
}

bool Load::Bind(const std::vector<std::string>& emails, const std::vector<std::string>& sessions) {
  const size_t n = emails.size();
  server_.fds.assign(n, -1);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (size_t i; !failed.load() && (i = next.fetch_add(1)) < n;) {
        std::string error;
        auto fd = ConnectAndBind(processes_[i % processes_.size()].address, emails[i], sessions[i],
                                 static_cast<int>(i), &error);
        if (!fd) {
          std::fprintf(stderr, "prizedraw-load: player %zu: %s\n", i, error.c_str());
          failed.store(true);
          return;
        }
        server_.fds[i] = *fd;
      }
    });
  }
  for (auto& w : workers) w.join();
  return !failed.load();
}

bool Load::StartCeiling() {
  ceiling_ = std::make_unique<FanoutCeiling>();
  const std::string ip = AddressAfter(options_.address, options_.processes);
  if (!ceiling_->Listen(ip)) return false;
  const sockaddr_in at = Address(ip, ceiling_->port());
  for (int i = 0; i < options_.players; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return false;
    ceiling_target_.fds.push_back(fd);
  }
  const int threads = options_.server_threads > 0
                          ? options_.server_threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!ceiling_->Start(options_.players, threads)) return false;
  ceiling_target_.cpu_seconds = [this] { return ceiling_->CpuSeconds(); };
  return true;
}

void Load::StartLoops() {
  for (int t = 0; t < options_.client_threads; ++t)
    loops_.push_back(std::make_unique<asio::io_context>(1));
  for (Target* target : {&server_, &ceiling_target_}) {
    for (size_t i = 0; i < target->fds.size(); ++i) {
      const size_t l = i % loops_.size();
      target->receivers.push_back(std::make_shared<Receiver>(*loops_[l], target->fds[i], i, l));
    }
    for (auto& r : target->receivers)
      asio::post(r->socket.get_executor(), [this, r] { Receive(r); });
  }
  for (auto& loop : loops_) loop_threads_.emplace_back([l = loop.get()] { l->run(); });
}

void Load::Receive(const std::shared_ptr<Receiver>& r) {
  r->socket.async_read_some(asio::buffer(r->chunk.bytes.get(), r->chunk.capacity),
                            [this, r](boost::system::error_code ec, size_t n) {
                              if (ec) return;  // the server closed it, or the load is over
                              const int64_t now = MicrosSince(origin_);
                              if (!r->decoder.Feed(r->chunk, n).ok()) return;
                              OnFrames(*r, now);
                              // Every frame of it is gone by now, unless the decoder kept a view.
                              if (r->chunk.bytes.use_count() > 1)
                                r->chunk = pd::wire::ReceiveChunk::Make(64 * 1024);
                              Receive(r);
                            });
}

void Load::OnFrames(Receiver& r, int64_t now) {
  Run* run = run_.load(std::memory_order_acquire);
  while (auto f = r.decoder.Next()) {
    if (!run || !f->is_application() || f->tag != Tags::SEND_CHAT) continue;
    const std::span<const uint8_t> payload(f->payload);
    pd::wire::PayloadReader reader(payload);
    auto count_bytes = reader.ReadInt32();
    int number = 0;
    size_t message = 0;
    if (!count_bytes || *count_bytes < 0 ||
        static_cast<size_t>(*count_bytes) > payload.size() - 4 ||
        !ParseStampUtf16(payload.subspan(4, static_cast<size_t>(*count_bytes)), &number,
                         &message) ||
        number != run->number || message >= run->planned)
      continue;
    LoopCount& count = run->counts[r.loop_index];
    uint8_t& seen = run->seen[r.index][message];
    if (seen) {
      count.duplicated.store(count.duplicated.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
      continue;
    }
    seen = 1;
    count.delivered.store(count.delivered.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    run->latency[r.loop_index].push_back(
        static_cast<int32_t>(now - run->sent_at[message].load(std::memory_order_relaxed)));
    if (now > count.last_arrival.load(std::memory_order_relaxed))
      count.last_arrival.store(now, std::memory_order_relaxed);
  }
}

// Takes the element at floor(q * n), held to the last one: for 1000 values, p99 is index 990 of
// the sorted order. Only that element is put in place, so v is reordered but keeps its values and
// can be used again. Microseconds in, milliseconds out; 0 for an empty list.
double Quantile(std::vector<int32_t>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

Round Load::Offer(Target& target, int number, int rate) {
  const size_t players = target.receivers.size();
  auto run = std::make_unique<Run>();
  run->number = number;
  run->planned = static_cast<size_t>(std::llround(rate * options_.seconds));
  run->seen.assign(players, std::vector<uint8_t>(run->planned, 0));
  run->latency.resize(loops_.size());
  run->loops = loops_.size();
  run->counts = std::make_unique<LoopCount[]>(loops_.size());
  for (auto& l : run->latency) l.reserve(run->planned * players / loops_.size() + 16);
  run->sent_at = std::make_unique<std::atomic<int64_t>[]>(run->planned);
  run_.store(run.get(), std::memory_order_release);

  const double cpu_start = target.cpu_seconds();
  const int64_t start = MicrosSince(origin_);
  Round out;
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
    if (SendAll(target.fds[g % players], frame)) ++out.sent;
  }
  const int64_t send_end = MicrosSince(origin_);
  out.expected = out.sent * players;
  const auto drain_end =
      Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options_.drain_seconds * 1000));
  while (run->Delivered() < out.expected && Clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Late duplicates would show here.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.cpu_s = target.cpu_seconds() - cpu_start;
  const int64_t measured_end = std::max(send_end, run->LastArrival());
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
  out.delivered = run->Delivered();
  out.duplicated = run->Duplicated();
  const double send_s = (send_end - start) / 1e6;
  out.busy_s = (measured_end - start) / 1e6;
  out.max_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
  out.p50 = Quantile(all, 0.50);
  out.p99 = Quantile(all, 0.99);
  std::printf(
      "%-9s %7zu %7d %7.0f %8llu %8.0f %10llu %10.0f %7llu %6llu %7.2f %7.2f %8.2f %6.0f%% "
      "%9.0f\n",
      target.name.c_str(), players, rate, options_.seconds,
      static_cast<unsigned long long>(out.sent), out.sent / send_s,
      static_cast<unsigned long long>(out.delivered), out.delivered / out.busy_s,
      static_cast<unsigned long long>(out.lost()), static_cast<unsigned long long>(out.duplicated),
      out.p50, out.p99, out.max_ms, 100.0 * out.cpu_s / out.busy_s, out.per_core());
  std::fflush(stdout);
  lost_ += out.lost();
  duplicated_ += out.duplicated;
  return out;
}

void Load::Summarise(int rate, const std::vector<Round>& server,
                     const std::vector<Round>& ceiling) {
  std::vector<double> p99, per_core, ceiling_p99, ceiling_per_core, ratio;
  for (size_t i = 0; i < server.size(); ++i) {
    p99.push_back(server[i].p99);
    per_core.push_back(server[i].per_core());
    if (i < ceiling.size()) {
      ceiling_p99.push_back(ceiling[i].p99);
      ceiling_per_core.push_back(ceiling[i].per_core());
      ratio.push_back(server[i].per_core() / std::max(1.0, ceiling[i].per_core()));
    }
  }
  std::printf("# %d players x %d/s (%s), %zu rounds: p99 %s, deliveries per CPU second %s",
              options_.players, rate, Deployment().c_str(), server.size(),
              WithSpread(p99, " ms", 2).c_str(), WithSpread(per_core, "", 0).c_str());
  if (!ceiling.empty()) {
    std::printf("; ceiling p99 %s, per CPU second %s; ratio %s",
                WithSpread(ceiling_p99, " ms", 2).c_str(),
                WithSpread(ceiling_per_core, "", 0).c_str(), WithSpread(ratio, "×", 2).c_str());
  }
  std::printf("\n");
  if (!options_.table) return;
  using namespace pd::bench;
  char what[160];
  std::snprintf(what, sizeof what, "chat fan-out, %d players × %d/s, %s", options_.players, rate,
                Deployment().c_str());
  const double median_p99 = Median(p99);
  PrintTableLine(
      std::string(what) + ": p99 (" + std::to_string(server.size()) + " rounds, spread " +
          WithSpread(p99, " ms", 2).substr(WithSpread(p99, " ms", 2).find('(') + 1),
      Fixed(median_p99, " ms", 2),
      ceiling.empty() ? "—" : "minimal fan-out " + Fixed(Median(ceiling_p99), " ms", 2),
      ceiling.empty() ? "—" : FormatRatio(median_p99 / std::max(0.01, Median(ceiling_p99))),
      "≤ 10 ms", VerdictAtMost(median_p99, 10));
  if (!ceiling.empty()) {
    const double r = Median(ratio);
    PrintTableLine(std::string(what) + ": deliveries per CPU second (ratio spread " +
                       WithSpread(ratio, "×", 2).substr(WithSpread(ratio, "×", 2).find('(') + 1),
                   Fixed(Median(per_core), "/s", 0),
                   "minimal fan-out " + Fixed(Median(ceiling_per_core), "/s", 0), FormatRatio(r),
                   "≥ 0.5 × the minimal fan-out", VerdictAtLeast(r, 0.5));
  }
}

int Load::Main() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  dir_ = fs::temp_directory_path() / ("prizedraw-load-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  const auto stop_services = [this] {
    if (!options_.postgres_redis) return;
    const std::string command = std::string("bash '") + options_.services_script + "' stop '" +
                                (dir_ / "services").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "prizedraw-load: stopping PostgreSQL and Redis failed\n");
  };
  int status = 2;
  if ((!options_.postgres_redis || StartServices()) && StartServers()) {
    std::vector<std::string> emails, sessions;
    const auto t0 = Clock::now();
    if (SignIn(&emails, &sessions)) {
      const auto t1 = Clock::now();
      if (Bind(emails, sessions) && (!options_.ceiling || StartCeiling())) {
        const auto t2 = Clock::now();
        StartLoops();
        std::printf(
            "# %s: %d players registered and signed in over HTTPS (%s password hash) in "
            "%.2f s and bound on the game server in %.2f s\n",
            Deployment().c_str(), options_.players,
            !options_.web_url.empty()      ? "its own"
            : options_.cheap_password_hash ? "the cheapest"
                                           : "the real",
            std::chrono::duration<double>(t1 - t0).count(),
            std::chrono::duration<double>(t2 - t1).count());
        std::printf("# %-7s %7s %7s %7s %8s %8s %10s %10s %7s %6s %7s %7s %8s %7s %9s\n", "to",
                    "players", "rate/s", "seconds", "sent", "sent/s", "delivered", "deliv/s",
                    "lost", "dup", "p50 ms", "p99 ms", "max ms", "CPU", "per CPU s");
        int number = 0;
        for (int rate : options_.rates) {
          std::vector<Round> server, ceiling;
          for (int round = 0; round < options_.rounds; ++round) {
            // Interleaved, so that the machine's other work moves both alike.
            if (ceiling_) ceiling.push_back(Offer(ceiling_target_, ++number, rate));
            server.push_back(Offer(server_, ++number, rate));
          }
          Summarise(rate, server, ceiling);
        }
        status = lost_ == 0 && duplicated_ == 0 ? 0 : 1;
      }
    }
  }
  for (auto& loop : loops_) loop->stop();
  for (auto& t : loop_threads_) t.join();
  server_.receivers.clear();
  ceiling_target_.receivers.clear();
  if (ceiling_) ceiling_->Stop();
  processes_.clear();
  stop_services();
  if (!options_.keep_data) {
    fs::remove_all(dir_, ec);
  } else {
    std::printf("# server data and logs kept in %s\n", dir_.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  auto options = Parse(argc, argv);
  if (!options) return 2;
  if (options->server.empty()) options->server = DefaultServer();
  Load load(*options);
  return load.Main();
}
