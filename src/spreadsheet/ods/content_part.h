// content.xml of an open OpenDocument spreadsheet, as every reader of it takes it: the zip entry,
// and the inflated bytes when the part is small enough to keep, so that the sheet list, the
// cells, the styles and a write share one inflation of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::ods {

struct ContentPart {
  zip_uint64_t index = 0;  // of content.xml in the zip
  // The whole part, when it is one the zip layer inflates whole in any case (up to
  // package::kWholeEntryBytes): keeping it costs no more memory than one read of it.
  std::optional<std::string> bytes;

  // Reads the part of entry `index`: kept when small, else only located.
  static Result<ContentPart> open(const package::ZipArchive& zip, zip_uint64_t index);
};

// content.xml read from an offset on: out of the kept bytes, or inflated anew from the entry
// (the bytes before the offset only inflated).
class ContentStream {
 public:
  static Result<ContentStream> open(const package::ZipArchive& zip, const ContentPart& part, std::uint64_t from = 0);

  // Up to `capacity` bytes into `buffer`; 0 at the end of the part.
  Result<std::size_t> read(char* buffer, std::size_t capacity);
  // At most the bytes still to come, plus one (package::ZipEntryStream::remaining).
  std::uint64_t remaining() const;
  // The rest of the kept bytes in place, when the part is kept; nullopt when it streams.
  std::optional<std::string_view> kept() const;

 private:
  ContentStream(std::string_view kept) : kept_(kept), held_(true) {}
  ContentStream(package::ZipEntryStream entry, std::uint64_t skip) : entry_(std::move(entry)), skip_(skip) {}

  std::string_view kept_;  // the rest of the kept bytes
  bool held_ = false;
  std::optional<package::ZipEntryStream> entry_;
  std::uint64_t skip_ = 0;  // bytes of the entry still to pass over before the first read
};

}  // namespace tablinor::spreadsheet::ods
