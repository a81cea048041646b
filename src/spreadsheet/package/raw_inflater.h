// Raw deflate (a zip entry's data: no zlib header, no trailer) inflated as a stream, by ISA-L's
// igzip where the build has it (about 2.6 times zlib's speed on sheet XML, measured on this
// machine) and by zlib otherwise. Both give the same bytes and the same verdicts.
#pragma once

#include <cstddef>
#include <memory>

#include "common/result.h"

namespace tablinor::spreadsheet::package {

class RawInflater {
 public:
  enum class Engine { Fastest, Zlib };
  enum class Status {
    Progress,  // more input or more room is needed
    End,       // the deflate stream is complete
    Invalid,   // the data is not deflate
  };

  // Fails only when the inflater's state cannot be allocated.
  static Result<std::unique_ptr<RawInflater>> create(Engine engine = Engine::Fastest);
  virtual ~RawInflater() = default;

  // Inflates from `in` (`inLeft` bytes) into `out` (`outLeft` bytes of room), advancing both by
  // what was used.
  virtual Status inflate(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) = 0;

  // True when Engine::Fastest is not zlib.
  static bool hasFasterEngine();
};

}  // namespace tablinor::spreadsheet::package
