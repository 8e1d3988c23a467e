/*
 * Runs prepared SQLite statements and transactions, logging each failure and reporting it as
 * false. A statement is prepared in its constructor, bound, then stepped; a failed step sets a
 * flag that stops further steps until Reset. Step returns false both at the end of the rows and on
 * an error, so callers tell the two apart through Run or failed().
 */
#include "devserver/sql.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace pd::devserver {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    spdlog::error("db: cannot prepare statement: {}", sqlite3_errmsg(db));
    stmt_ = nullptr;
    failed_ = true;
  }
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  if (stmt_) sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::Step() {
  if (!stmt_ || failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    spdlog::error("db: statement failed: {}", sqlite3_errmsg(db_));
    failed_ = true;
  }
  return false;
}

bool Statement::Run() {
  while (Step()) {
  }
  return !failed_;
}

void Statement::Reset() {
  // A statement that was never prepared stays failed: the flag is cleared only where there is
  // something to run again.
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  failed_ = false;
}

int64_t Statement::Int(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

std::string Statement::Text(int column) const {
  if (!stmt_) return {};
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  // The length comes from the byte count, not a terminator, so text holding zero bytes comes back
  // whole.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Statement::IsNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

bool Connection::Open(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    spdlog::error("db: cannot open {}: {}", path, db_ ? sqlite3_errmsg(db_) : "out of memory");
    // SQLite usually hands back a handle even when opening fails, and that handle has to be closed
    // too.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  return true;
}

bool Connection::ExecFixed(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    spdlog::error("db: {}", error ? error : "error");
    sqlite3_free(error);
    return false;
  }
  return true;
}

int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Connection::Changes() const { return sqlite3_changes(db_); }

// IMMEDIATE takes the write lock here, so waiting for another writer happens before the work, not
// midway.
Transaction::Transaction(Connection& c) : c_(c) { ok_ = c_.ExecFixed("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (ok_ && !done_) c_.ExecFixed("ROLLBACK");
}

bool Transaction::Commit() {
  if (!ok_ || done_) return false;
  // Set before COMMIT so that the destructor does not repeat the rollback made below.
  done_ = true;
  if (!c_.ExecFixed("COMMIT")) {
    c_.ExecFixed("ROLLBACK");
    return false;
  }
  return true;
}

}  // namespace pd::devserver
