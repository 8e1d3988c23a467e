// The mailbox flags of the shared state: taken with one exchange, so that a raise
// from another thread is never cleared unseen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Counts takes for producers that sleep until the count passes what they saw:
// on a machine with fewer cores than busy threads, a producer spinning for its
// answer would take the consumer's turn.
struct TakeCount {
  std::atomic<int> value{0};
  std::mutex mutex;
  std::condition_variable moved;
  void Add() {
    value.fetch_add(1, std::memory_order_acq_rel);
    { std::lock_guard lock(mutex); }  // a producer about to sleep sees the change or its wake-up
    moved.notify_all();
  }
  // Whether the count passed `seen` within `limit`.
  bool WaitPast(int seen, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return moved.wait_for(lock, limit,
                          [&] { return value.load(std::memory_order_acquire) > seen; });
  }
};

// A producer on its own thread raises after each message and waits until the
// consumer took it; every raise must be taken exactly once.
TEST(MailboxFlag, EveryRaiseFromAnotherThreadIsTakenExactlyOnce) {
  constexpr int kRaises = 20000;
  Flag flag;
  TakeCount taken;
  std::atomic<bool> gave_up{false};
  std::thread producer([&] {
    for (int i = 1; i <= kRaises; ++i) {
      flag = true;
      if (!taken.WaitPast(i - 1, std::chrono::seconds(20))) {
        gave_up = true;  // the raise was never taken
        return;
      }
    }
  });
  int takes = 0;
  while (takes < kRaises && !gave_up.load()) {
    if (flag.Take()) {
      ++takes;
      taken.Add();
    } else {
      std::this_thread::yield();
    }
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
  TakeCount takes;
  std::atomic<int> finished{0};
  std::atomic<bool> lost{false};
  auto producer = [&] {
    for (int i = 0; i < kRounds && !lost; ++i) {
      int before = takes.value.load(std::memory_order_acquire);
      flag = true;
      if (!takes.WaitPast(before, std::chrono::seconds(5))) lost = true;
    }
    finished.fetch_add(1);
  };
  std::thread a(producer);
  std::thread b(producer);
  while (finished.load() < 2) {
    if (flag.Take()) {
      takes.Add();
    } else {
      std::this_thread::yield();
    }
  }
  a.join();
  b.join();
  EXPECT_FALSE(lost) << "a raise was cleared without being taken";
  EXPECT_LE(takes.value.load(), 2 * kRounds);  // raises may fold, never multiply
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
