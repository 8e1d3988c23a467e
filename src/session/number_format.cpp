#include "session/number_format.h"

#include "base/utf8.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace pd::session {

std::optional<NumberLocale> NumberLocaleOf(const std::locale& locale) {
  // The wide facet: the narrow one keeps only the first byte of a separator that
  // takes several bytes in UTF-8.
  const auto& punct = std::use_facet<std::numpunct<wchar_t>>(locale);
  std::string grouping = punct.grouping();
  if (grouping.empty() || grouping[0] <= 0 || grouping[0] == CHAR_MAX) return std::nullopt;
  NumberLocale l;
  auto point = static_cast<char32_t>(punct.decimal_point());
  l.decimal_point = point < 0x80 ? static_cast<char>(point) : '.';
  l.thousands_sep.clear();
  // The separators of some locales are not ASCII, such as the narrow no-break
  // space that French uses between digit groups.
  AppendUtf8(l.thousands_sep, static_cast<char32_t>(punct.thousands_sep()));
  l.grouping = grouping;
  return l;
}

const NumberLocale& CurrentNumberLocale() {
  static const NumberLocale current = [] {
    try {
      std::locale user("");
      if (std::optional<NumberLocale> l = NumberLocaleOf(user)) return *l;
      spdlog::info("locale '{}' groups no digits; amounts use ',' every three digits", user.name());
    } catch (const std::runtime_error& e) {
      spdlog::info("the user's locale cannot be opened ({}); amounts use ',' every three digits",
                   e.what());
    }
    return NumberLocale{};
  }();
  return current;
}

std::string FormatN0(int64_t value, const NumberLocale& locale) {
  // Unsigned magnitude, so that INT64_MIN has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string reversed_sep(locale.thousands_sep.rbegin(), locale.thousands_sep.rend());

  std::string out;
  size_t group_index = 0;
  int group = locale.grouping.empty() ? 0 : static_cast<unsigned char>(locale.grouping[0]);
  int in_group = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (group > 0 && group != CHAR_MAX && in_group == group) {
      out += reversed_sep;
      in_group = 0;
      if (group_index + 1 < locale.grouping.size()) {
        group = static_cast<unsigned char>(locale.grouping[++group_index]);
      }
    }
    out.push_back(*it);
    ++in_group;
  }
  if (value < 0) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

namespace {

// Adds one to a string of decimal digits.
void Increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::string FormatFixed(double value, int decimals, bool drop_trailing_zeros, char decimal_point) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-\u221E" : "\u221E";
  decimals = std::clamp(decimals, 0, 15);
  double magnitude = std::fabs(value);

  // `scaled` is the magnitude times 10^decimals, rounded to an integer, as
  // decimal digits. Rounding works on the 15 significant digits of the value,
  // so that 1.005 (stored a little below) counts as the half it was written as.
  std::string scaled = "0";
  if (magnitude != 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", magnitude);  // d.dddddddddddddde+XX
    std::string significant;
    significant.push_back(buf[0]);
    significant.append(buf + 2, 14);
    int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    int keep = exponent + 1 + decimals;  // digits that stay in front of the cut
    if (keep <= 0) {
      scaled = (keep == 0 && significant[0] >= '5') ? "1" : "0";
    } else if (keep >= static_cast<int>(significant.size())) {
      scaled = significant + std::string(static_cast<size_t>(keep) - significant.size(), '0');
    } else {
      scaled = significant.substr(0, static_cast<size_t>(keep));
      if (significant[static_cast<size_t>(keep)] >= '5') Increment(scaled);
    }
  }
  size_t first = scaled.find_first_not_of('0');
  scaled = first == std::string::npos ? "0" : scaled.substr(first);
  bool is_zero = scaled == "0";
  if (scaled.size() < static_cast<size_t>(decimals) + 1) {
    scaled.insert(0, static_cast<size_t>(decimals) + 1 - scaled.size(), '0');
  }
  std::string integer = scaled.substr(0, scaled.size() - static_cast<size_t>(decimals));
  std::string fraction = scaled.substr(scaled.size() - static_cast<size_t>(decimals));
  if (drop_trailing_zeros) {
    size_t last = fraction.find_last_not_of('0');
    fraction = last == std::string::npos ? "" : fraction.substr(0, last + 1);
  }
  std::string out = (value < 0 && !is_zero) ? "-" : "";
  out += integer;
  if (!fraction.empty()) {
    out.push_back(decimal_point);
    out += fraction;
  }
  return out;
}

std::string FormatShortAmount(double amount, bool always_two_decimals, const NumberLocale& locale) {
  if (std::isnan(amount)) return "NaN";
  if (amount < 1000) {
    double floored = std::floor(amount);
    if (floored < static_cast<double>(INT32_MIN)) return std::to_string(INT32_MIN);
    if (floored > static_cast<double>(INT32_MAX)) return std::to_string(INT32_MAX);
    return std::to_string(static_cast<int32_t>(floored));
  }
  // Written as text and read back: the amount keeps 15 significant digits.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", amount);
  double rounded = std::strtod(buf, nullptr);

  // The range is that of the read-back amount: 999999.9999999999 reads back as
  // 1000000 and is written "1 M", not "1000 K".
  double divisor = 1e12;
  const char* suffix = " T";
  if (rounded < 1e6) {
    divisor = 1e3;
    suffix = " K";
  } else if (rounded < 1e9) {
    divisor = 1e6;
    suffix = " M";
  } else if (rounded < 1e12) {
    divisor = 1e9;
    suffix = " B";
  }
  return FormatFixed(rounded / divisor, 2, !always_two_decimals, locale.decimal_point) + suffix;
}

}  // namespace pd::session
