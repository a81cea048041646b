// The hand-off of a parallel run: one producer (the folder walk) numbers tasks and hands them to
// the workers in batches; the workers hand back outputs by number; one consumer (the writer)
// takes them in the producer's order. The task side and the output side have a lock each, taken
// once per batch, not per task; a party is woken only when it waits for what just came (the
// consumer for the next output in order, not for any), and after the lock is let go, so that
// small files do not queue on a lock. A batch is handed over short of full only when no worker
// has one, so that a producer slower than the workers does not pay a wake-up for every task. A
// worker asleep is woken for a batch only when no worker is busy or a batch already waits (a
// busy one takes a lone batch when it is done, or the consumer wakes one when its wait for the
// next output times out), and a worker that takes a batch with more behind it wakes the next.
//
// The outputs can instead be delivered by the workers themselves (deliverReady after each put):
// the one that completes the next outputs in order delivers them, one worker at a time, while the
// consumer only waits for the workers to leave (waitForWorkers) and then takes, with next(), what
// is left (after a stop, the outputs past a task never run).
//
// Invariants: at most `window` tasks are between push() and the consumer; outputs are given to
// the consumer (or delivered) in task order, each once. After stop(), workers end at their next
// task; the consumer still gets every output a worker handed back, in order, with the tasks never
// run left out, and next() returns false once every worker has left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tablinor::cli {

template <class Task, class Output>
class OrderedBatches {
 public:
  struct Item {
    std::uint64_t sequence;
    Task task;
  };
  using Numbered = std::pair<std::uint64_t, Output>;

  // `workers`: how many threads will take batches (each calls leave() at its end).
  OrderedBatches(std::size_t window, std::size_t batchSize, unsigned workers)
      : window_(window < 1 ? 1 : window),
        batchSize_(batchSize < 1 ? 1 : batchSize),
        ready_(window_),
        active_(workers) {}

  // Producer: adds a task. Blocks while the window is full; false (the task dropped) once stopped.
  bool push(Task task) {
    if (stopped()) return false;
    if (next_ - emitted_.load(std::memory_order_acquire) >= window_) {
      flush();
      std::unique_lock<std::mutex> lock(outputMutex_);
      producerWaiting_ = true;
      spaceFreed_.wait(lock, [&] { return stopped() || next_ - emitted_.load(std::memory_order_relaxed) < window_; });
      producerWaiting_ = false;
      if (stopped()) return false;
    }
    pending_.push_back(Item{next_++, std::move(task)});
    if (pending_.size() >= batchSize_) flush();
    else offer();
    return true;
  }

  // Producer, between tasks (and for a file that is no task): hands over what it holds when a
  // worker waits and no other batch is queued or being worked on — full batches while any worker
  // is busy, at once when none is.
  void offer() {
    if (!pending_.empty() && idle_.load(std::memory_order_relaxed) > 0 &&
        queuedBatches_.load(std::memory_order_relaxed) == 0 && batchesOut_.load(std::memory_order_relaxed) == 0)
      flush();
  }

  // Producer: there will be no more tasks.
  void close() {
    flush();
    {
      std::lock_guard<std::mutex> lock(taskMutex_);
      closed_ = true;
    }
    taskQueued_.notify_all();
    {
      std::lock_guard<std::mutex> lock(outputMutex_);
      outputsClosed_ = true;
    }
    outputReady_.notify_all();
  }

