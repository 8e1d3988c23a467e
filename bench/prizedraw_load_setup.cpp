#include "prizedraw_load_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string_view>
#include <thread>

#include "session/web_reply.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

extern char** environ;

namespace pd::bench {

namespace {

using Clock = std::chrono::steady_clock;
using pd::wire::Tags;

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
  --rounds N         offer each rate N times, interleaved with the ceiling (default 1);
                     the summary gives the median and the spread of the rounds
  --ceiling          also offer each rate to a minimal fan-out in this program (the
                     same bytes, as many threads as the server has loops): the ceiling
                     that the server's deliveries per CPU second are held against
  --postgres-redis   the back end on PostgreSQL and Redis (throwaway servers on
                     127.0.0.1, started and stopped by this program) instead of SQLite
  --processes N      game-server processes on the one store and fan-out (default 1;
                     more than 1 needs --postgres-redis); players spread over them
  --table            print the summary as scripts/bench.sh's TABLE lines too
  --cheap-password-hash  the back end's cheapest hash, to try a load quickly (the
                     reported figures use the real one)
  --keep-data        keep the server's data folder and log

Players register and sign in with the back end's real password hash (a few
seconds per hundred players), and their game connections keep Nagle's algorithm
on, as the client does.
)";

std::optional<int> ToInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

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
    } else if (a == "--rounds" && (n = positive())) {
      o.rounds = *n;
    } else if (a == "--ceiling") {
      o.ceiling = true;
    } else if (a == "--postgres-redis") {
      o.postgres_redis = true;
    } else if (a == "--processes" && (n = positive())) {
      o.processes = *n;
    } else if (a == "--table") {
      o.table = true;
    } else if (a == "--cheap-password-hash") {
      o.cheap_password_hash = true;
    } else if (a == "--keep-data") {
      o.keep_data = true;
    } else {
      return bad();
    }
  }
  if (o.processes > 1 && !o.postgres_redis) {
    std::fprintf(stderr, "prizedraw-load: --processes %d needs --postgres-redis\n", o.processes);
    return std::nullopt;
  }
  return o;
}

bool Child::Spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& log) {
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

bool Child::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

double Child::CpuSeconds() const {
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

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

sockaddr_in Address(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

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

std::vector<std::string> PostAll(pd::platform::WebTransport& web,
                                 const std::vector<pd::platform::WebRequest>& requests) {
  std::vector<std::string> bodies(requests.size());
  size_t started = 0, done = 0;
  constexpr size_t kInFlight = 32;
  // Each registration and sign-in runs the real password hash (~85 ms of a core
  // on a quiet machine, a few at a time): the bound grows with the posts.
  const auto deadline = Clock::now() + std::chrono::seconds(120) +
                        std::chrono::milliseconds(250) * static_cast<int64_t>(requests.size());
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
  // Nagle's algorithm stays on, as the client keeps it: each message goes out
  // with one send, and a message that waits for an ACK shows in the figures.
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

}  // namespace pd::bench
