// The SQLite store's helpers for its steps (sqlite_tx*.cpp only): a statement
// with its values bound in order, run for what the step needs of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/sqlite/sql.h"
#include "devserver/store/store.h"

namespace pd::devserver::sqlite::steps {

// A value bound as NULL when it is 0 (no referrer, no winner).
struct NullIfZero {
  int64_t value = 0;
};

inline void BindAt(Statement& st, int index, int64_t value) {
  st.Bind(index, value);
}
inline void BindAt(Statement& st, int index, std::string_view value) {
  st.Bind(index, value);
}
inline void BindAt(Statement& st, int index, NullIfZero value) {
  if (value.value)
    st.Bind(index, value.value);
  else
    st.BindNull(index);
}

template <typename... Args>
void BindAll(Statement& st, const Args&... args) {
  [[maybe_unused]] int index = 1;
  (BindAt(st, index++, args), ...);
}

// A statement run to completion; the rows it changed.
template <typename... Args>
Result<int> Change(Connection& conn, const char* sql, const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  PD_TRY(st.Run());
  return conn.Changes();
}

template <typename... Args>
Result<void> Exec(Connection& conn, const char* sql, const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  return st.Run();
}

// Whether the query has a row.
template <typename... Args>
Result<bool> Exists(Connection& conn, const char* sql, const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  return st.Step();
}

// The first column of the first row as an integer, or nullopt without a row.
template <typename... Args>
Result<std::optional<int64_t>> FirstInt(Connection& conn, const char* sql, const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<int64_t>();
  return std::optional<int64_t>(st.Int(0));
}

template <typename... Args>
Result<std::optional<std::string>> FirstText(Connection& conn, const char* sql,
                                             const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.Text(0));
}

// Every row, each read by `read(st)`.
template <typename T, typename Read, typename... Args>
Result<std::vector<T>> Rows(Connection& conn, const char* sql, Read read, const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  std::vector<T> out;
  PD_TRY(st.ForEachRow([&] { out.push_back(read(st)); }));
  return out;
}

#define PD_PLAYER_COLUMNS \
  "id, email, display_name, ref_code, referrals, referral_tickets, admin, banned"
template <typename... Args>
Result<std::optional<store::PlayerRow>> Player(Connection& conn, const char* sql,
                                               const Args&... args) {
  Statement st(conn, sql);
  BindAll(st, args...);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<store::PlayerRow>();
  return std::optional<store::PlayerRow>(store::PlayerRow{st.Int(0), st.Text(1), st.Text(2),
                                                          st.Int(3), st.Int(4), st.Int(5),
                                                          st.Int(6) != 0, st.Int(7) != 0});
}

}  // namespace pd::devserver::sqlite::steps
