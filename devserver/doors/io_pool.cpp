#include "devserver/doors/io_pool.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace pd::devserver::doors {

IoPool::IoPool(size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < threads; ++i) {
    // Hint 1: each loop is run by exactly one thread.
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
}

IoPool::~IoPool() {
  Stop();
}

void IoPool::Start() {
  for (auto& loop : loops_) {
    guards_.emplace_back(loop->get_executor());
    threads_.emplace_back([l = loop.get()] {
      for (;;) {
        try {
          l->run();
          return;
        } catch (const std::exception& e) {
          // A handler must not throw; if one does, the loop goes on serving the rest.
          spdlog::error("io loop: a handler threw: {}", e.what());
        }
      }
    });
  }
}

void IoPool::Stop() {
  guards_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

size_t IoPool::NextIndex() {
  return next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
}

}  // namespace pd::devserver::doors
