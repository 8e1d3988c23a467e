// The one way an operation that can fail reports it: a value, or an error with a
// message that says what went wrong. "Not found" is not a failure: an operation
// that may find nothing returns Result<std::optional<T>>, so that a lookup that
// ran and found nothing and a lookup that could not run stay apart up to the
// caller (and, in the back end, up to the reply).
//
// Header only and standard C++ only: every layer, the back end included, uses it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pd {

// Why an operation failed, in words fit for a log line.
struct Error {
  std::string message;
};

// Makes an Error; reads well at a return: `return Fail("no such folder");`.
inline Error Fail(std::string message) {
  return Error{std::move(message)};
}

namespace result_detail {
[[noreturn]] inline void Misuse(const char* what, const std::string& error = {}) {
  // Reading the value of a failed result (or the error of a good one) is a
  // programming error, not an outcome; stop at once rather than run on garbage.
  std::fputs("pd::Result misuse: ", stderr);
  std::fputs(what, stderr);
  if (!error.empty()) {
    std::fputs(" (the error: ", stderr);
    std::fputs(error.c_str(), stderr);
    std::fputc(')', stderr);
  }
  std::fputc('\n', stderr);
  std::abort();
}

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// A value that itself tests true or false (a bool, an optional) gets no test of
// the result: `if (r)` would read as the value but ask whether the operation ran.
template <typename T>
inline constexpr bool kTestable =
    !std::is_same_v<std::decay_t<T>, bool> && !kIsOptional<std::decay_t<T>>;
}  // namespace result_detail

template <typename T>
class Result;

namespace result_detail {
// The value of a good result, as a new object: PD_TRY_VALUE's last step. A
// function's prvalue rather than the member's reference, because g++ 12 at -O1
// then sees the statement expression's value made on every path that reaches it
// (with the reference it warns that the value "may be used uninitialized").
template <typename T>
T TakeValue(Result<T>&& r) {
  return std::move(r).value();
}
}  // namespace result_detail

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  // A good result. Implicit so that `return value;` works.
  template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                        !std::is_same_v<std::decay_t<U>, Error> &&
                                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  // A failed result. Implicit so that `return Fail("...");` works.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  bool has_value() const { return ok(); }
  // Not offered for Result<bool> and Result<std::optional<U>>: ask ok() there.
  explicit operator bool() const requires result_detail::kTestable<T> { return ok(); }

  // Valid only when ok().
  T& value() & {
    if (!ok()) result_detail::Misuse("value() of a failed result", std::get<1>(state_).message);
    return std::get<0>(state_);
  }
  const T& value() const& {
    if (!ok()) result_detail::Misuse("value() of a failed result", std::get<1>(state_).message);
    return std::get<0>(state_);
  }
  T&& value() && {
    if (!ok()) result_detail::Misuse("value() of a failed result", std::get<1>(state_).message);
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when the operation failed. Where a caller swallows
  // a failure with this on purpose, it says so at that spot.
  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Valid only when !ok().
  const Error& error() const& {
    if (ok()) result_detail::Misuse("error() of a good result");
    return std::get<1>(state_);
  }
  Error&& error() && {
    if (ok()) result_detail::Misuse("error() of a good result");
    return std::get<1>(std::move(state_));
  }

  // Equal to a value when the operation succeeded with an equal value; a failed
  // result equals no value.
  friend bool operator==(const Result& r, const T& v) {
    return r.ok() && std::get<0>(r.state_) == v;
  }

 private:
  std::variant<T, Error> state_;
};

// An operation with nothing to return but its success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& {
    if (ok()) result_detail::Misuse("error() of a good result");
    return error_;
  }
  Error&& error() && {
    if (ok()) result_detail::Misuse("error() of a good result");
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

// A good Result<void>, for `return Ok();`.
inline Result<void> Ok() {
  return {};
}

}  // namespace pd

// PD_TRY(expr): evaluates a Result; when it failed, returns its error from the
// enclosing function (whose return type is any Result).
#define PD_TRY(expr)                                                    \
  do {                                                                  \
    auto pd_try_result_ = (expr);                                       \
    if (!pd_try_result_.ok()) return std::move(pd_try_result_).error(); \
  } while (0)

// PD_TRY_VALUE(expr): an expression. Evaluates a Result<T>; when it failed,
// returns its error from the enclosing function (whose return type is any
// Result), otherwise yields the value, moved out of the result. Usable anywhere
// an expression is: `Use(PD_TRY_VALUE(Parse(text)))`. Not in a coroutine (it
// returns; a coroutine must co_return).
//
// PD_TRY_ASSIGN(lhs, expr): `lhs = PD_TRY_VALUE(expr)`, where `lhs` is a
// declaration such as `auto x` or an existing variable: one statement, so it
// may stand alone under an `if`.
//
// Standard C++ has no expression that can return from its function, so these
// are GNU statement expressions, which g++ and clang (and so emscripten) accept;
// `__extension__` keeps -Wpedantic quiet about them. The result's temporary
// lives inside the braces and is destroyed before the value is used, and the
// value is moved, never copied (a move-only T works).
#define PD_TRY_VALUE(expr)                                            \
  __extension__({                                                     \
    auto pd_try_value_ = (expr);                                      \
    if (!pd_try_value_.ok()) return std::move(pd_try_value_).error(); \
    ::pd::result_detail::TakeValue(std::move(pd_try_value_));         \
  })
#define PD_TRY_ASSIGN(lhs, expr) lhs = PD_TRY_VALUE(expr)