  // Worker: the next batch; false when there will be none (closed and taken, or stopped). The
  // batch `batch` held, run by now, goes back to the producer, which destroys its tasks: what a
  // thread allocated is freed by that thread (a free from another core is a cache miss there and
  // again when the allocator takes the block back).
  bool take(std::vector<Item>& batch) {
    std::unique_lock<std::mutex> lock(taskMutex_);
    if (!batch.empty()) spent_.push_back(std::move(batch));
    batch.clear();
    if (batches_.empty() && !closed_ && !stopped()) {
      idle_.fetch_add(1, std::memory_order_relaxed);
      taskQueued_.wait(lock, [&] { return stopped() || !batches_.empty() || closed_; });
      idle_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stopped() || batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    queuedBatches_.store(batches_.size(), std::memory_order_relaxed);
    batchesOut_.fetch_add(1, std::memory_order_relaxed);
    // More than this worker can take at once: it wakes the next, the producer need not.
    const bool wakeAnother = !batches_.empty() && idle_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    if (wakeAnother) taskQueued_.notify_one();
    return true;
  }

  // Worker: the outputs of the batch it took (after a stop, of the tasks it ran); called once
  // for every batch taken.
  void put(std::vector<Numbered>& outputs) {
    batchesOut_.fetch_sub(1, std::memory_order_relaxed);
    if (outputs.empty()) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(outputMutex_);
      for (auto& [sequence, output] : outputs) ready_[sequence % window_].emplace(std::move(output));
      // The consumer waits for the next output in order; later ones do not end its wait.
      wake = consumerWaiting_ && ready_[emitted_.load(std::memory_order_relaxed) % window_];
    }
    outputs.clear();
    if (wake) outputReady_.notify_one();
  }

  // Worker: takes no more batches.
  void leave() {
    {
      std::lock_guard<std::mutex> lock(outputMutex_);
      --active_;
    }
    outputReady_.notify_one();
  }

  // Consumer: waits up to `timeout` for the next output, then appends every output that is
  // ready in order. False once everything there will ever be has been given.
  bool next(std::vector<Output>& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(outputMutex_);
    std::uint64_t emitted = emitted_.load(std::memory_order_relaxed);
    bool quiet = false;
    if (!ready_[emitted % window_] && !finished(emitted)) {
      consumerWaiting_ = true;
      quiet = !outputReady_.wait_for(lock, timeout, [&] { return ready_[emitted % window_] || finished(emitted); });
      consumerWaiting_ = false;
    }
    // Nothing came for a while, and a batch waits while a worker sleeps: it waits behind a busy
    // worker for a producer that has not come back (listing a slow folder, say). Wake a worker.
    const bool wakeWorker =
        quiet && queuedBatches_.load(std::memory_order_relaxed) > 0 && idle_.load(std::memory_order_relaxed) > 0;
    const std::uint64_t before = emitted;
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    while (emitted < published && ready_[emitted % window_]) take(emitted++, out);
    const bool done = stopped() && active_ == 0;
    // Stopped and every worker gone: what they ran after a task never run comes too.
    if (done)
      for (; emitted < published; ++emitted)
        if (ready_[emitted % window_]) take(emitted, out);
    emitted_.store(emitted, std::memory_order_release);
    const bool wakeProducer = emitted != before && producerWaiting_;
    const bool more = !(done || (outputsClosed_ && emitted == published));
    lock.unlock();
    if (wakeProducer) spaceFreed_.notify_one();
    if (wakeWorker) taskQueued_.notify_one();
    return more;
  }

  // Worker, after put(): delivers the outputs that are ready in order, unless another worker is
  // delivering (it then delivers these too). `deliver(Output&&)` runs on one thread at a time, in
  // task order; a consumer that uses this calls next() only once waitForWorkers is true.
  template <class Deliver>
  void deliverReady(Deliver&& deliver) {
    while (deliverer_.try_lock()) {
      for (;;) {
        bool wakeProducer = false;
        {
          std::lock_guard<std::mutex> lock(outputMutex_);
          std::uint64_t emitted = emitted_.load(std::memory_order_relaxed);
          const std::uint64_t before = emitted;
          const std::uint64_t published = published_.load(std::memory_order_acquire);
          while (emitted < published && ready_[emitted % window_]) take(emitted++, delivering_);
          emitted_.store(emitted, std::memory_order_release);
          wakeProducer = emitted != before && producerWaiting_;
        }
        if (wakeProducer) spaceFreed_.notify_one();
        if (delivering_.empty()) break;
        for (auto& output : delivering_) deliver(std::move(output));
        delivering_.clear();
      }
      deliverer_.unlock();
      // A worker that put the next output meanwhile found the role taken and left it here.
      std::lock_guard<std::mutex> lock(outputMutex_);
      if (!ready_[emitted_.load(std::memory_order_relaxed) % window_]) return;
    }
  }

