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

TEST(ResultDeathTest, ReadingTheValueOfAFailedResultStopsWithItsError) {
  Result<int> r = Fail("disk full");
  EXPECT_DEATH((void)r.value(), "value\\(\\) of a failed result \\(the error: disk full\\)");
}

}  // namespace
}  // namespace pd
