// The mailbox flags of the shared state: taken with one exchange, so that a raise
// from another thread is never cleared unseen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "session/library.h"

namespace pd {

using session::Flag;
using session::TakePositive;

namespace {

// The fault the exchange removes, step by step: the consumer has read the flag,
// a producer stores a second message and raises the flag again, then the
// consumer clears. Reading then clearing loses that second raise; Take leaves it
// up for the next poll.
TEST(MailboxFlag, ARaiseBetweenReadAndClearIsLostOnlyByTheOldPattern) {
  Flag read_then_clear = true;
  bool seen = read_then_clear;  // the poll reads the first raise
  read_then_clear = true;       // the second message lands
  read_then_clear = false;      // the poll clears
  EXPECT_TRUE(seen);
  EXPECT_FALSE(read_then_clear) << "the old pattern should show the loss";

  Flag taken = true;
  EXPECT_TRUE(taken.Take());  // the poll takes the first raise
  taken = true;               // the second message lands
  EXPECT_TRUE(taken.Take());  // and is there at the next poll
  EXPECT_FALSE(taken.Take());
}

// A producer on its own thread raises after each message and waits until the
// consumer took it; every raise must be taken exactly once.
TEST(MailboxFlag, EveryRaiseFromAnotherThreadIsTakenExactlyOnce) {
  constexpr int kRaises = 20000;
  Flag flag;
  std::atomic<int> taken{0};
  std::thread producer([&] {
    for (int i = 1; i <= kRaises; ++i) {
      flag = true;
      while (taken.load(std::memory_order_acquire) < i) std::this_thread::yield();
    }
  });
  int takes = 0;
  while (takes < kRaises) {
    if (flag.Take()) taken.store(++takes, std::memory_order_release);
  }
  producer.join();
  EXPECT_EQ(takes, kRaises);
  EXPECT_FALSE(flag.Take()) << "a raise was taken twice or raised once too often";
}

// Two producers share one flag, as two handler threads may: each notes how many
// takes it has seen, raises, and waits for a take after its raise. A raise that
// was cleared unseen leaves its producer waiting (the old read-then-clear poll,
// acting between the read and the clear, does that within a few thousand
// rounds); with Take every producer gets its answer. Waits are bounded.
TEST(MailboxFlag, TwoProducersOnOtherThreadsNeverLoseARaise) {
  constexpr int kRounds = 20000;
  Flag flag;
  std::atomic<int> takes{0};
  std::atomic<int> finished{0};
  std::atomic<bool> lost{false};
  auto producer = [&] {
    for (int i = 0; i < kRounds && !lost; ++i) {
      int before = takes.load(std::memory_order_acquire);
      flag = true;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (takes.load(std::memory_order_acquire) <= before) {
        if (std::chrono::steady_clock::now() > deadline) {
          lost = true;
          break;
        }
        std::this_thread::yield();
      }
    }
    finished.fetch_add(1);
  };
  std::thread a(producer);
  std::thread b(producer);
  while (finished.load() < 2) {
    if (flag.Take()) takes.fetch_add(1, std::memory_order_acq_rel);
  }
  a.join();
  b.join();
  EXPECT_FALSE(lost) << "a raise was cleared without being taken";
  EXPECT_LE(takes.load(), 2 * kRounds);  // raises may fold, never multiply
}

TEST(MailboxValue, TakePositiveTakesOnlyAPostedId) {
  struct Case {
    int stored;
    int taken;
    int left;
  } const cases[] = {
      {7, 7, 0}, {0, 0, 0}, {-3, 0, -3},  // "nothing posted" is left as the producer wrote it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::atomic<int> mailbox{c.stored};
    EXPECT_EQ(TakePositive(mailbox), c.taken);
    EXPECT_EQ(mailbox.load(), c.left);
  }
}

}  // namespace
}  // namespace pd
