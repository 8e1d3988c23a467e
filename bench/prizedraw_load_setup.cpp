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

#include <CLI/CLI.hpp>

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

}  // namespace

namespace fs = std::filesystem;

std::string DefaultServer() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "prizedraw-devserver";
  for (const fs::path& candidate :
       {self.parent_path() / "prizedraw-devserver",
        self.parent_path().parent_path() / "devserver" / "prizedraw-devserver"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "prizedraw-devserver";
}

std::string DefaultServicesScript() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  const fs::path beside = self.parent_path() / "test_services.sh";
  return fs::exists(beside, ec) ? beside.string() : "";
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  CLI::App app(
      "prizedraw-load: chat load on a reference back end, started as a child process "
      "or running already (a cluster behind its balancer)",
      "prizedraw-load");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.get_formatter()->column_width(28);
  app.footer(
      "Players register and sign in with the back end's real password hash (a few seconds per "
      "hundred players), and their game connections keep Nagle's algorithm on, as the client "
      "does.");
  app.set_version_flag("--version", std::string("prizedraw-load ") + PRIZEDRAW_VERSION);
  const auto positive = CLI::Range(1, 1000000000);
  const auto duration = CLI::Range(0.001, 86400.0);
  app.add_option("--players", o.players, "players signed in and bound")
      ->type_name("N")
      ->check(positive)
      ->capture_default_str();
  app.add_option_function<int>(
         "--rate", [&o](int r) { o.rates = {r}; }, "chat messages offered per second, in all")
      ->type_name("R")
      ->check(positive)
      ->default_str("1000");
  app.add_option("--rates", o.rates,
                 "several rates, one after the other on the same players; one line each")
      ->type_name("R1,R2,...")
      ->delimiter(',')
      ->check(positive);
  app.add_option("--seconds", o.seconds, "how long each rate is offered")
      ->type_name("S")
      ->check(duration)
      ->capture_default_str();
  app.add_option("--drain", o.drain_seconds, "how long late deliveries are awaited after each rate")
      ->type_name("S")
      ->check(duration)
      ->capture_default_str();
  auto child = "A back end of its own";
  app.add_option("--address", o.address, "loopback address of the child back end (game port 7781)")
      ->type_name("IP")
      ->capture_default_str()
      ->group(child);
  app.add_option("--server", o.server,
                 "the prizedraw-devserver program (default: the one beside this one)")
      ->type_name("PATH")
      ->group(child);
  app.add_option("--server-threads", o.server_threads, "event loops of each of the child's servers")
      ->type_name("N")
      ->check(positive)
      ->group(child);
  app.add_flag("--postgres-redis", o.postgres_redis,
               "the child back end on PostgreSQL and Redis (throwaway servers on 127.0.0.1, "
               "started and stopped by this program) instead of SQLite")
      ->group(child);
  app.add_option("--services-script", o.services_script,
                 "with --postgres-redis: the source tree's scripts/test_services.sh (default: "
                 "the build tree's copy beside this program)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile)
      ->group(child);
  app.add_option("--processes", o.processes,
                 "game-server processes on the one store and fan-out (more than 1 needs "
                 "--postgres-redis); players spread over them")
      ->type_name("N")
      ->check(positive)
      ->capture_default_str()
      ->group(child);
  app.add_flag("--cheap-password-hash", o.cheap_password_hash,
               "the child's cheapest password hash, to try a load quickly (the reported figures "
               "use the real one)")
      ->group(child);
  app.add_flag("--keep-data", o.keep_data, "keep the child's data folder and log")->group(child);
  app.add_option("--client-threads", o.client_threads, "event loops that receive for the players")
      ->type_name("N")
      ->check(positive)
      ->capture_default_str();
  app.add_option("--rounds", o.rounds,
                 "offer each rate N times, interleaved with the ceiling; the summary gives the "
                 "median and the spread of the rounds")
      ->type_name("N")
      ->check(positive)
      ->capture_default_str();
  app.add_flag("--ceiling", o.ceiling,
               "also offer each rate to a minimal fan-out in this program (the same bytes, as "
               "many threads as the server has loops): the ceiling that the server's deliveries "
               "per CPU second are held against");
  app.add_flag("--table", o.table, "print the summary as scripts/bench.sh's TABLE lines too");
  auto running = "A back end that runs already (each run registers players of its own)";
  app.add_option("--web-url", o.web_url, "its web service (https://HOST:PORT)")
      ->type_name("URL")
      ->group(running);
  app.add_option("--game-server", o.game_server, "its game server (port 7781)")
      ->type_name("IP")
      ->group(running);
  app.add_option("--ca-file", o.ca_file, "the CA its certificate is signed by")
      ->type_name("FILE")
      ->group(running);
  app.add_option("--server-pids", o.server_pids,
                 "the processes whose CPU time the \"CPU\" and \"per CPU s\" columns count")
      ->type_name("P1,P2,...")
      ->delimiter(',')
      ->check(positive)
      ->group(running);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version: 0; a mistake: its reason, and 2.
    std::exit(app.exit(e) == 0 ? 0 : 2);
  }
  if (!o.web_url.empty() && (o.game_server.empty() || o.ca_file.empty())) {
    std::fprintf(stderr, "prizedraw-load: --web-url needs --game-server and --ca-file\n");
    return std::nullopt;
  }
  if (!o.web_url.empty() && (o.postgres_redis || o.processes > 1)) {
    std::fprintf(stderr,
                 "prizedraw-load: --postgres-redis and --processes start a back end; --web-url "
                 "takes one that runs already\n");
    return std::nullopt;
  }
  if (o.postgres_redis && o.services_script.empty()) o.services_script = DefaultServicesScript();
  if (o.postgres_redis && o.services_script.empty()) {
    std::fprintf(stderr,
                 "prizedraw-load: --postgres-redis needs scripts/test_services.sh of the source "
                 "tree: give it with --services-script\n");
    return std::nullopt;
  }
  if (o.processes > 1 && !o.postgres_redis) {
    std::fprintf(stderr, "prizedraw-load: --processes %d needs --postgres-redis\n", o.processes);
    return std::nullopt;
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

double Child::ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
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
