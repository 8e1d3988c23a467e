// The short amount texts and the grouped whole-number text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <locale>
#include <optional>
#include <string>

#include "session/number_format.h"

namespace pd::session {
namespace {

// Separators fixed by the test, so the cases do not depend on the machine's locale.
NumberLocale English() {
  return NumberLocale{'.', ",", "\3"};
}

struct ShortCase {
  double amount;
  const char* optional_decimals;  // "#0.##"
  const char* two_decimals;       // "F2"
};

TEST(FormatShortAmount, RangeBoundariesAndRounding) {
  const ShortCase cases[] = {
      {999.99, "999", "999"},  // below 1,000: floored integer
      {999.9, "999", "999"},
      {0, "0", "0"},
      {1000, "1 K", "1.00 K"},
      {1234, "1.23 K", "1.23 K"},
      {1500, "1.5 K", "1.50 K"},
      {1005, "1.01 K", "1.01 K"},       // a half, away from zero
      {999999, "1000 K", "1000.00 K"},  // 999.999 rounds up, still " K"
      {1000000, "1 M", "1.00 M"},
      {999999.9999999999, "1 M", "1.00 M"},  // reads back as 1,000,000: its range
      {999999999.9999999, "1 B", "1.00 B"},
      {2000000, "2 M", "2.00 M"},
      {1250000000, "1.25 B", "1.25 B"},
      {3e12, "3 T", "3.00 T"},
      {4.5e15, "4500 T", "4500.00 T"},
      {-1.5, "-2", "-2"},  // negative amounts take the integer branch
      {-999999, "-999999", "-999999"},
      {-1e12, "-2147483648", "-2147483648"},  // limited to int32
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(FormatShortAmount(c.amount, false, English()), c.optional_decimals);
    EXPECT_EQ(FormatShortAmount(c.amount, true, English()), c.two_decimals);
  }
}

TEST(FormatShortAmount, UsesTheLocaleDecimalSeparator) {
  NumberLocale german{',', ".", "\3"};
  EXPECT_EQ(FormatShortAmount(1500, false, german), "1,5 K");
  EXPECT_EQ(FormatShortAmount(2000000, true, german), "2,00 M");
}

TEST(FormatShortAmount, NotANumberHasNoRange) {
  EXPECT_EQ(FormatShortAmount(std::nan(""), false, English()), "NaN");
}

TEST(FormatFixed, RoundsHalvesAwayFromZeroOnFifteenDigits) {
  struct Case {
    double value;
    int decimals;
    bool drop;
    const char* expected;
  } const cases[] = {
      {1.005, 2, false, "1.01"},  // stored as 1.00499999999999989...
      {2.675, 2, false, "2.68"}, {0.125, 2, true, "0.13"},     {-0.125, 2, true, "-0.13"},
      {0.004, 2, true, "0"},     {0.005, 2, false, "0.01"},    {1.10, 2, true, "1.1"},
      {1.0, 2, true, "1"},       {99.995, 2, false, "100.00"}, {123456789.0, 2, true, "123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatFixed(c.value, c.decimals, c.drop, '.'), c.expected);
  }
}

TEST(FormatN0, GroupsDigitsByTheLocale) {
  struct Case {
    int64_t value;
    const char* expected;
  } const cases[] = {
      {0, "0"},
      {50, "50"},
      {999, "999"},
      {1250, "1,250"},
      {1000000, "1,000,000"},
      {-1250, "-1,250"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatN0(c.value, English()), c.expected);
  }
  // Indian grouping: three, then twos.
  EXPECT_EQ(FormatN0(12345678, NumberLocale{'.', ",", "\3\2"}), "1,23,45,678");
  // No grouping at all.
  EXPECT_EQ(FormatN0(12345678, NumberLocale{'.', ",", ""}), "12345678");
}

// A locale with French separators: a comma for the decimals, the narrow
// no-break space U+202F between groups.
struct FrenchPunct : std::numpunct<wchar_t> {
  wchar_t do_decimal_point() const override { return L','; }
  wchar_t do_thousands_sep() const override { return static_cast<wchar_t>(0x202F); }
  std::string do_grouping() const override { return "\3"; }
};

TEST(NumberLocaleOf, KeepsAMultiByteSeparatorWhole) {
  std::locale french(std::locale::classic(), new FrenchPunct);
  std::optional<NumberLocale> l = NumberLocaleOf(french);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->decimal_point, ',');
  EXPECT_EQ(l->thousands_sep, "\xE2\x80\xAF");
  EXPECT_EQ(FormatN0(1250, *l),
            "1\xE2\x80\xAF"
            "250");
  EXPECT_FALSE(NumberLocaleOf(std::locale::classic()));  // groups nothing
}

TEST(CurrentNumberLocale, AlwaysGroups) {
  // Whatever the machine's locale, the prize text gets separators: a locale that
  // groups nothing (C, POSIX) falls back to "," every three digits.
  const NumberLocale& current = CurrentNumberLocale();
  ASSERT_FALSE(current.grouping.empty());
  EXPECT_GT(current.grouping[0], 0);
  EXPECT_EQ(FormatN0(1250).size(), 4 + current.thousands_sep.size());
}

}  // namespace
}  // namespace pd::session
