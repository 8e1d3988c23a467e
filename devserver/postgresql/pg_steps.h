// The PostgreSQL store's helpers for its steps (pg_tx*.cpp only): fields read
// with NULL as 0 or "", and the guard that keeps every libpqxx exception inside
// a step.
#pragma once

#include <pqxx/pqxx>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "devserver/postgresql/pg_tx.h"

namespace pd::devserver::postgresql {
namespace steps {

inline int64_t Int(const pqxx::field& f) {
  return f.is_null() ? 0 : f.as<int64_t>();
}
inline std::string Text(const pqxx::field& f) {
  return f.is_null() ? std::string() : f.as<std::string>();
}
inline std::string Str(std::string_view s) {
  return std::string(s);
}

inline std::optional<int64_t> FirstInt(const pqxx::result& r) {
  return r.empty() ? std::nullopt : std::optional<int64_t>(Int(r[0][0]));
}
inline std::optional<std::string> FirstText(const pqxx::result& r) {
  return r.empty() ? std::nullopt : std::optional<std::string>(Text(r[0][0]));
}

}  // namespace steps

template <typename F>
auto PgTx::Guard(F step) -> Result<decltype(step())> {
  try {
    if constexpr (std::is_void_v<decltype(step())>) {
      step();
      return Ok();
    } else {
      return step();
    }
  } catch (const pqxx::broken_connection& e) {
    broken_ = true;
    return Fail(std::string("pg: ") + what_ + ": the connection was lost: " + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string("pg: ") + what_ + ": " + e.what());
  }
}

}  // namespace pd::devserver::postgresql
