/*
 * Inflates or copies one zip entry on a worker thread while the reading thread fetches its
 * compressed bytes. Input travels from the fetch callback through a ring of chunks to the worker,
 * whose step turns it into chunks of a second ring, and read drains that one. The mutex guards
 * only the counts of filled slots, the end flags and the failures; chunk bytes are touched outside
 * it, by whichever thread owns the slot. Since fetching happens only inside read, the worker
 * stalls once its input is used up until read is called again.
 */
#include "spreadsheet/package/inflate_pipe.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <libdeflate.h>

namespace tablinor::spreadsheet::package {
namespace {

// Every ring has at least one chunk of at least one byte.
InflateRings usable(InflateRings rings) {
  // A ring of zero slots would make the index arithmetic divide by zero, and a chunk of zero bytes
  // could never carry anything forward.
  for (std::size_t* n : {&rings.inputChunks, &rings.inputBytes, &rings.outputChunks, &rings.outputBytes})
    *n = std::max<std::size_t>(*n, 1);
  return rings;
}

}  // namespace

InflatePipe::InflatePipe(Entry entry, Fetch fetch, InflateRings rings)
    : entry_(std::move(entry)), fetch_(std::move(fetch)), rings_(usable(rings)) {
  // The rings are never resized after this, so a Chunk reference stays valid while its owner works
  // on it without the lock.
  input_.resize(rings_.inputChunks);
  output_.resize(rings_.outputChunks);
  for (auto& chunk : input_) chunk.bytes = std::make_unique_for_overwrite<char[]>(rings_.inputBytes);
  for (auto& chunk : output_) chunk.bytes = std::make_unique_for_overwrite<char[]>(rings_.outputBytes);
  // Fetch is never called for an empty entry, because its answer of 0 would be taken as data
  // ending early.
  if (entry_.compressedSize == 0) {
    inputEnded_ = true;
    fetchDone_ = true;
  }
}

Result<std::unique_ptr<InflatePipe>> InflatePipe::start(Entry entry, Fetch fetch, InflateRings rings) {
  std::unique_ptr<InflatePipe> pipe(new InflatePipe(std::move(entry), std::move(fetch), rings));
  if (pipe->entry_.deflated) {
    auto inflater = RawInflater::create();
    if (!inflater)
      return makeError(inflater.error().code, pipe->entry_.name + ": " + inflater.error().reason + " the zip entry");
    pipe->inflater_ = std::move(*inflater);
  }
  try {
    // The inflater must be in place before this, as the new thread may use it at once. If the
    // thread cannot start, thread_ stays unjoinable and the destructor has nothing to wait for.
    pipe->thread_ = std::thread(&InflatePipe::inflateAll, pipe.get());
  } catch (const std::system_error& e) {
    return makeError(ErrorCode::Io, pipe->entry_.name + ": no thread to inflate the zip entry on: " + e.what());
  }
  return pipe;
}

InflatePipe::~InflatePipe() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the worker cannot miss it between testing its wait condition
      // and going to sleep.
      stop_ = true;
    }
    toInflater_.notify_one();
    thread_.join();
  }
}

