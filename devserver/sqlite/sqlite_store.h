// The store on one SQLite file in WAL mode: the default engine, for a back end of
// one process. One connection, every transaction under one lock; the rules are
// StoreRules' (store/store_rules.h), and this engine gives them its SQL
// (sqlite_tx.h).
#pragma once

#include <memory>
#include <mutex>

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
  Result<void> Transact(const char* what, Access access, const TxBody& body) override;
  // Each step of the schema, in one transaction per version (sqlite_schema.cpp).
  Result<void> Migrate();
  // Version 3: every name's uniqueness key, then their index.
  Result<void> FillNameKeys();

  std::mutex mutex_;
  Connection conn_;
};

}  // namespace pd::devserver::sqlite
