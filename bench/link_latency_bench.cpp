// The game-server link's latency for a reply that follows a frame needing no
// answer (the re-login's RECONNECT_ME before the operation's own frame, or any
// two frames of one loop iteration), beside one TCP round trip on loopback
// measured in the same run. The link keeps Nagle's algorithm on (no-delay off
// is how the game link is run); the frames of one iteration go out in one write at its end, so the
// second frame does not wait for the server's delayed ACK of the first. The same
// two frames written one by one (outside an iteration) show what that costs.
// A probe program: it prints its figures and the TABLE line at the end.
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
#include <thread>
#include <vector>

#include "game_peer/game_peer.h"
#include "net/link_fixture.h"
#include "transport_table.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAddress = "127.0.0.172";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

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

// One TCP round trip of 16 bytes on loopback, as the median of `rounds`.
double TcpRoundTrip(int rounds) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listener, 1) < 0)
    return -1;
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread echo([listener] {
    int s = ::accept(listener, nullptr, nullptr);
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
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  std::vector<double> times;
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[16] = {};
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      if (::send(c, buf, sizeof buf, MSG_NOSIGNAL) <= 0) break;
      size_t got = 0;
      while (got < sizeof buf) {
        ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }
  ::close(c);
  echo.join();
  ::close(listener);
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 300;
  Answering answering;
  pd::testing::GamePeer peer(pd::testing::GamePeerOptions{.address = kAddress, .port = 0},
                             &answering);
  answering.peer = &peer;
  if (auto started = peer.start(); !started) {
    std::fprintf(stderr, "link_latency_bench: the game peer did not start: %s\n",
                 started.error().message.c_str());
    return 1;
  }
  pd::net::LinkFixture f(kAddress, peer.port());
  if (!f.link().Connect() || !f.link().IsConnected()) {
    std::fprintf(stderr, "link_latency_bench: no connection to the game peer\n");
    return 1;
  }
  pd::platform::LinkClient& client = pd::net::NetworkingManagerTestAccess::client(f.link());
  auto* sender = f.engine().AddComponent<TwoFrames>(*f.engine().CreateElement("Sender"));
  sender->link = &f.link();
  f.engine().RunIteration();

  // Waits (bounded) for the reply to reach the client's queue; seconds since t0.
  auto reply_after = [&](Clock::time_point t0) {
    const auto deadline = t0 + std::chrono::seconds(2);
    while (client.queued_messages() == 0 && Clock::now() < deadline) {
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    f.engine().RunIteration();  // the reply is handled and the queue emptied
    return s;
  };

  std::vector<double> batched;
  for (int i = 0; i < rounds; ++i) {
    sender->armed = true;
    const auto t0 = Clock::now();
    f.engine().RunIteration();  // the two frames go out together at its end
    batched.push_back(reply_after(t0));
  }
  // The same frames written one by one, as before: fewer rounds, each costs the
  // delayed ACK.
  std::vector<double> one_by_one;
  for (int i = 0; i < std::max(5, rounds / 30); ++i) {
    const auto t0 = Clock::now();
    f.link().advert_start();
    f.link().fetchLeaderboard();
    one_by_one.push_back(reply_after(t0));
  }
  const double rtt = TcpRoundTrip(std::max(200, rounds));
  peer.stop();
  if (rtt <= 0) {
    std::fprintf(stderr, "link_latency_bench: the round-trip probe failed\n");
    return 1;
  }

  const double now = Median(batched);
  std::printf(
      "reply after a silent frame, frames of one iteration in one write: %s (median of %zu)\n",
      pd::bench::FormatSeconds(now).c_str(), batched.size());
  std::printf("the same two frames written one by one: %s (median of %zu)\n",
              pd::bench::FormatSeconds(Median(one_by_one)).c_str(), one_by_one.size());
  std::printf("one TCP round trip, 16 bytes on loopback: %s\n",
              pd::bench::FormatSeconds(rtt).c_str());
  char ratio[64], outcome[64];
  std::snprintf(ratio, sizeof ratio, "%.1f round trips", now / rtt);
  if (now <= 3 * rtt) {
    std::snprintf(outcome, sizeof outcome, "met");
  } else {
    std::snprintf(outcome, sizeof outcome, "%.1f round trips over", now / rtt - 3);
  }
  pd::bench::PrintTableLine(
      "game-link reply that follows a frame needing no answer", pd::bench::FormatSeconds(now),
      "1 TCP round trip " + pd::bench::FormatSeconds(rtt), ratio, "<= 3 round trips", outcome);
  return 0;
}
