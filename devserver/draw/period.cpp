/*
 * Turns epoch seconds into UTC date texts, whatever time zone the machine is set to.
 */
#include "devserver/draw/period.h"

#include <ctime>

#include <fmt/format.h>

namespace pd::devserver::draw {
namespace {
std::tm ToUtc(int64_t epoch_s) {
  std::time_t t = static_cast<std::time_t>(epoch_s);
  std::tm tm{};
  // Fills the caller's own tm; plain gmtime shares one buffer between threads.
  gmtime_r(&t, &tm);
  return tm;
}
}  // namespace

std::string FormatDate(int64_t epoch_s) {
  std::tm tm = ToUtc(epoch_s);
  // tm_mon counts from 0 and tm_year from 1900.
  return fmt::format("{:02}/{:02}/{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

std::string FormatDateTime(int64_t epoch_s) {
  std::tm tm = ToUtc(epoch_s);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

}  // namespace pd::devserver::draw
