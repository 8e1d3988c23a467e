// The store on one SQLite file in WAL mode: the default engine, for a back end of
// one process. Each thread that uses the store has a connection of its own with
// its statements prepared once, so look-ups run side by side without a lock
// (WAL readers never wait for the writer); write transactions take one lock of
// the process before BEGIN IMMEDIATE, so that they queue here instead of in
// SQLite's busy handler, which sleeps. A store in memory (":memory:") is one
// database per connection, so it keeps one connection behind one lock. The
// rules are StoreRules' (store/store_rules.h), and this engine gives them its
// SQL (sqlite_tx.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "devserver/sqlite/sql.h"
#include "devserver/store/store_rules.h"

namespace pd::devserver::sqlite {

class SqliteStore final : public store::StoreRules {
 public:
  // Opens `options.file` and brings its schema up to date. Fails when the file
  // cannot be opened or migrated, or holds a newer schema.
  static Result<std::unique_ptr<SqliteStore>> Open(store::StoreOptions options);
  ~SqliteStore() override;

  Result<int> SchemaVersion() override;

 private:
  explicit SqliteStore(store::StoreOptions options);
  // kWrite: BEGIN IMMEDIATE ... COMMIT; kRead: each statement on its own.
  Result<void> RunTransaction(const char* what, Access access, const TxBody& body) override;
  // Each step of the schema, in one transaction per version (sqlite_schema.cpp).
  Result<void> Migrate();
  // The calling thread's connection, opened and set up on its first use.
  Result<Connection*> ThreadConnection();
  Result<std::unique_ptr<Connection>> OpenConnection();

  const uint64_t id_;  // never reused: what a thread's connection is found by
  bool in_memory_ = false;
  std::mutex memory_mutex_;  // in memory: every use of the one connection
  std::mutex write_mutex_;   // on a file: one write transaction at a time
  std::mutex connections_mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;  // under connections_mutex_
  Connection* first_ = nullptr;                           // the opener's, which migrated the schema
};

}  // namespace pd::devserver::sqlite
