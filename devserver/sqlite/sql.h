// A thin owner of a SQLite connection and its prepared statements. Every value
// reaches SQL through a bound parameter; there is no call that takes SQL built
// from outside input. Every step reports its failure as a result: a statement
// that fails is an error up to the reply, never "no row".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pd::devserver::sqlite {

// One prepared statement. Bind* take 1-based parameter indexes. A statement that
// could not be prepared, or a value that could not be bound, fails at the first
// Step or Run.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view value);
  Statement& BindNull(int index);

  // True while a row is ready, false once the statement is done.
  Result<bool> Step();
  // Steps to completion.
  Result<void> Run();
  // Calls `row()` for each row, in order.
  template <typename F>
  Result<void> ForEachRow(F row) {
    for (;;) {
      PD_TRY_ASSIGN(bool ready, Step());
      if (!ready) return Ok();
      row();
    }
  }

  // Valid while a row is ready.
  int64_t Int(int column) const;
  std::string Text(int column) const;
  // SQLite's extended result code of the failure, 0 while nothing failed.
  int error_code() const { return error_code_; }

 private:
  Error Failure(const char* what);
  void NoteBind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;          // for the error text
  std::string early_error_;  // why the statement could not be prepared or bound
  int error_code_ = 0;
};

// The connection. Not thread-safe by itself: SqliteStore serialises access.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<void> Open(const std::string& path);
  // For fixed statements of our own (schema, pragmas), never for outside input.
  Result<void> ExecFixed(const char* sql);
  sqlite3* handle() const { return db_; }
  int64_t LastInsertId() const;
  int Changes() const;

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless Commit() succeeded.
//   Transaction tx(conn);
//   PD_TRY(tx.begun());
//   ...
//   PD_TRY(tx.Commit());
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Whether BEGIN succeeded.
  const Result<void>& begun() const { return begun_; }
  Result<void> Commit();

 private:
  Connection& c_;
  Result<void> begun_;
  bool done_ = false;
};

}  // namespace pd::devserver::sqlite
