// The result type: a value or an error that travels up through PD_TRY, with
// "found nothing" (an empty optional) kept apart from "could not look".
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace pd {
namespace {

Result<int> ParseDigit(char c) {
  if (c < '0' || c > '9') return Fail(std::string("not a digit: ") + c);
  return c - '0';
}

// Two digits through both helpers; the first failure comes back unchanged.
Result<int> ParseTwoDigits(const std::string& text) {
  if (text.size() != 2) return Fail("want two characters");
  PD_TRY_ASSIGN(int tens, ParseDigit(text[0]));
  PD_TRY_ASSIGN(int ones, ParseDigit(text[1]));
  return tens * 10 + ones;
}

Result<void> CheckTwoDigits(const std::string& text, int* steps) {
  PD_TRY(ParseTwoDigits(text));
  ++*steps;  // reached only when the check passed
  return Ok();
}

TEST(Result, TheFirstFailureTravelsUpUnchanged) {
  struct Case {
    const char* text;
    std::optional<int> value;  // nullopt: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"42", 42, ""},
      {"07", 7, ""},
      {"x2", std::nullopt, "not a digit: x"},
      {"4y", std::nullopt, "not a digit: y"},
      {"123", std::nullopt, "want two characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<int> r = ParseTwoDigits(c.text);
    int steps = 0;
    Result<void> checked = CheckTwoDigits(c.text, &steps);
    ASSERT_EQ(r.ok(), c.value.has_value());
    EXPECT_EQ(checked.ok(), c.value.has_value());
    EXPECT_EQ(steps, c.value ? 1 : 0);
    if (c.value) {
      EXPECT_EQ(*r, *c.value);
      EXPECT_EQ(r, *c.value);
    } else {
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(checked.error().message, c.error);
      EXPECT_FALSE(r == 0) << "a failed result equals no value";
      EXPECT_EQ(r.value_or(-1), -1);
    }
  }
}

// A lookup that may find nothing: the three outcomes stay apart.
Result<std::optional<std::string>> Lookup(int key) {
  if (key < 0) return Fail("the store is unreadable");
  if (key == 0) return std::optional<std::string>();
  return std::optional<std::string>("row " + std::to_string(key));
}

TEST(Result, NotFoundIsAGoodResultWithNoValue) {
  auto found = Lookup(3);
  auto missing = Lookup(0);
  auto failed = Lookup(-1);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found, std::optional<std::string>("row 3"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "the store is unreadable");
  // A value that tests true or false itself gets no bool test of the result, so
  // that `if (r)` cannot be read as "found" or as the bool.
  static_assert(!std::is_constructible_v<bool, Result<std::optional<std::string>>>);
  static_assert(!std::is_constructible_v<bool, Result<bool>>);
  static_assert(std::is_constructible_v<bool, Result<int>>);
  static_assert(!std::is_convertible_v<Result<int>, bool>);
}

TEST(Result, MoveOnlyValuesAndErrorsMoveOut) {
  auto make = [](bool good) -> Result<std::unique_ptr<int>> {
    if (!good) return Fail("no memory for it");
    return std::make_unique<int>(5);
  };
  auto pass = [&](bool good) -> Result<std::unique_ptr<int>> {
    PD_TRY_ASSIGN(auto p, make(good));
    *p += 1;
    return p;
  };
  auto good = pass(true);
  ASSERT_TRUE(good.ok());
  std::unique_ptr<int> p = std::move(good).value();
  EXPECT_EQ(*p, 6);
  auto bad = pass(false);
  ASSERT_FALSE(bad.ok());
  Error e = std::move(bad).error();
  EXPECT_EQ(e.message, "no memory for it");
}

// PD_TRY_ASSIGN is one statement and PD_TRY_VALUE an expression: both stand
// alone under an unbraced `if`, nest, and sit inside a larger expression whose
// other temporaries are cleaned up when the failure returns early.
int live_probes = 0;
struct Probe {
  Probe() { ++live_probes; }
  Probe(const Probe&) { ++live_probes; }
  ~Probe() { --live_probes; }
};

std::string Joined(const Probe&, const std::string& a, int b) {
  return a + std::to_string(b);
}

Result<std::string> Shapes(const std::string& text, bool second) {
  int n = 0;
  if (second)
    PD_TRY_ASSIGN(n, ParseDigit(text[1]));
  else
    PD_TRY_ASSIGN(n, ParseDigit(text[0]));
  // Nested, and beside temporaries made before the inner try runs.
  std::string joined = Joined(Probe(), std::string("n="), PD_TRY_VALUE(ParseTwoDigits(text)) + n);
  const char ones = static_cast<char>('0' + PD_TRY_VALUE(ParseDigit(text[1])));
  return joined + "," +
         std::to_string(PD_TRY_VALUE(ParseDigit(PD_TRY_VALUE(ParseDigit(ones)) + '0')));
}

TEST(Result, TryValueIsAnExpressionAndTryAssignOneStatement) {
  struct Case {
    const char* text;
    bool second;
    const char* want;  // the value, or the error
    bool ok;
  };
  const Case cases[] = {
      {"42", false, "n=46,2", true},          {"42", true, "n=44,2", true},
      {"x2", true, "not a digit: x", false},  // the digit was read; the join failed
      {"x2", false, "not a digit: x", false}, {"4y", true, "not a digit: y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.second ? " second" : " first"));
    live_probes = 0;
    Result<std::string> r = Shapes(c.text, c.second);
    EXPECT_EQ(live_probes, 0) << "a temporary of the expression outlived it";
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().message, c.want);
  }
}

TEST(ResultDeathTest, ReadingTheValueOfAFailedResultStopsWithItsError) {
  Result<int> r = Fail("disk full");
  EXPECT_DEATH((void)r.value(), "value\\(\\) of a failed result \\(the error: disk full\\)");
}

}  // namespace
}  // namespace pd
