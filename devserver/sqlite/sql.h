// A thin owner of a SQLite connection and its prepared statements. Every value
// reaches SQL through a bound parameter; there is no call that takes SQL built
// from outside input. Every step reports its failure as a result: a statement
// that fails is an error up to the reply, never "no row".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pd::devserver::sqlite {

class Connection;

// One prepared statement. Bind* take 1-based parameter indexes. A statement that
// could not be prepared, or a value that could not be bound, fails at the first
// Step or Run.
class Statement {
 public:
  // Prepared for this object alone, finalised with it.
  Statement(sqlite3* db, std::string_view sql);
  // Borrowed from the connection's cache of prepared statements (prepared on
  // its first use, reset and handed back here when this object ends); a
  // statement of the same text that is still in use elsewhere is prepared anew.
  Statement(Connection& conn, std::string_view sql);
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
  bool* borrowed_ = nullptr;  // the cache entry's in-use mark, when borrowed
  std::string own_sql_;       // the text of a statement not from the cache
  std::string_view sql_;      // for the error text: own_sql_ or the cache's key
  std::string early_error_;   // why the statement could not be prepared or bound
  int error_code_ = 0;
};

// The connection, with the statements prepared on it so far. Not thread-safe by
// itself: SqliteStore gives each thread a connection of its own.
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
  friend class Statement;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // Finalises every cached statement (before the connection closes).
  void DropCache();

  sqlite3* db_ = nullptr;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // By the statement's text: a few dozen fixed statements of our own.
  std::unordered_map<std::string, std::unique_ptr<Cached>, TextHash, std::equal_to<>> cache_;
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
