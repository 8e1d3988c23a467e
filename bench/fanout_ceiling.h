// The ceiling of a chat fan-out on this machine, for prizedraw-load: the least a
// server can do to deliver the same bytes with the same number of threads. Each
// thread owns its share of the connections on an epoll loop of its own; a chat
// frame read from any connection becomes the broadcast frame the back end would
// send (the same record, "date#name#text#id", the same encoding) and is handed
// to every thread; each thread then writes, once per turn of its loop, all that
// its connections have waiting with one send each. No set-up, sign-in, store,
// rate limit or block list: what is left is reading, copying and the kernel's
// sends, which is what the back end's figure is held against.
//
//   FanoutCeiling ceiling;
//   ceiling.Listen("127.0.0.91");  ... connect N clients to ceiling.port() ...
//   ceiling.Start(N, threads);     // accepts them, then serves
//   double cpu = ceiling.CpuSeconds();
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pd::bench {

class FanoutCeiling {
 public:
  FanoutCeiling();
  ~FanoutCeiling();  // Stop()
  FanoutCeiling(const FanoutCeiling&) = delete;
  FanoutCeiling& operator=(const FanoutCeiling&) = delete;

  // Listens on `ip`, any free port; false when it cannot.
  bool Listen(const std::string& ip);
  uint16_t port() const { return port_; }
  // Accepts the `connections` clients that connected meanwhile (the n-th
  // accepted is player n), spreads them over `threads` loops and starts them.
  bool Start(int connections, int threads);
  void Stop();
  // The CPU its loops have used so far, in seconds.
  double CpuSeconds() const;

 private:
  struct Conn;
  struct Loop;
  void Run(Loop& loop);
  void Read(Loop& loop, Conn& c);
  void Broadcast(std::shared_ptr<const std::vector<uint8_t>> frame);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> next_id_{1};
};

}  // namespace pd::bench
