// The batch's flushes made at once: every call once per round, round after round, and the calls
// of a round really side by side.
#include "common/concurrent_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using tablinor::ConcurrentCalls;

TEST(ConcurrentCalls, EveryCallOnceInEveryRound) {
  for (const unsigned threads : {1u, 4u, 16u}) {
    ConcurrentCalls calls(threads);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{100}, std::size_t{3}})
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> made(count);
        calls.run(count, [&](std::size_t i) { ++made[i]; });
        for (std::size_t i = 0; i < count; ++i)
          ASSERT_EQ(made[i].load(), 1) << threads << " threads, call " << i << " of " << count;
      }
  }
}

TEST(ConcurrentCalls, TheCallsOfARoundRunSideBySide) {
  // Each call waits until all four have begun: one after another, none would ever end (each
  // gives up after a while and says so).
  ConcurrentCalls calls(4);
  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::condition_variable begun;
    int inside = 0;
    std::atomic<int> gaveUp{0};
    calls.run(4, [&](std::size_t) {
      std::unique_lock<std::mutex> lock(mutex);
      ++inside;
      begun.notify_all();
      if (!begun.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 4; })) ++gaveUp;
    });
    EXPECT_EQ(gaveUp.load(), 0) << "round " << round;
  }
}
