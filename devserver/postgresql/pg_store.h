// The store on PostgreSQL (libpqxx), for back ends of several processes on one
// database: the same rules as the SQLite store (store/store_rules.h), with the
// database doing the locking. A small pool of connections serves the threads;
// each transaction of the rules is one PostgreSQL transaction (the draw and a
// referral credit included), so that what one process writes is whole when
// another reads it. The draw of a period runs in one process only: the drawing
// transaction holds a transaction-scoped advisory lock and claims the period's
// row.
//
// Every libpqxx exception stays inside: a statement that fails, a lost
// connection or a refused login is a failed result with PostgreSQL's message
// (the password in the address never appears in it).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devserver/store/store_rules.h"

namespace pd::devserver::postgresql {

class PgPool;

// The address as libpq reads it, without its password, for log lines:
// "postgresql://app:s3cret@db:5432/prize" is "user=app password=*** host=db
// port=5432 dbname=prize". One that libpq cannot read is not shown at all.
std::string DescribePgUri(std::string_view uri);

struct PgOptions {
  // postgresql://user:password@host:port/database, or libpq's key=value form.
  std::string uri;
  size_t connections = 8;
  // The rules' options; `file` is not used.
  store::StoreOptions rules;
};

class PgStore final : public store::StoreRules {
 public:
  // Connects and brings the schema up to date (under an advisory lock, so that
  // processes starting together migrate once). Fails with the reason when the
  // database cannot be reached, refuses the login or holds a newer schema.
  static Result<std::unique_ptr<PgStore>> Open(PgOptions options);
  ~PgStore() override;

  Result<int> SchemaVersion() override;

 private:
  explicit PgStore(PgOptions options);
  // One PostgreSQL transaction on a pooled connection, for either access.
  Result<void> RunTransaction(const char* what, Access access, const TxBody& body) override;
  Result<void> Migrate();

  std::unique_ptr<PgPool> pool_;
};

}  // namespace pd::devserver::postgresql
