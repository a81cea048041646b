// The parallel run's hand-off with real threads: every output once and in order whatever the
// workers' speed, batch size and window; after a stop, what ran and nothing else, still in order,
// and no one left waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "cli/ordered_batches.h"

using tablinor::cli::OrderedBatches;
using Pipeline = OrderedBatches<std::uint64_t, std::uint64_t>;

namespace {

// Work whose length varies with the task, so that later tasks often finish first.
std::uint64_t work(std::uint64_t task) {
  std::uint64_t x = task;
  const int rounds = static_cast<int>((task * 2654435761u) % 5000);
  for (int i = 0; i < rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  return task * 3 + (x & 0);  // the work must not be optimized away, nor change the result
}

// Where the workers deliver the outputs themselves: the outputs, and their count for other threads.
struct Delivered {
  std::vector<std::uint64_t> outputs;
  std::atomic<std::size_t> count{0};
};

// `delivered`, when given, makes the workers deliver the outputs themselves, into it.
std::vector<std::thread> startWorkers(Pipeline& pipeline, unsigned count, std::mutex& ranMutex,
                                      std::set<std::uint64_t>& ran, Delivered* delivered = nullptr) {
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < count; ++i)
    workers.emplace_back([&pipeline, &ranMutex, &ran, delivered] {
      std::vector<Pipeline::Item> batch;
      std::vector<Pipeline::Numbered> outputs;
      while (pipeline.take(batch)) {
        for (const auto& item : batch) {
          if (pipeline.stopped()) break;
          outputs.emplace_back(item.sequence, work(item.task));
          std::lock_guard<std::mutex> lock(ranMutex);
          ran.insert(item.task);
        }
        pipeline.put(outputs);
        if (delivered)
          pipeline.deliverReady([delivered](std::uint64_t&& output) {
            delivered->outputs.push_back(output);
            ++delivered->count;
          });
      }
      pipeline.leave();
    });
  return workers;
}

// The consumer's side: every output in order, taken by next(), or delivered by the workers and
// then what is left once they have left. `onOutputs` hears how many came so far.
std::vector<std::uint64_t> consume(
    Pipeline& pipeline, Delivered* delivered, const std::function<void(std::size_t)>& onOutputs = [](std::size_t) {}) {
  std::vector<std::uint64_t> outputs;
  if (delivered) {
    while (!pipeline.waitForWorkers(std::chrono::milliseconds(20))) onOutputs(delivered->count);
    outputs = std::move(delivered->outputs);
  }
  while (pipeline.next(outputs, std::chrono::milliseconds(20))) onOutputs(outputs.size());
  return outputs;
}

}  // namespace

TEST(OrderedBatches, EveryOutputOnceInTaskOrder) {
  struct Case {
    unsigned workers;
    std::size_t window, batch, tasks;
  };
  const Case cases[] = {{1, 1, 1, 50}, {4, 8, 16, 2000}, {8, 64, 16, 5000}, {15, 960, 16, 5000}, {3, 5, 2, 0}};
  for (const bool workersDeliver : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(workersDeliver ? "the workers deliver" : "the consumer takes them");
      Pipeline pipeline(c.window, c.batch, c.workers);
      std::mutex ranMutex;
      std::set<std::uint64_t> ran;
      Delivered delivered;
      auto workers = startWorkers(pipeline, c.workers, ranMutex, ran, workersDeliver ? &delivered : nullptr);
      std::thread producer([&] {
        for (std::uint64_t t = 0; t < c.tasks; ++t) EXPECT_TRUE(pipeline.push(t));
        pipeline.close();
      });
      const std::vector<std::uint64_t> outputs = consume(pipeline, workersDeliver ? &delivered : nullptr);
      producer.join();
      for (auto& w : workers) w.join();
      ASSERT_EQ(outputs.size(), c.tasks) << c.workers << " workers, window " << c.window;
      for (std::uint64_t t = 0; t < c.tasks; ++t) ASSERT_EQ(outputs[t], t * 3) << "output " << t;
    }
}

