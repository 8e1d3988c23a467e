// A thin owner of a SQLite connection and its prepared statements. Every value
// reaches SQL through a bound parameter; there is no call that takes SQL built
// from outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pd::devserver {

// One prepared statement. Bind* take 1-based parameter indexes. Step() returns
// true while a row is available; errors are logged and end the iteration.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view value);
  Statement& BindNull(int index);

  bool Step();   // true: a row is ready
  bool Run();    // steps to completion; false on error
  void Reset();  // ready to run again with new bindings

  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;
  bool failed() const { return failed_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// The connection. Not thread-safe by itself: Database serialises access.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Open(const std::string& path);
  // For fixed statements of our own (schema, pragmas), never for outside input.
  bool ExecFixed(const char* sql);
  sqlite3* handle() const { return db_; }
  int64_t LastInsertId() const;
  int Changes() const;

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless Commit() was called.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  bool Commit();
  bool ok() const { return ok_; }

 private:
  Connection& c_;
  bool ok_ = false;
  bool done_ = false;
};

}  // namespace pd::devserver
