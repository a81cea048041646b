// A few threads that make many independent blocking calls at once, for calls that mostly wait:
// flushes to disk. One fsync after another pays the disk's cache flush each time; made together,
// their writes queue side by side and one cache flush serves several of them.
//
// Invariants: run() returns once job(i) has returned for every i; the threads start on the first
// run() that has more than one call and end with the object; jobs never run after it is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tablinor {

class ConcurrentCalls {
 public:
  // At most `threads` calls at a time (the caller's own thread among them).
  explicit ConcurrentCalls(unsigned threads);
  ~ConcurrentCalls();
  ConcurrentCalls(const ConcurrentCalls&) = delete;
  ConcurrentCalls& operator=(const ConcurrentCalls&) = delete;

  // Calls job(i) for every i below `count`, on this thread and the others, and waits for all.
  // `job` must be safe to call from several threads at once. Not itself thread-safe: one caller.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void serve();
  void takeCalls(std::uint64_t round);

  const unsigned threads_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable started_;   // a round of calls began, or the object ends
  std::condition_variable finished_;  // a helper left the round
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;         // the next call of the round to make
  std::uint64_t round_ = 0;      // counts the rounds run
  unsigned helpersInRound_ = 0;  // helpers still making calls of the round
  bool ending_ = false;
};

}  // namespace tablinor
