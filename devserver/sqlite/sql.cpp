/*
 * Runs SQLite statements and transactions and returns each failure as a result carrying the head
 * of the SQL. A statement made from a Connection borrows its prepared form from that connection's
 * cache and gives it back when destroyed, so it must end before the connection does. Errors from
 * preparing or binding are held back until the first Step, which lets calls to Bind be chained
 * without checks.
 */
#include "devserver/sqlite/sql.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace pd::devserver::sqlite {

namespace {
// The head of a statement, enough to tell which one failed in a log line.
std::string Head(std::string_view sql) {
  // A text of 75 bytes gives its first 60 plus "...", while one of exactly 60 is shown whole.
  constexpr size_t kShown = 60;
  std::string out(sql.substr(0, kShown));
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return sql.size() > kShown ? out + "..." : out;
}
}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), own_sql_(sql), sql_(own_sql_) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    // Code and message are read at once, because the next call on this connection may overwrite
    // them.
    error_code_ = sqlite3_extended_errcode(db);
    early_error_ = std::string("cannot prepare: ") + sqlite3_errmsg(db);
    stmt_ = nullptr;
  }
}

Statement::Statement(Connection& conn, std::string_view sql) : db_(conn.handle()) {
  auto it = conn.cache_.find(sql);
  if (it == conn.cache_.end())
    it = conn.cache_.emplace(std::string(sql), std::make_unique<Connection::Cached>()).first;
  sql_ = it->first;  // a map's keys stay where they are
  auto& slot = it->second;
  // An entry can also be empty (new, or its prepare failed earlier) or in use; both cases go on to
  // prepare below.
  if (slot->stmt && !slot->in_use) {
    stmt_ = slot->stmt;
    slot->in_use = true;
    // The entry lives on the heap behind a unique_ptr, so this pointer survives a rehash of the
    // map.
    borrowed_ = &slot->in_use;
    return;
  }
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt_, nullptr) != SQLITE_OK) {
    error_code_ = sqlite3_extended_errcode(db_);
    early_error_ = std::string("cannot prepare: ") + sqlite3_errmsg(db_);
    stmt_ = nullptr;
    return;
  }
  // If the entry's statement is in use, as when two statements of one text overlap, the new one
  // stays out of the cache: borrowed_ remains null and the destructor finalises it.
  if (!slot->stmt) {
    // The first of its text: kept for the next use.
    slot->stmt = stmt_;
    slot->in_use = true;
    borrowed_ = &slot->in_use;
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  if (!borrowed_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Back to the cache as new: no row pending, no value bound.
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values, which the next borrower would then inherit.
  sqlite3_clear_bindings(stmt_);
  *borrowed_ = false;
}

Error Statement::Failure(const char* what) {
  // The stored text wins because the connection's own message may by now describe a later call.
  return Error{std::string("db: ") + what + " (" + Head(sql_) +
               "): " + (early_error_.empty() ? sqlite3_errmsg(db_) : early_error_)};
}

void Statement::NoteBind(int rc) {
  // The first error is kept, and a later bind that succeeds does not clear it.
  if (rc == SQLITE_OK || !early_error_.empty()) return;
  error_code_ = rc;
  early_error_ = std::string("cannot bind: ") + sqlite3_errstr(rc);
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_) NoteBind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  if (stmt_) {
    NoteBind(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT));
  }
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) NoteBind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::Step() {
  // Checked first, since a failed prepare leaves stmt_ null and always sets this text.
  if (!early_error_.empty()) return Failure("statement not run");
  // A failed step is final for this object; it is not retried.
  if (error_code_ != 0) return Failure("statement failed earlier");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The extended code is more specific: a broken UNIQUE constraint gives 2067 rather than the
  // plain 19.
  error_code_ = sqlite3_extended_errcode(db_);
  return Failure("statement failed");
}

Result<void> Statement::Run() {
  for (;;) {
    PD_TRY_ASSIGN(bool row, Step());
    if (!row) return Ok();
  }
}

int64_t Statement::Int(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

std::string Statement::Text(int column) const {
  if (!stmt_) return {};
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // SQL NULL therefore reads the same as an empty text.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Connection::~Connection() {
  // Statements go first: with any left unfinalised, sqlite3_close_v2 would put off the real close.
  DropCache();
  if (db_) sqlite3_close_v2(db_);
}

void Connection::DropCache() {
  for (auto& [sql, cached] : cache_) {
    // Null when the prepare for this text never succeeded.
    if (cached->stmt) sqlite3_finalize(cached->stmt);
  }
  cache_.clear();
}

Result<void> Connection::Open(const std::string& path) {
  // Each connection is used by one thread at a time (SqliteStore sees to it),
  // so SQLite's own per-call mutex would only cost.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // Built before the close, because the message belongs to the handle.
    std::string why =
        "db: cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(why);
  }
  sqlite3_busy_timeout(db_, 5000);
  return Ok();
}

Result<void> Connection::ExecFixed(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string why = "db: " + Head(sql) + ": " + (error ? error : "error");
    sqlite3_free(error);
    return Fail(why);
  }
  return Ok();
}

int64_t Connection::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}
int Connection::Changes() const {
  // Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it straight
  // after the statement concerned.
  return sqlite3_changes(db_);
}

Transaction::Transaction(Connection& c) : c_(c), begun_(c_.ExecFixed("BEGIN IMMEDIATE")) {}

Transaction::~Transaction() {
  if (begun_.ok() && !done_) {
    // Nothing was committed; a rollback that fails leaves SQLite to roll back
    // when the connection next needs the lock, so it is only logged.
    if (auto rolled = c_.ExecFixed("ROLLBACK"); !rolled) spdlog::warn("{}", rolled.error().message);
  }
}

Result<void> Transaction::Commit() {
  PD_TRY(begun_);
  if (done_) return Fail("db: transaction committed twice");
  // Set whatever COMMIT returns: the failure path rolls back itself, and the destructor must not
  // do so again.
  done_ = true;
  if (auto committed = c_.ExecFixed("COMMIT"); !committed) {
    // A COMMIT that fails, for instance on a busy database, can leave the transaction open, and
    // the next BEGIN would then fail. The caller gets the COMMIT's error; the rollback's is only
    // logged.
    if (auto rolled = c_.ExecFixed("ROLLBACK"); !rolled) spdlog::warn("{}", rolled.error().message);
    return committed;
  }
  return Ok();
}

}  // namespace pd::devserver::sqlite
