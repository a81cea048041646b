#include "spreadsheet/package/inflate_pipe.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <libdeflate.h>

namespace tablinor::spreadsheet::package {
namespace {

// Every ring has at least one chunk of at least one byte.
InflateRings usable(InflateRings rings) {
  for (std::size_t* n : {&rings.inputChunks, &rings.inputBytes, &rings.outputChunks, &rings.outputBytes})
    *n = std::max<std::size_t>(*n, 1);
  return rings;
}

}  // namespace

InflatePipe::InflatePipe(Entry entry, Fetch fetch, InflateRings rings)
    : entry_(std::move(entry)), fetch_(std::move(fetch)), rings_(usable(rings)) {
  input_.resize(rings_.inputChunks);
  output_.resize(rings_.outputChunks);
  for (auto& chunk : input_) chunk.bytes = std::make_unique_for_overwrite<char[]>(rings_.inputBytes);
  for (auto& chunk : output_) chunk.bytes = std::make_unique_for_overwrite<char[]>(rings_.outputBytes);
  if (entry_.compressedSize == 0) {
    inputEnded_ = true;
    fetchDone_ = true;
  }
}

Result<std::unique_ptr<InflatePipe>> InflatePipe::start(Entry entry, Fetch fetch, InflateRings rings) {
  std::unique_ptr<InflatePipe> pipe(new InflatePipe(std::move(entry), std::move(fetch), rings));
  if (pipe->entry_.deflated) {
    // Raw deflate: the zip entry has no zlib header.
    if (inflateInit2(&pipe->zlib_, -MAX_WBITS) != Z_OK)
      return makeError(ErrorCode::TooLarge, pipe->entry_.name + ": out of memory while inflating the zip entry");
    pipe->zlibReady_ = true;
  }
  try {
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
      stop_ = true;
    }
    toInflater_.notify_one();
    thread_.join();
  }
  if (zlibReady_) inflateEnd(&zlib_);
}

void InflatePipe::fetchWhileRoom() {
  while (!fetchDone_) {
    {
      std::lock_guard lock(mutex_);
      if (outputEnded_) {
        fetchDone_ = true;
        return;
      }
      if (inputFilled_ == input_.size()) return;
    }
    // The slot after the filled ones is this thread's until it is counted as filled.
    Chunk& slot = input_[inputNext_];
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(rings_.inputBytes, entry_.compressedSize - fetched_));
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
      toReader_.wait(
          lock, [this] { return outputFilled_ > 0 || outputEnded_ || (!fetchDone_ && inputFilled_ < input_.size()); });
      continue;
    }
    lock.unlock();
    // The first filled chunk is this thread's until it is counted as free again.
    Chunk& chunk = output_[outputNext_];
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
  if (!in) {
    // No compressed byte is left: the end of a stored entry, too early for a deflated one.
    failure = entry_.deflated ? makeError(ErrorCode::Damaged,
                                          entry_.name + ": the zip entry is damaged: its compressed data ends early")
                              : checkEnd();
    return false;
  }
  // One byte more than declared may be made, so that an entry longer than it claims shows.
  const auto room =
      static_cast<std::size_t>(std::min<std::uint64_t>(rings_.outputBytes - out.size, entry_.size + 1 - produced_));
  char* into = out.bytes.get() + out.size;
  std::size_t made = 0;
  int status = Z_OK;
  if (entry_.deflated) {
    zlib_.next_in = reinterpret_cast<Bytef*>(in->bytes.get() + inAt);
    zlib_.avail_in = static_cast<uInt>(in->size - inAt);
    zlib_.next_out = reinterpret_cast<Bytef*>(into);
    zlib_.avail_out = static_cast<uInt>(room);
    status = inflate(&zlib_, Z_NO_FLUSH);
    made = room - zlib_.avail_out;
    inAt = in->size - zlib_.avail_in;
  } else {
    made = std::min(room, in->size - inAt);
    std::memcpy(into, in->bytes.get() + inAt, made);
    inAt += made;
  }
  inputUsedUp = inAt == in->size;
  produced_ += made;
  if (produced_ > entry_.size) {
    out.size += made - static_cast<std::size_t>(produced_ - entry_.size);
    failure = moreThanDeclared();
    return false;
  }
  crc_ = libdeflate_crc32(crc_, into, made);
  out.size += made;
  if (status == Z_STREAM_END) {
    failure = checkEnd();
    return false;
  }
  // Both buffers had room, so anything but progress is damage.
  if (status != Z_OK) {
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
        outputEnded_ = true;
        failure_ = std::move(failure);
      }
    }
    if (inputUsedUp || publish || !more) toReader_.notify_one();
    if (!more) return;
  }
}

}  // namespace tablinor::spreadsheet::package
