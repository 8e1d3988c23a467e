// A short chat load: 200 players sign in, bind and chat; no message may be lost or
// duplicated. The figures of the long runs come from bench/prizedraw-load.
#include <gtest/gtest.h>

#include <cstdlib>

#include "load/load_driver.h"

namespace pd::load {
namespace {

TEST(LoadTest, TwoHundredPlayersChatWithoutLossOrDuplicates) {
  LoadOptions o;  // on 127.0.0.1, each server on a port the system picks
  o.players = 200;
  // PD_LOAD_SECONDS lengthens the run; ctest keeps it short.
  const char* seconds = std::getenv("PD_LOAD_SECONDS");
  o.duration = std::chrono::milliseconds(seconds ? std::atoi(seconds) * 1000 : 5000);
  // Late deliveries are awaited that long at most; the run goes on as soon as
  // every one is in, so only a loaded machine waits.
  o.drain = std::chrono::seconds(30);
  LoadReport r = RunChatLoad(o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.players_bound, 200);
  EXPECT_GT(r.sent, 0u);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_EQ(r.duplicated, 0u);
  EXPECT_EQ(r.delivered, r.expected);
  std::printf(
      "load: %llu sent (%.1f/s), %llu delivered (%.0f/s), p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
      "sign-in %.2f s, bind %.2f s\n",
      static_cast<unsigned long long>(r.sent), r.sent_per_s,
      static_cast<unsigned long long>(r.delivered), r.delivered_per_s, r.p50_ms, r.p99_ms, r.max_ms,
      r.signin_seconds, r.connect_seconds);
}

}  // namespace
}  // namespace pd::load
