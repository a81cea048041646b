#include "common/concurrent_calls.h"

namespace tablinor {

ConcurrentCalls::ConcurrentCalls(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}

ConcurrentCalls::~ConcurrentCalls() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  started_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

void ConcurrentCalls::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  if (count == 1 || threads_ == 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::uint64_t round = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Started when first needed: a run that writes one file at a time never has them.
    while (helpers_.size() + 1 < threads_) helpers_.emplace_back([this] { serve(); });
    job_ = &job;
    count_ = count;
    next_ = 0;
    round = ++round_;
    helpersInRound_ = static_cast<unsigned>(helpers_.size());
  }
  started_.notify_all();
  takeCalls(round);
  // The job may be gone once this returns: every helper must have left the round.
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return helpersInRound_ == 0; });
  job_ = nullptr;
}

void ConcurrentCalls::takeCalls(std::uint64_t round) {
  for (;;) {
    std::size_t call = 0;
    const std::function<void(std::size_t)>* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (round_ != round || next_ >= count_) return;
      call = next_++;
      job = job_;
    }
    (*job)(call);
  }
}

void ConcurrentCalls::serve() {
  std::uint64_t served = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return ending_ || round_ != served; });
    if (ending_) return;
    served = round_;
    lock.unlock();
    takeCalls(served);
    lock.lock();
    if (--helpersInRound_ == 0) finished_.notify_one();
  }
}

}  // namespace tablinor
