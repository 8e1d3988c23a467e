// Retry by name: a fresh task per restart, unknown names ignored.
#include <gtest/gtest.h>

#include "session/retry.h"
#include "support/harness.h"

namespace pd {

using session::RetryTable;

namespace {

class Counter : public platform::Component {
 public:
  std::string_view type_name() const override { return "RetryCounter"; }
  platform::Task Work(std::string label) {
    ++started;
    last = label;
    co_await platform::NextFrame();
    ++finished;
  }
  int started = 0;
  int finished = 0;
  std::string last;
};

TEST(RetryTable, StartsFreshTaskByNameAndIgnoresUnknown) {
  testing::Harness h;
  platform::Element* e = h.engine().CreateElement("owner");
  auto* c = h.engine().AddComponent<Counter>(*e);
  RetryTable table;
  table.Add("work", [c] { return c->Work("plain"); });
  table.Add2("work2", [c](std::string v) { return c->Work(v); });

  EXPECT_TRUE(table.Restart(*c, "work"));
  EXPECT_TRUE(table.Restart(*c, "work"));
  EXPECT_EQ(c->started, 2);  // each restart runs a new task up to its first wait
  EXPECT_EQ(c->live_task_count(), 2u);
  EXPECT_TRUE(table.Restart2(*c, "work2", "message text"));
  EXPECT_EQ(c->last, "message text");

  EXPECT_FALSE(table.Restart(*c, "work2"));  // listed for retry2 only
  EXPECT_FALSE(table.Restart2(*c, "work", "x"));
  EXPECT_FALSE(table.Restart(*c, "nothing"));
  EXPECT_EQ(c->started, 3);
  h.RunFrames(2);
  EXPECT_EQ(c->finished, 3);
  EXPECT_EQ(c->live_task_count(), 0u);
}

// The waits between restarts: from the first, doubling, never past the longest;
// a count out of range is the first or the longest, never a huge or NaN wait.
TEST(BackoffWait, DoublesFromTheFirstUpToTheLongest) {
  struct Case {
    int failures_before;
    double first, longest, wait;
  } const cases[] = {
      {0, 0.25, 8, 0.25},  {1, 0.25, 8, 0.5}, {2, 0.25, 8, 1}, {3, 0.25, 8, 2},
      {4, 0.25, 8, 4},     {5, 0.25, 8, 8},   {6, 0.25, 8, 8}, {1000000, 0.25, 8, 8},
      {-3, 0.25, 8, 0.25}, {5, 0.25, 4, 4},   {2, 1, 30, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures_before) + " failures, first " + std::to_string(c.first) +
                 ", longest " + std::to_string(c.longest));
    EXPECT_DOUBLE_EQ(session::BackoffWait(c.failures_before, c.first, c.longest), c.wait);
  }
}

}  // namespace
}  // namespace pd