void InflatePipe::fetchWhileRoom() {
  while (!fetchDone_) {
    {
      std::lock_guard lock(mutex_);
      // Once the worker has ended nobody empties the input ring, so further fetching would be
      // wasted.
      if (outputEnded_) {
        fetchDone_ = true;
        return;
      }
      if (inputFilled_ == input_.size()) return;
    }
    // The slot after the filled ones is this thread's until it is counted as filled.
    Chunk& slot = input_[inputNext_];
    // With 10 compressed bytes and chunks of 4, full fetches ask for 4, 4 and then 2.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(rings_.inputBytes, entry_.compressedSize - fetched_));
    // Fetched without the lock, so the worker can go on inflating meanwhile. A short answer is
    // fine: the slot records its real size.
    auto got = fetch_(slot.bytes.get(), want);
    std::optional<Error> failed;
    if (!got) failed = got.error();
    else if (*got == 0)
      failed =
          makeError(ErrorCode::Damaged, entry_.name + ": the zip entry is damaged: its compressed data ends early");
    {
      std::lock_guard lock(mutex_);
      if (failed) {
        fetchFailure_ = std::move(failed);
        // Chunks fetched earlier are still inflated; the worker takes up the failure only when
        // none is left.
        inputEnded_ = true;
        fetchDone_ = true;
      } else {
        slot.size = *got;
        fetched_ += *got;
        ++inputFilled_;
        inputNext_ = (inputNext_ + 1) % input_.size();
        if (fetched_ == entry_.compressedSize) {
          inputEnded_ = true;
          fetchDone_ = true;
        }
      }
    }
    toInflater_.notify_one();
  }
}

Result<std::size_t> InflatePipe::read(char* buffer, std::size_t capacity) {
  // So a 0 means the end of the entry only when the capacity was above zero.
  if (capacity == 0) return std::size_t{0};
  for (;;) {
    // Keep the inflater supplied before waiting on it: it may be waiting for input itself.
    fetchWhileRoom();
    std::unique_lock lock(mutex_);
    if (outputFilled_ == 0) {
      // Only once every chunk made before the end is handed out: a failure comes in its place.
      if (outputEnded_) {
        if (failure_) return *failure_;
        return std::size_t{0};
      }
      // The last condition wakes the reader when an input slot comes free, so that it loops back
      // to fetch. Without it both threads could wait on each other: the worker for input, the
      // reader for output.
      toReader_.wait(
          lock, [this] { return outputFilled_ > 0 || outputEnded_ || (!fetchDone_ && inputFilled_ < input_.size()); });
      continue;
    }
    lock.unlock();
    // The first filled chunk is this thread's until it is counted as free again.
    Chunk& chunk = output_[outputNext_];
    // At least 1, as empty chunks are never published. A call stays within one chunk: with 10
    // bytes in it and a capacity of 8, two calls return 8 and 2.
    const std::size_t n = std::min(capacity, chunk.size - outputAt_);
    std::memcpy(buffer, chunk.bytes.get() + outputAt_, n);
    outputAt_ += n;
    if (outputAt_ == chunk.size) {
      outputAt_ = 0;
      outputNext_ = (outputNext_ + 1) % output_.size();
      {
        std::lock_guard freed(mutex_);
        --outputFilled_;
      }
      toInflater_.notify_one();
    }
    return n;
  }
}

Error InflatePipe::moreThanDeclared() const {
  return makeError(ErrorCode::Damaged, entry_.name + ": the zip entry holds more data than its declared " +
                                           std::to_string(entry_.size) + " bytes");
}

std::optional<Error> InflatePipe::checkEnd() const {
  if (produced_ != entry_.size)
    return makeError(ErrorCode::Damaged, entry_.name + ": the zip entry is damaged: it holds " +
                                             std::to_string(produced_) + " bytes, not the declared " +
                                             std::to_string(entry_.size));
  if (crc_ != entry_.crc) return makeError(ErrorCode::Damaged, entry_.name + ": the zip entry is damaged: CRC error");
  return std::nullopt;
}

