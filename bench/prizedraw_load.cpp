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
#include <sys/resource.h>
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
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