  // Consumer while the workers deliver: true once every worker has left; waits up to `timeout`.
  // After a quiet wait it wakes a worker for a batch waiting behind busy ones, as next() does.
  bool waitForWorkers(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(outputMutex_);
    const bool left = outputReady_.wait_for(lock, timeout, [&] { return active_ == 0; });
    const bool wakeWorker =
        !left && queuedBatches_.load(std::memory_order_relaxed) > 0 && idle_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    if (wakeWorker) taskQueued_.notify_one();
    return left;
  }

  void stop() {
    stopped_.store(true, std::memory_order_relaxed);
    // Each waiter checks the flag under its lock: taking the lock here orders the store before
    // its next check, so no one sleeps through the stop.
    { std::lock_guard<std::mutex> lock(taskMutex_); }
    { std::lock_guard<std::mutex> lock(outputMutex_); }
    taskQueued_.notify_all();
    outputReady_.notify_all();
    spaceFreed_.notify_all();
  }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  void flush() {
    if (pending_.empty()) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(taskMutex_);
      reclaimed_.swap(spent_);
      // A busy worker takes a lone batch when it is done; a second one waiting means the busy
      // ones fall behind, and one that sleeps is woken.
      wake = idle_.load(std::memory_order_relaxed) > 0 &&
             (batchesOut_.load(std::memory_order_relaxed) == 0 || !batches_.empty());
      // Published before the workers can see the batch, so outputs never name a task the
      // consumer does not know of.
      published_.store(pending_.back().sequence + 1, std::memory_order_release);
      batches_.push_back(std::move(pending_));
      queuedBatches_.store(batches_.size(), std::memory_order_relaxed);
    }
    if (wake) taskQueued_.notify_one();
    // The next batch is filled in one that came back, its tasks destroyed here.
    if (!reclaimed_.empty()) {
      pending_ = std::move(reclaimed_.back());
      pending_.clear();
      reclaimed_.clear();
    } else {
      pending_ = {};
      pending_.reserve(batchSize_);
    }
  }
  // Under outputMutex_.
  bool finished(std::uint64_t emitted) const {
    return (stopped() && active_ == 0) || (outputsClosed_ && emitted == published_.load(std::memory_order_acquire));
  }
  void take(std::uint64_t sequence, std::vector<Output>& out) {
    auto& slot = ready_[sequence % window_];
    out.push_back(std::move(*slot));
    slot.reset();
  }

  const std::size_t window_;
  const std::size_t batchSize_;

  // The producer's own.
  std::vector<Item> pending_;                 // the batch being filled
  std::vector<std::vector<Item>> reclaimed_;  // spent batches taken back, emptied at each flush
  std::uint64_t next_ = 0;                    // the number of the next task

  // Tasks: the producer and the workers.
  std::mutex taskMutex_;
  std::condition_variable taskQueued_;
  std::deque<std::vector<Item>> batches_;
  std::vector<std::vector<Item>> spent_;  // batches run, back for the producer to empty and reuse
  bool closed_ = false;
  std::atomic<std::size_t> queuedBatches_{0};  // batches_.size(), for the producer's look
  std::atomic<int> idle_{0};                   // workers waiting for a batch
  std::atomic<int> batchesOut_{0};             // batches taken whose outputs are not yet put

  // Outputs: the workers, the consumer, and the producer waiting for room.
  std::mutex outputMutex_;
  std::condition_variable outputReady_;
  std::condition_variable spaceFreed_;
  std::vector<std::optional<Output>> ready_;  // by sequence modulo the window
  unsigned active_;                           // workers that have not left
  bool consumerWaiting_ = false;
  bool producerWaiting_ = false;
  bool outputsClosed_ = false;

  // The worker delivering (deliverReady) holds deliverer_ and fills delivering_.
  std::mutex deliverer_;
  std::vector<Output> delivering_;
  std::atomic<std::uint64_t> published_{0};  // tasks handed to the workers so far
  std::atomic<std::uint64_t> emitted_{0};    // outputs given to the consumer
  std::atomic<bool> stopped_{false};
};

}  // namespace tablinor::cli
