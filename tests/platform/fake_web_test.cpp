// The scripted web transport of the harness: replies go to waiting posts in the
// order they were posted, and Cancel holds within a pump as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_web.h"

namespace pd::platform {
namespace {

using testing::FakeReply;
using testing::FakeWebTransport;

TEST(FakeWeb, WaitingPostsGetTheScriptedRepliesInTheOrderPosted) {
  FakeWebTransport web;
  std::vector<std::string> got;
  for (const char* name : {"a", "b", "c"}) {
    web.Post(WebRequest{"https://x.test/p.php", {}},
             [&got, name](WebResult r) { got.push_back(std::string(name) + "=" + r.body); });
  }
  web.Pump();  // nothing scripted yet: all three wait
  EXPECT_TRUE(got.empty());
  web.Queue(FakeReply::Body("1"));
  web.Pump();
  web.Queue(FakeReply::Body("2"));
  web.Queue(FakeReply::Body("3"));
  web.Pump();
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  EXPECT_EQ(web.in_flight(), 0u);
}

TEST(FakeWeb, APostCancelledByAnotherPostsCallbackIsNeverAnswered) {
  FakeWebTransport web;
  std::vector<std::string> got;
  uint64_t second = 0;
  web.Post(WebRequest{"https://x.test/p.php", {}}, [&](WebResult r) {
    got.push_back("first=" + r.body);
    EXPECT_EQ(web.in_flight(), 1u);  // the second is still waiting
    web.Cancel(second);
  });
  second = web.Post(WebRequest{"https://x.test/p.php", {}},
                    [&](WebResult r) { got.push_back("second=" + r.body); });
  web.Queue(FakeReply::Body("1"));
  web.Queue(FakeReply::Body("2"));
  web.Pump();
  web.Pump();
  EXPECT_EQ(got, (std::vector<std::string>{"first=1"}));
  EXPECT_EQ(web.cancelled(), (std::vector<uint64_t>{second}));
  EXPECT_EQ(web.in_flight(), 0u);
}

}  // namespace
}  // namespace pd::platform
