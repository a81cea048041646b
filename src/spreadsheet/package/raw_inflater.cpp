/*
 * Puts zlib and, where the build has it, igzip behind one streaming interface. create() picks the
 * engine and returns an initialised object; the caller then repeats inflate() with its own
 * pointers and counts until the status is End or Invalid. The decoder state stays in the object
 * between calls and is not reset, so one object serves one stream.
 */
#include "spreadsheet/package/raw_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#ifdef TABLINOR_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace tablinor::spreadsheet::package {
namespace {

// Both libraries count in 32 bits: larger spans go in pieces.
constexpr std::size_t kMaxSpan = UINT_MAX;

class ZlibInflater : public RawInflater {
 public:
  ~ZlibInflater() override {
    // inflateEnd runs only on a stream that inflateInit2 has set up.
    if (ready_) inflateEnd(&stream_);
  }

  bool init() {
    // Negative window bits tell zlib that the data has no header and no checksum.
    ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return ready_;
  }

  Status inflate(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    // Without the limit the cast would wrap: a span of exactly 4 GiB would become 0.
    stream_.avail_in = static_cast<uInt>(std::min(inLeft, kMaxSpan));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(std::min(outLeft, kMaxSpan));
    // zlib lowers both counts in place, so the difference is what was used: 100 given and 30 left
    // moves `in` by 70.
    const uInt inGiven = stream_.avail_in, outGiven = stream_.avail_out;
    const int status = ::inflate(&stream_, Z_NO_FLUSH);
    in += inGiven - stream_.avail_in;
    inLeft -= inGiven - stream_.avail_in;
    out += outGiven - stream_.avail_out;
    outLeft -= outGiven - stream_.avail_out;
    if (status == Z_STREAM_END) return Status::End;
    // Z_BUF_ERROR is no progress for want of input or room, not damage.
    if (status == Z_OK || status == Z_BUF_ERROR) return Status::Progress;
    return Status::Invalid;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

#ifdef TABLINOR_HAVE_ISAL
class IsalInflater : public RawInflater {
 public:
  IsalInflater() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_DEFLATE;
  }

  Status inflate(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) override {
    state_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in));
    state_.avail_in = static_cast<std::uint32_t>(std::min(inLeft, kMaxSpan));
    state_.next_out = reinterpret_cast<std::uint8_t*>(out);
    state_.avail_out = static_cast<std::uint32_t>(std::min(outLeft, kMaxSpan));
    const std::uint32_t inGiven = state_.avail_in, outGiven = state_.avail_out;
    const int status = isal_inflate(&state_);
    in += inGiven - state_.avail_in;
    inLeft -= inGiven - state_.avail_in;
    out += outGiven - state_.avail_out;
    outLeft -= outGiven - state_.avail_out;
    // Errors are negative. Positive codes, for want of input or room, count as progress, and only
    // the finished block state marks the end.
    if (status < 0) return Status::Invalid;
    return state_.block_state == ISAL_BLOCK_FINISH ? Status::End : Status::Progress;
  }

 private:
  inflate_state state_{};
};
#endif

}  // namespace

Result<std::unique_ptr<RawInflater>> RawInflater::create([[maybe_unused]] Engine engine) {
  try {
#ifdef TABLINOR_HAVE_ISAL
    // Where this line is not compiled in, Fastest falls through to zlib.
    if (engine == Engine::Fastest) return std::unique_ptr<RawInflater>(std::make_unique<IsalInflater>());
#endif
    auto zlib = std::make_unique<ZlibInflater>();
    // make_unique throws when memory runs out while zlib returns a code; both end in the same
    // error.
    if (!zlib->init()) return makeError(ErrorCode::TooLarge, "out of memory while inflating");
    return std::unique_ptr<RawInflater>(std::move(zlib));
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, "out of memory while inflating");
  }
}

bool RawInflater::hasFasterEngine() {
#ifdef TABLINOR_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

}  // namespace tablinor::spreadsheet::package
