// One large zip entry inflated on a thread of its own, so that inflating and parsing overlap.
//
// The reading thread keeps every libzip call (a zip_t is not thread-safe, and other entries of
// the same archive, such as the shared strings, are read while a sheet streams): inside read()
// it fetches the entry's compressed bytes into a bounded ring of input chunks. The inflater
// thread runs a raw inflate (RawInflater: ISA-L or zlib; a stored entry is copied) into a bounded ring of output
// chunks, with the CRC-32 as it goes; read() hands those out in order.
//
// Invariants:
// - memory is the two rings (640 KiB by default) plus the inflater's state, whatever the size of the entry;
// - the inflater never produces more than the declared size plus one byte, which shows an entry
//   that lies; it fails for more or fewer bytes than declared, damaged data, data that ends
//   early, or a CRC-32 that differs from the declared one;
// - a failure reaches read() only after every byte before it has been handed out, so what a
//   reader sees does not depend on how far ahead the inflater ran;
// - the destructor stops and joins the thread, wherever the stream is; each step of the
//   inflater is bounded by one output chunk, so that takes well under a millisecond.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "spreadsheet/package/inflate_rings.h"
#include "spreadsheet/package/raw_inflater.h"

namespace tablinor::spreadsheet::package {

class InflatePipe {
 public:
  struct Entry {
    std::string name;  // for messages
    bool deflated;     // false: stored
    std::uint64_t compressedSize;
    std::uint64_t size;  // as declared
    std::uint32_t crc;   // as declared
  };
  // Fills up to `capacity` bytes with the entry's next compressed bytes; 0 when they end early.
  // Called only on the thread that calls read().
  using Fetch = std::function<Result<std::size_t>(char* buffer, std::size_t capacity)>;

  // Fails when the inflater or the thread cannot be set up.
  static Result<std::unique_ptr<InflatePipe>> start(Entry entry, Fetch fetch, InflateRings rings = {});
  InflatePipe(const InflatePipe&) = delete;
  InflatePipe& operator=(const InflatePipe&) = delete;
  ~InflatePipe();

  // Up to `capacity` of the next inflated bytes; 0 at the end of the entry.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  InflatePipe(Entry entry, Fetch fetch, InflateRings rings);
  void fetchWhileRoom();
  void inflateAll();
  // One step of the inflater from input chunk `in` (null once no input is left) into `out`.
  // Returns false when the entry is finished or failed; `failure` then says whether it failed.
  bool step(Chunk* in, std::size_t& inAt, Chunk& out, std::optional<Error>& failure, bool& inputUsedUp);
  std::optional<Error> checkEnd() const;
  Error moreThanDeclared() const;

  const Entry entry_;
  const Fetch fetch_;
  const InflateRings rings_;
  std::vector<Chunk> input_;
  std::vector<Chunk> output_;
  std::unique_ptr<RawInflater> inflater_;  // for a deflated entry

  // Shared by both threads, under mutex_. A ring's filled slots are the `filled` ones from the
  // consumer's index on; every other slot belongs to the producer.
  std::mutex mutex_;
  std::condition_variable toInflater_;
  std::condition_variable toReader_;
  std::size_t inputFilled_ = 0;
  bool inputEnded_ = false;  // no compressed byte will come after the filled chunks
  std::optional<Error> fetchFailure_;
  std::size_t outputFilled_ = 0;
  bool outputEnded_ = false;      // the inflater is done: everything it made is in the filled chunks
  std::optional<Error> failure_;  // why it ended, when it failed
  bool stop_ = false;

  // The reading thread's own.
  std::uint64_t fetched_ = 0;
  std::size_t inputNext_ = 0;
  bool fetchDone_ = false;
  std::size_t outputNext_ = 0;
  std::size_t outputAt_ = 0;

  // The inflater thread's own.
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;

  std::thread thread_;  // last: started once everything above is set up
};

}  // namespace tablinor::spreadsheet::package
