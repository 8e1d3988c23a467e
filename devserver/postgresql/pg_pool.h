// The PostgreSQL store's connections: made on first need, each used by one
// transaction at a time; one that broke is made again by the next transaction
// that takes it. A connection is checked as it is taken: one that the server
// closed while it sat idle (a restart, an administrator's termination) is made
// again before it is lent, at the cost of a poll of its socket, no round trip.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pqxx/connection>

#include "base/result.h"

namespace pd::devserver::postgresql {

class PgPool {
 public:
  PgPool(std::string uri, size_t size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // One connection, the caller's until the lease ends.
  class Lease {
   public:
    Lease(PgPool& pool, size_t index) : pool_(pool), index_(index) {}
    ~Lease() { pool_.Release(index_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    pqxx::connection& connection();
    // The connection is dropped, to be made again by its next use.
    void Broken();

   private:
    PgPool& pool_;
    size_t index_;
  };

  // A free connection (waiting for one), connected and alive as far as its
  // socket tells; fails when connecting fails.
  // Every libpqxx exception stays inside: a refused login is a failed result
  // whose message never shows the password.
  Result<std::unique_ptr<Lease>> Acquire();

 private:
  void Release(size_t index);
  // False when the server has closed the idle connection or sent it anything:
  // nothing is due on an idle connection but the server's last words.
  static bool LooksAlive(pqxx::connection& c);

  std::string uri_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<pqxx::connection>> connections_;  // slot i used only by its lease
  std::vector<bool> busy_;
};

}  // namespace pd::devserver::postgresql
