// Writing a changed package: changed parts are deflated here, at level 6 (libzip 1.7 would deflate
// them at level 9, seconds for a large sheet), and handed to libzip as already-compressed data;
// every other entry keeps its compressed bytes and its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "common/result.h"

namespace tablinor::spreadsheet::package {

// The raw-deflated content of one entry, with what the zip directory records about it.
struct DeflatedPart {
  std::string compressed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // inflated
};

// Deflates a part that arrives in pieces. A part of up to kWholeDeflateBytes is held and deflated
// in one call at the end (libdeflate, one compressor per thread: no set-up per part); a larger
// one streams through zlib from the moment it grows past that, so memory stays bounded.
class Deflater {
 public:
  static constexpr std::size_t kWholeDeflateBytes = std::size_t{1} << 20;

  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Result<void> add(std::string_view bytes);
  // Ends the stream; the deflater cannot be used afterwards.
  Result<DeflatedPart> finish();

 private:
  Result<void> startStream();
  Result<void> run(std::string_view bytes, int flush);
  std::string held_;  // the part so far, while it is small
  z_stream stream_{};
  DeflatedPart part_;
  bool streaming_ = false;
  bool finished_ = false;
};

struct EntryChange {
  zip_uint64_t index;  // in the source archive
  DeflatedPart content;
};

struct WrittenArchive {
  // The bytes written into the temporary, when the archive was rewritten in memory (a workbook
  // up to 8 MiB); none when libzip rewrote a copy of it on disk.
  std::optional<std::string> bytes;
};

// Writes into `temp` a copy of the zip `source` in which the entries `changes` hold their new
// content and the entries `removed` are gone; entry order and every other entry's compressed
// bytes stay as they were.
Result<WrittenArchive> writeChangedArchive(const std::filesystem::path& source, const std::filesystem::path& temp,
                                           std::vector<EntryChange>& changes, const std::vector<zip_uint64_t>& removed);

}  // namespace tablinor::spreadsheet::package
