/*
 * Lends a fixed number of connection slots, blocking callers while all are taken. The mutex guards
 * only the busy flags: a set flag gives its slot to one lease, so connecting and checking run
 * outside the lock. The lease's destructor clears the flag and wakes one waiter.
 */
#include "devserver/postgresql/pg_pool.h"

#include <poll.h>
#include <spdlog/spdlog.h>

#include <pqxx/pqxx>

namespace pd::devserver::postgresql {

// With size 0 Acquire would wait forever; PgStore passes at least 1.
PgPool::PgPool(std::string uri, size_t size)
    : uri_(std::move(uri)), connections_(size), busy_(size, false) {}

PgPool::~PgPool() = default;

pqxx::connection& PgPool::Lease::connection() {
  return *pool_.connections_[index_];
}

void PgPool::Lease::Broken() {
  // The slot stays busy but empty until the lease ends, so connection() must not be called after
  // this.
  pool_.connections_[index_].reset();
}

Result<std::unique_ptr<PgPool::Lease>> PgPool::Acquire() {
  size_t index = 0;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] {
      for (size_t i = 0; i < busy_.size(); ++i) {
        if (!busy_[i]) {
          index = i;
          return true;
        }
      }
      return false;
    });
    busy_[index] = true;
  }
  // Made before connecting, so that the failure return below frees the slot through the lease's
  // destructor.
  auto lease = std::make_unique<Lease>(*this, index);
  auto& c = connections_[index];
  if (c && !LooksAlive(*c)) {
    spdlog::info("pg: a pooled connection was closed by the server; connecting again");
    c.reset();
  }
  if (!c) {
    try {
      c = std::make_unique<pqxx::connection>(uri_);
    } catch (const std::exception& e) {
      return Fail(std::string("pg: cannot connect: ") + e.what());
    }
  }
  return lease;
}

bool PgPool::LooksAlive(pqxx::connection& c) {
  if (!c.is_open()) return false;
  const int fd = c.sock();
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN, 0};
  // Readable, hung up or failed: the server's goodbye (or its FATAL message
  // before it) is waiting, or the socket is gone.
  return ::poll(&watch, 1, 0) == 0;
}

void PgPool::Release(size_t index) {
  {
    std::lock_guard lock(mutex_);
    busy_[index] = false;
  }
  cv_.notify_one();
}

}  // namespace pd::devserver::postgresql