TEST(OrderedBatches, AfterAStopWhatRanComesInOrderAndNoOneWaits) {
  for (const bool workersDeliver : {false, true})
    for (const std::size_t stopAfter : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{500}}) {
      SCOPED_TRACE(workersDeliver ? "the workers deliver" : "the consumer takes them");
      Pipeline pipeline(64, 16, 6);
      std::mutex ranMutex;
      std::set<std::uint64_t> ran;
      Delivered delivered;
      auto workers = startWorkers(pipeline, 6, ranMutex, ran, workersDeliver ? &delivered : nullptr);
      std::atomic<bool> refused{false};
      std::thread producer([&] {
        for (std::uint64_t t = 0; t < 100000; ++t)
          if (!pipeline.push(t)) {
            refused = true;
            break;
          }
        pipeline.close();
      });
      if (stopAfter == 0) pipeline.stop();
      const std::vector<std::uint64_t> outputs =
          consume(pipeline, workersDeliver ? &delivered : nullptr, [&](std::size_t count) {
            if (count >= stopAfter && !pipeline.stopped()) pipeline.stop();
          });
      producer.join();
      for (auto& w : workers) w.join();
      EXPECT_TRUE(refused) << "the producer was not told of the stop";
      for (std::size_t i = 1; i < outputs.size(); ++i) ASSERT_LT(outputs[i - 1], outputs[i]) << "out of order at " << i;
      std::set<std::uint64_t> given;
      for (auto o : outputs) given.insert(o / 3);
      EXPECT_EQ(given, ran) << "after a stop at " << stopAfter << " outputs";
      EXPECT_GE(outputs.size(), stopAfter);
    }
}

TEST(OrderedBatches, ASlowProducerDoesNotHoldTasksBackFromIdleWorkers) {
  // One task at a time, the next only after the output of the last one came: that needs every
  // task handed to a waiting worker without a full batch, by push() or by offer() between tasks.
  Pipeline pipeline(64, 16, 2);
  std::mutex ranMutex;
  std::set<std::uint64_t> ran;
  auto workers = startWorkers(pipeline, 2, ranMutex, ran);
  std::atomic<std::uint64_t> received{0};
  std::thread producer([&] {
    for (std::uint64_t t = 0; t < 20; ++t) {
      pipeline.push(t);
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (received.load() <= t && std::chrono::steady_clock::now() < giveUp) {
        pipeline.offer();
        std::this_thread::yield();
      }
    }
    pipeline.close();
  });
  std::vector<std::uint64_t> outputs;
  while (pipeline.next(outputs, std::chrono::milliseconds(5))) received = outputs.size();
  producer.join();
  for (auto& w : workers) w.join();
  EXPECT_EQ(outputs.size(), 20u);
}

TEST(OrderedBatches, ABatchBehindABusyWorkerIsTakenByAnIdleOneWhileTheProducerIsAway) {
  // Worker A takes task 0 and stays busy until task 1 has run; tasks 1..16, one full batch, come
  // while the other worker sleeps, and then the producer is away (a slow listing) without
  // closing. The batch must still be taken by the sleeping worker, not wait for A.
  for (const bool workersDeliver : {false, true}) {
    SCOPED_TRACE(workersDeliver ? "the workers deliver" : "the consumer takes them");
    Pipeline pipeline(64, 16, 2);
    std::atomic<bool> zeroTaken{false};
    std::atomic<bool> taskOneRan{false};
    std::atomic<bool> gaveUp{false};
    Delivered delivered;
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
      workers.emplace_back([&] {
        std::vector<Pipeline::Item> batch;
        std::vector<Pipeline::Numbered> outputs;
        while (pipeline.take(batch)) {
          for (const auto& item : batch) {
            if (item.task == 0) {
              zeroTaken = true;
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!taskOneRan && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              gaveUp = !taskOneRan;
            }
            if (item.task == 1) taskOneRan = true;
            outputs.emplace_back(item.sequence, item.task);
          }
          pipeline.put(outputs);
          if (workersDeliver)
            pipeline.deliverReady([&](std::uint64_t&& output) {
              delivered.outputs.push_back(output);
              ++delivered.count;
            });
        }
        pipeline.leave();
      });
    std::atomic<std::size_t> received{0};
    std::thread producer([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      pipeline.push(0);
      while (!zeroTaken && std::chrono::steady_clock::now() < giveUp) {
        pipeline.offer();  // task 0 alone, to a waiting worker
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (std::uint64_t t = 1; t <= 16; ++t) pipeline.push(t);
      while (received < 17 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pipeline.close();
    });
    const std::vector<std::uint64_t> outputs =
        consume(pipeline, workersDeliver ? &delivered : nullptr, [&](std::size_t count) { received = count; });
    producer.join();
    for (auto& w : workers) w.join();
    EXPECT_FALSE(gaveUp) << "the batch waited for the busy worker";
    EXPECT_EQ(outputs.size(), 17u);
  }
}
