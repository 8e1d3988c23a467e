// A pool of event loops, one thread each. A connection is placed on one loop for
// its whole life, so its handlers never run at once and need no strand; other
// threads reach it by posting to that loop.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace pd::devserver::doors {

class IoPool {
 public:
  // `threads` 0: one per core.
  explicit IoPool(size_t threads);
  ~IoPool();  // Stop()
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // Runs every loop on a thread of its own. Valid once.
  void Start();
  // Stops every loop and joins its thread; handlers not yet run stay queued and
  // are destroyed with the pool. Idempotent.
  void Stop();

  // The loops in turn, for spreading connections.
  boost::asio::io_context& Next() { return *loops_[NextIndex()]; }
  size_t NextIndex();
  boost::asio::io_context& At(size_t i) { return *loops_[i]; }
  size_t size() const { return loops_.size(); }

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace pd::devserver::doors
