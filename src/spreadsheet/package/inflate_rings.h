// The buffers of the inflater thread that reads a large zip entry (inflate_pipe.h), apart from it
// so that the zip reader's header names them without the thread machinery.
#pragma once

#include <cstddef>

namespace tablinor::spreadsheet::package {

// The sizes of the pipe's two rings of chunks: compressed bytes in, inflated bytes out.
struct InflateRings {
  std::size_t inputChunks = 4;
  std::size_t inputBytes = 32 << 10;
  std::size_t outputChunks = 8;
  std::size_t outputBytes = 64 << 10;
};

}  // namespace tablinor::spreadsheet::package
