// Number texts that every screen writes the same way: whole amounts with the
// locale's digit grouping ("N0": 1,250) and the short forms with a range suffix
// ("1.5 K", "2.00 M").
#pragma once

#include <cstdint>
#include <locale>
#include <optional>
#include <string>

namespace pd::session {

// The separators of the current locale, as the number texts use them.
struct NumberLocale {
  char decimal_point = '.';
  std::string thousands_sep = ",";
  // Group sizes from the right, as std::numpunct::grouping gives them: each char
  // is one group's size, the last one repeats; CHAR_MAX or 0 ends the grouping.
  std::string grouping = "\3";
};

// The user's locale (std::locale("")), read once. The C and POSIX locales, and
// any locale that cannot be opened, group nothing; an amount of prize money
// without separators reads badly, so those fall back to "," every three digits
// with "." as the decimal point.
const NumberLocale& CurrentNumberLocale();

// The separators of `locale`, or nullopt when it groups no digits. A decimal
// point outside ASCII is taken as '.'; the group separator is kept as UTF-8.
std::optional<NumberLocale> NumberLocaleOf(const std::locale& locale);

// "N0": the integer with digit grouping and no decimals; a minus sign in front
// of negative values.
std::string FormatN0(int64_t value, const NumberLocale& locale = CurrentNumberLocale());

// The short form of an amount:
//  - below 1,000 (negative amounts included): the largest integer not above it,
//    limited to the int32 range, in plain decimal without grouping;
//  - otherwise the amount rounded to 15 significant digits, divided by 1,000,
//    1,000,000, 1,000,000,000 or 1,000,000,000,000 by range, followed by " K",
//    " M", " B" or " T". The quotient is written with at most two decimals and
//    trailing zeros dropped ("#0.##") or, with `always_two_decimals`, exactly two
//    ("F2"); halves are rounded away from zero.
// NaN has no range and is written "NaN".
std::string FormatShortAmount(double amount, bool always_two_decimals,
                              const NumberLocale& locale = CurrentNumberLocale());

// `value` in fixed notation with `decimals` decimals, from its 15 significant
// digits, halves rounded away from zero (1.005 gives 1.01). `drop_trailing_zeros`
// removes zeros at the end of the decimals and a bare decimal point.
std::string FormatFixed(double value, int decimals, bool drop_trailing_zeros, char decimal_point);

}  // namespace pd::session
