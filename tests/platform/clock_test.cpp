// The one clock interface: engine time and frame delta as the loop sees them, UTC
// and local time, on the virtual clock and on the system's zone rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/engine.h"
#include "support/harness.h"

namespace pd::platform {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(Clock, VirtualTimeMovesEngineTimeDeltaUtcAndLocalTogether) {
  const UtcTime start = testing::MakeUtc(2026, 12, 22, 11, 59, 59);
  EngineServices services;
  auto time = std::make_unique<VirtualTimeSource>(start, 3600);
  VirtualTimeSource* source = time.get();
  services.time = std::move(time);
  Engine engine(std::move(services));

  source->Advance(0.25);
  engine.RunIteration();
  EXPECT_DOUBLE_EQ(engine.clock().time(), 0.25);
  EXPECT_DOUBLE_EQ(engine.clock().delta_time(), 0.25);
  EXPECT_EQ(engine.clock().utc_now(), start + milliseconds(250));
  EXPECT_EQ(engine.clock().local_now(), start + milliseconds(250) + hours(1));

  source->Advance(0.5);
  engine.RunIteration();
  EXPECT_DOUBLE_EQ(engine.clock().time(), 0.75);
  EXPECT_DOUBLE_EQ(engine.clock().delta_time(), 0.5);
  EXPECT_DOUBLE_EQ(engine.clock().fixed_delta_time(), 0.02);  // 50 fixed steps a second
  EXPECT_EQ(engine.clock().utc_now(), start + milliseconds(750));
}

TEST(Clock, SystemLocalOffsetFollowsTheZoneRules) {
  const char* tz = std::getenv("TZ");
  const std::string old_tz = tz ? tz : "";
  struct Case {
    const char* zone;
    UtcTime at;
    int offset;
  };
  const Case cases[] = {
      {"UTC0", testing::MakeUtc(2026, 7, 1, 12, 0), 0},
      {"<+0530>-5:30", testing::MakeUtc(2026, 7, 1, 12, 0), 19800},
      // Central Europe: +1 in winter, +2 in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", testing::MakeUtc(2026, 1, 15, 12, 0), 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", testing::MakeUtc(2026, 7, 15, 12, 0), 7200},
  };
  SystemTimeSource system;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    EXPECT_EQ(system.local_offset_seconds(c.at), c.offset);
  }
  if (tz) {
    ::setenv("TZ", old_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace pd::platform
