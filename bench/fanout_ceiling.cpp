/*
 * Echoes chat frames to many TCP clients from a few epoll threads. Listen picks a port, Start
 * accepts the clients and only then launches the threads, and Stop joins them and frees the
 * descriptors. In Run, a readable socket goes to Read, which decodes chat frames and passes a
 * rebuilt one to Broadcast; that queues it in the inbox of every loop, the reader's own included.
 * Run then copies its inbox into the per-connection buffers and sends. Inboxes are the only loop
 * state shared under a mutex; connections belong to one thread once it runs.
 */
#include "fanout_ceiling.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "prizedraw_load_setup.h"
#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::bench {

// One client, touched only by the thread of its loop once Start has launched it. The decoder lives
// here because a frame may be split over several reads.
struct FanoutCeiling::Conn {
  int fd = -1;
  int player = 0;
  wire::FrameDecoder decoder{1 << 20};
  // Bytes owed to this client. The part already sent stays at the front until the whole buffer has
  // gone, so new frames can be appended meanwhile.
  std::vector<uint8_t> pending;
  size_t sent = 0;  // of `pending`, already taken by the socket
};

struct FanoutCeiling::Loop {
  int epoll = -1;
  int wake = -1;  // eventfd: frames in the inbox
  std::vector<std::unique_ptr<Conn>> conns;
  std::mutex mutex;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> inbox;  // under mutex
  // True from the first frame queued until the loop takes the inbox, so a burst of frames costs
  // one eventfd write.
  bool signalled = false;                                          // under mutex
  std::thread thread;
};

FanoutCeiling::FanoutCeiling() = default;

FanoutCeiling::~FanoutCeiling() {
  Stop();
}

bool FanoutCeiling::Listen(const std::string& ip) {
  // Left blocking, unlike the accepted sockets: Start relies on accept4 waiting for clients that
  // are still to come.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(ip, 0);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 65535) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  // The bind asked for port 0, so the real port is known only after getsockname has filled the
  // address in.
  port_ = ntohs(a.sin_port);
  return true;
}

bool FanoutCeiling::Start(int connections, int threads) {
  for (int t = 0; t < threads; ++t) {
    auto loop = std::make_unique<Loop>();
    loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    // A null pointer marks the eventfd; client sockets carry their Conn, which is how Run tells
    // them apart.
    e.data.ptr = nullptr;
    ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &e);
    loops_.push_back(std::move(loop));
  }
  for (int i = 0; i < connections; ++i) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    // As the game link does: each turn's send goes out at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Round robin: 5 connections on 2 threads give loop 0 players 0, 2 and 4, and loop 1 players 1
    // and 3. Needs at least one loop.
    Loop& loop = *loops_[static_cast<size_t>(i) % loops_.size()];
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->player = i;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = c.get();
    ::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &e);
    // The Conn is held by pointer because epoll keeps its raw address, which must survive the
    // vector growing.
    loop.conns.push_back(std::move(c));
  }
  for (auto& loop : loops_) loop->thread = std::thread([this, l = loop.get()] { Run(*l); });
  return true;
}

void FanoutCeiling::Stop() {
  stopping_.store(true);
  // All loops are woken before the first join, so they wind down together rather than one after
  // another.
  for (auto& loop : loops_) {
    const uint64_t one = 1;
    if (::write(loop->wake, &one, sizeof one) < 0) {
      // The loop still sees `stopping_` at its next wake-up (100 ms at most).
    }
  }
  for (auto& loop : loops_) {
    // A loop has no thread when Start gave up on a failed accept.
    if (loop->thread.joinable()) loop->thread.join();
    for (auto& c : loop->conns) ::close(c->fd);
    ::close(loop->wake);
    ::close(loop->epoll);
  }
  // Emptying the list lets the destructor call Stop again after an explicit call.
  loops_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

// Must be asked before Stop, which drops the loops and would leave a total of 0.
double FanoutCeiling::CpuSeconds() const {
  double total = 0;
  for (const auto& loop : loops_) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(loop->thread).native_handle(), &clock) ==
            0 &&
        clock_gettime(clock, &ts) == 0) {
      total += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
  }
  return total;
}

void FanoutCeiling::Broadcast(std::shared_ptr<const std::vector<uint8_t>> frame) {
  for (auto& loop : loops_) {
    bool wake = false;
    {
      std::lock_guard lock(loop->mutex);
      loop->inbox.push_back(frame);
      // Three frames queued before the loop turns cause one write; the first finds the flag down,
      // the others find it up.
      wake = !loop->signalled;
      loop->signalled = true;
    }
    if (wake) {
      const uint64_t one = 1;
      if (::write(loop->wake, &one, sizeof one) < 0) {
        // Already signalled past the counter's bound: it wakes all the same.
      }
    }
  }
}

void FanoutCeiling::Read(Loop& loop, Conn& c) {
  uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return;  // drained (or closed: the load is over)
    if (!c.decoder.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n))).ok()) return;
    while (auto f = c.decoder.Next()) {
      if (!f->is_application() || f->tag != wire::Tags::SEND_CHAT) continue;
      wire::PayloadReader r(f->payload);
      auto text = r.ReadString();
      if (!text) continue;
      // The record the back end broadcasts: date, name, text, id.
      const std::string record = "2027-01-04 12:00#Load" + std::to_string(c.player) + "#" + *text +
                                 "#" + std::to_string(next_id_.fetch_add(1));
      // If player 3 sends "hi" as the first chat, the record is "2027-01-04 12:00#Load3#hi#1".
      wire::PayloadWriter w;
      w.WriteString(record);
      Broadcast(std::make_shared<const std::vector<uint8_t>>(
          wire::EncodeMessage(wire::Tags::SEND_CHAT, w.bytes())));
    }
    (void)loop;
  }
}

void FanoutCeiling::Run(Loop& loop) {
  epoll_event events[256];
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> taking;
  bool behind = false;  // a connection kept bytes its socket would not take
  while (!stopping_.load()) {
    // Only readability is watched, so unsent bytes raise no event; the 1 ms timeout retries them.
    const int n = ::epoll_wait(loop.epoll, events, 256, behind ? 1 : 100);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        uint64_t count = 0;
        if (::read(loop.wake, &count, sizeof count) < 0) {
          // Nothing to take: another turn took it.
        }
        continue;
      }
      Read(loop, *static_cast<Conn*>(events[i].data.ptr));
    }
    {
      // Reads are finished before this lock, since Broadcast takes the same mutex. Taking the
      // inbox and lowering the flag together means a later frame always raises a new wake-up.
      std::lock_guard lock(loop.mutex);
      taking.swap(loop.inbox);
      loop.signalled = false;
    }
    for (const auto& frame : taking) {
      for (auto& c : loop.conns) c->pending.insert(c->pending.end(), frame->begin(), frame->end());
    }
    taking.clear();
    behind = false;
    for (auto& c : loop.conns) {
      if (c->sent == c->pending.size()) continue;
      // If 600 of 1000 bytes were taken, the next turn starts at offset 600 and sends the other
      // 400 plus whatever was appended.
      const ssize_t sent = ::send(c->fd, c->pending.data() + c->sent, c->pending.size() - c->sent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) c->sent += static_cast<size_t>(sent);
      if (c->sent == c->pending.size()) {
        c->pending.clear();
        c->sent = 0;
      } else {
        behind = true;
      }
    }
  }
}

}  // namespace pd::bench
