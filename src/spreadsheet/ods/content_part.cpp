/*
 * Serves content.xml from a given offset, out of bytes kept in memory or by inflating the zip
 * entry anew; the part's size decides which when it is opened, and its streams follow that choice.
 */
#include "spreadsheet/ods/content_part.h"

#include <algorithm>
#include <cstring>

namespace tablinor::spreadsheet::ods {

Result<ContentPart> ContentPart::open(const package::ZipArchive& zip, zip_uint64_t index) {
  ContentPart part;
  part.index = index;
  auto entry = package::ZipEntryStream::open(zip, index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  // remaining() is the declared size plus one.
  if (entry->remaining() <= package::kWholeEntryBytes + 1) {
    auto bytes = entry->readRest();
    if (!bytes) return bytes.error();
    part.bytes = std::move(*bytes);
  }
  return part;
}

Result<ContentStream> ContentStream::open(const package::ZipArchive& zip, const ContentPart& part, std::uint64_t from) {
  if (part.bytes) {
    const std::string_view all = *part.bytes;
    // The view points into part.bytes, so the part must outlive the stream unchanged. An offset
    // past the end is clamped because substr would throw: 120 into 100 bytes gives an empty
    // stream.
    return ContentStream(all.substr(static_cast<std::size_t>(std::min<std::uint64_t>(from, all.size()))));
  }
  auto entry = package::ZipEntryStream::open(zip, part.index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  return ContentStream(std::move(*entry), from);
}

Result<std::size_t> ContentStream::read(char* buffer, std::size_t capacity) {
  if (held_) {
    const std::size_t n = std::min(capacity, kept_.size());
    std::memcpy(buffer, kept_.data(), n);
    kept_.remove_prefix(n);
    return n;
  }
  // The bytes before the offset are inflated into the buffer the caller then overwrites.
  while (skip_ > 0) {
    auto skipped = entry_->read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, skip_)));
    // An entry ending before the offset reads as the end of the part. Skipping 100000 bytes with a
    // 65536-byte buffer takes reads of 65536 and 34464.
    if (!skipped || *skipped == 0) return skipped;
    skip_ -= *skipped;
  }
  return entry_->read(buffer, capacity);
}

// The extra one matches the entry's count and stays above zero with no kept bytes left.
std::uint64_t ContentStream::remaining() const { return held_ ? kept_.size() + 1 : entry_->remaining(); }

std::optional<std::string_view> ContentStream::kept() const {
  if (!held_) return std::nullopt;
  return kept_;
}

}  // namespace tablinor::spreadsheet::ods