bool InflatePipe::step(Chunk* in, std::size_t& inAt, Chunk& out, std::optional<Error>& failure, bool& inputUsedUp) {
  // No compressed byte left is the end of a stored entry; a deflated one may still hand out
  // what its inflater holds.
  if (!in && !entry_.deflated) {
    failure = checkEnd();
    return false;
  }
  // One byte more than declared may be made, so that an entry longer than it claims shows.
  const auto room =
      static_cast<std::size_t>(std::min<std::uint64_t>(rings_.outputBytes - out.size, entry_.size + 1 - produced_));
  char* into = out.bytes.get() + out.size;
  std::size_t made = 0;
  RawInflater::Status status = RawInflater::Status::Progress;
  if (entry_.deflated) {
    const std::size_t given = in ? in->size - inAt : 0;
    // Without input the length is zero, and the output position merely serves as a non-null
    // pointer.
    const char* from = in ? in->bytes.get() + inAt : into;
    std::size_t fromLeft = given;
    char* to = into;
    std::size_t toLeft = room;
    status = inflater_->inflate(from, fromLeft, to, toLeft);
    made = room - toLeft;
    // There was room: an inflater that takes and gives nothing has come to the end of the input
    // too early, or would never end on it.
    if (status == RawInflater::Status::Progress && made == 0 && fromLeft == given) {
      failure = makeError(ErrorCode::Damaged,
                          entry_.name + (in ? ": the zip entry is damaged: the deflated data is invalid"
                                            : ": the zip entry is damaged: its compressed data ends early"));
      return false;
    }
    // Input may be left over when the output room runs out; the next step resumes at inAt.
    if (in) inAt = in->size - fromLeft;
  } else {
    made = std::min(room, in->size - inAt);
    std::memcpy(into, in->bytes.get() + inAt, made);
    inAt += made;
  }
  inputUsedUp = in && inAt == in->size;
  produced_ += made;
  if (produced_ > entry_.size) {
    // Keeps only the declared bytes: with 10 declared, 8 produced and 3 made, produced_ becomes 11
    // and out grows by 2.
    out.size += made - static_cast<std::size_t>(produced_ - entry_.size);
    failure = moreThanDeclared();
    return false;
  }
  crc_ = libdeflate_crc32(crc_, into, made);
  out.size += made;
  if (status == RawInflater::Status::End) {
    failure = checkEnd();
    return false;
  }
  if (status == RawInflater::Status::Invalid) {
    failure = makeError(ErrorCode::Damaged, entry_.name + ": the zip entry is damaged: the deflated data is invalid");
    return false;
  }
  return true;
}

void InflatePipe::inflateAll() {
  std::size_t inSlot = 0;
  std::size_t inAt = 0;
  std::size_t outSlot = 0;
  bool outFresh = true;
  for (;;) {
    bool haveInput = false;
    std::optional<Error> fetchFailure;
    {
      std::unique_lock lock(mutex_);
      toInflater_.wait(
          lock, [this] { return stop_ || (outputFilled_ < output_.size() && (inputFilled_ > 0 || inputEnded_)); });
      if (stop_) return;
      haveInput = inputFilled_ > 0;
      // Looked at only when no filled chunk remains, which keeps the failure behind the data
      // fetched before it.
      if (!haveInput) fetchFailure = fetchFailure_;
    }
    Chunk& out = output_[outSlot];
    if (outFresh) out.size = 0;
    outFresh = false;
    std::optional<Error> failure;
    bool inputUsedUp = false;
    bool more = false;
    if (fetchFailure) failure = std::move(fetchFailure);
    else more = step(haveInput ? &input_[inSlot] : nullptr, inAt, out, failure, inputUsedUp);
    // A partly filled chunk stays with the worker for the next step, unless the entry has ended or
    // failed; then its bytes go out first.
    const bool publish = (more && out.size == rings_.outputBytes) || (!more && out.size > 0);
    {
      std::lock_guard lock(mutex_);
      if (inputUsedUp) {
        --inputFilled_;
        inSlot = (inSlot + 1) % input_.size();
        inAt = 0;
      }
      if (publish) {
        ++outputFilled_;
        outSlot = (outSlot + 1) % output_.size();
        outFresh = true;
      }
      if (!more) {
        // Set under the same lock as the last chunk's count, so the reader never sees the end
        // without that chunk.
        outputEnded_ = true;
        failure_ = std::move(failure);
      }
    }
    if (inputUsedUp || publish || !more) toReader_.notify_one();
    if (!more) return;
  }
}

}  // namespace tablinor::spreadsheet::package
