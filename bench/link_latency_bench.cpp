// The game-server link's latency for a reply that follows a frame needing no
// answer (the re-login's RECONNECT_ME before the operation's own frame, or any
// two frames of one loop iteration), from the iteration that sends them until
// the reply's handler has run, the loop waiting for its next frames as the
// window waits (what arrives meanwhile is handed over at once). Beside it, a
// 16-byte TCP round trip on loopback sampled before each round, so that both
// see the same machine. The link keeps Nagle's algorithm on (no-delay off is
// how the game link is run); the frames of one iteration go out in one write at
// its end, so the second frame does not wait for the server's delayed ACK of
// the first. The same two frames written one by one (outside an iteration) show
// what that costs. A probe program: it prints its figures and the TABLE line.
//
//   link_latency_bench [rounds]   (default 300)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "game_peer/game_peer.h"
#include "net/link_fixture.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAddress = "127.0.0.172";

// Answers the leaderboard request at once; every other message needs no answer.
class Answering : public pd::testing::GamePeerHandler {
 public:
  pd::testing::GamePeer* peer = nullptr;
  void on_message(pd::testing::ConnectionId c, uint16_t tag, std::span<const uint8_t>) override {
    if (tag != pd::wire::Tags::LEADERBOARD) return;
    pd::wire::PayloadWriter w;
    w.WriteStringArray(std::vector<std::string>{"120#Ann", "95#Bob"});
    peer->send(c, pd::wire::Tags::LEADERBOARD, w.bytes());
  }
};

// Sends the two frames from inside a loop iteration when armed, as a controller
// or the re-login does.
class TwoFrames : public pd::platform::Component {
 public:
  std::string_view type_name() const override { return "TwoFrames"; }
  void Update() override {
    if (!armed) return;
    armed = false;
    link->advert_start();      // needs no answer
    link->fetchLeaderboard();  // answered
  }
  bool armed = false;
  pd::net::NetworkingManager* link = nullptr;
};

// 16-byte round trips on one loopback TCP connection to an echo thread: the
// anchor, sampled between the product's rounds so that both see the same
// machine.
class TcpRoundTrips {
 public:
  TcpRoundTrips() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        ::listen(listener_, 1) < 0)
      return;
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    echo_ = std::thread([this] {
      int s = ::accept(listener_, nullptr, nullptr);
      char buf[16];
      for (;;) {
        size_t got = 0;
        while (got < sizeof buf) {
          ssize_t n = ::recv(s, buf + got, sizeof buf - got, 0);
          if (n <= 0) {
            ::close(s);
            return;
          }
          got += static_cast<size_t>(n);
        }
        if (::send(s, buf, sizeof buf, MSG_NOSIGNAL) <= 0) break;
      }
      ::close(s);
    });
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ok_ = ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpRoundTrips() {
    if (client_ >= 0) ::close(client_);
    if (echo_.joinable()) echo_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  // One round trip, seconds; negative when it failed.
  double Once() {
    if (!ok_) return -1;
    char buf[16] = {};
    const auto t0 = Clock::now();
    if (::send(client_, buf, sizeof buf, MSG_NOSIGNAL) <= 0) return -1;
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::recv(client_, buf + got, sizeof buf - got, 0);
      if (n <= 0) return -1;
      got += static_cast<size_t>(n);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  bool ok_ = false;
  std::thread echo_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 300;
  Answering answering;
  pd::testing::GamePeer peer(pd::testing::GamePeerOptions{.address = kAddress}, &answering);
  answering.peer = &peer;
  if (auto started = peer.start(); !started) {
    std::fprintf(stderr, "link_latency_bench: the game peer did not start: %s\n",
                 started.error().message.c_str());
    return 1;
  }
  pd::net::LinkFixture f(kAddress);
  if (!f.link().Connect() || !f.link().IsConnected()) {
    std::fprintf(stderr, "link_latency_bench: no connection to the game peer\n");
    return 1;
  }
  auto* sender = f.engine().AddComponent<TwoFrames>(*f.engine().CreateElement("Sender"));
  sender->link = &f.link();
  f.engine().RunIteration();
  // When the reply has been handled (its handler raised the flag), as the loop
  // hands it over, between frames or in the next iteration.
  std::optional<Clock::time_point> handled;
  f.engine().AddIterationHook([&] {
    if (!handled && f.library().ticketBoardArrived) handled = Clock::now();
  });
  constexpr auto kFrame = std::chrono::microseconds(1000000 / 45);
  // After the frame that sent: the loop waits for its next frames as the window
  // does (what arrives meanwhile is handed over at once), until the reply has
  // been handled; seconds since t0, negative when none came within 2 s.
  auto reply_after = [&](Clock::time_point t0) {
    const auto give_up = t0 + std::chrono::seconds(2);
    auto next = t0;
    while (!handled && Clock::now() < give_up) {
      next += kFrame;
      f.engine().WaitForNextFrame(next);
      if (!handled) f.engine().RunIteration();
    }
    const double s = handled ? std::chrono::duration<double>(*handled - t0).count() : -1;
    handled.reset();
    f.library().ticketBoardArrived = false;
    return s;
  };

  TcpRoundTrips tcp;
  std::vector<double> batched, rtt;
  for (int i = 0; i < rounds; ++i) {
    rtt.push_back(tcp.Once());
    sender->armed = true;
    const auto t0 = Clock::now();
    f.engine().RunIteration();  // the two frames go out together at its end
    batched.push_back(reply_after(t0));
    if (rtt.back() < 0 || batched.back() < 0) {
      std::fprintf(stderr, "link_latency_bench: round %d failed\n", i);
      return 1;
    }
  }
  // The same frames written one by one, outside an iteration, as before: fewer
  // rounds, each costs the delayed ACK.
  std::vector<double> one_by_one;
  for (int i = 0; i < std::max(5, rounds / 30); ++i) {
    const auto t0 = Clock::now();
    f.link().advert_start();
    f.link().fetchLeaderboard();
    one_by_one.push_back(reply_after(t0));
  }
  peer.stop();

  using pd::bench::Spread;
  using pd::bench::SpreadOf;
  const Spread now = SpreadOf(batched), trip = SpreadOf(rtt);
  std::vector<double> in_trips;
  for (size_t i = 0; i < batched.size(); ++i) in_trips.push_back(batched[i] / rtt[i]);
  const Spread ratio_spread = SpreadOf(in_trips);
  auto secs = [](double v) { return pd::bench::FormatSeconds(v); };
  std::printf("reply after a silent frame, frames of one iteration in one write: %s\n",
              now.Text(secs).c_str());
  std::printf("the same two frames written one by one: %s\n",
              SpreadOf(one_by_one).Text(secs).c_str());
  std::printf("one TCP round trip, 16 bytes on loopback, between the rounds: %s\n",
              trip.Text(secs).c_str());
  const double ratio = now.median / trip.median;
  char ratio_text[96], outcome[64];
  std::snprintf(ratio_text, sizeof ratio_text, "%.1f round trips (per round %.1f, %.1f–%.1f)",
                ratio, ratio_spread.median, ratio_spread.low, ratio_spread.high);
  if (ratio <= 3) {
    std::snprintf(outcome, sizeof outcome, "met");
  } else {
    std::snprintf(outcome, sizeof outcome, "%.1f round trips over", ratio - 3);
  }
  pd::bench::PrintTableLine("game-link reply that follows a frame needing no answer, handled",
                            now.Text(secs), "1 TCP round trip " + trip.Text(secs), ratio_text,
                            "<= 3 round trips", outcome);
  return 0;
}
