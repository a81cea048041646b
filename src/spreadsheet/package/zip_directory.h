// The central directory of a zip, read by us rather than by libzip: libzip's open converts every
// entry's DOS time with mktime, which takes glibc's process-wide time-zone lock, and threads
// reading many small workbooks queued on it. Writing stays with libzip (zip_writer.h).
//
// Invariants of a directory that reads:
// - entries are in central-directory order, so an entry's index is the one libzip gives it;
// - every entry's local header and compressed data lie before the central directory, and no two
//   entries' data overlap (dataLimit is where the next one, or the directory, begins);
// - no entry name holds a NUL byte or a ".." folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tablinor::spreadsheet::package {

// The bytes of a zip: held in memory, or read by offset from a file kept open.
class ZipBytes {
 public:
  static ZipBytes inMemory(std::string bytes);
  // Fails Io (or NotFound) with the system's reason.
  static Result<ZipBytes> openFile(const std::filesystem::path& path);

  ZipBytes(ZipBytes&& other) noexcept;
  ZipBytes& operator=(ZipBytes&& other) noexcept;
  ZipBytes(const ZipBytes&) = delete;
  ZipBytes& operator=(const ZipBytes&) = delete;
  ~ZipBytes();

  std::uint64_t size() const { return size_; }
  // The `count` bytes at `offset`, without a copy when they are in memory; fails when they do
  // not all lie inside the zip.
  Result<std::string_view> view(std::uint64_t offset, std::size_t count, std::string& buffer) const;
  // Copies `count` bytes at `offset` into `out`; fails when they do not all lie inside the zip.
  Result<void> read(std::uint64_t offset, char* out, std::size_t count) const;

 private:
  ZipBytes(std::unique_ptr<std::string> memory, int fd, std::uint64_t size)
      : memory_(std::move(memory)), fd_(fd), size_(size) {}
  std::unique_ptr<std::string> memory_;  // set, or fd_ is an open descriptor
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct ZipDirectoryEntry {
  std::string name;     // as libzip names it: UTF-8 when the bytes are, otherwise read as CP437
  std::string rawName;  // the bytes of the directory, which the local header repeats
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;  // offset of the entry's local header
  std::uint64_t dataLimit = 0;    // its data ends at or before this offset

  bool encrypted() const { return (flags & 0x0041) != 0 || method == 99; }
};

// Reads the end record (zip64 where present) and every entry of the central directory. Fails
// Damaged with the reason for anything that is not a consistent zip, Io when the file cannot be
// read.
Result<std::vector<ZipDirectoryEntry>> readZipDirectory(const ZipBytes& bytes);

// Where the entry's compressed data begins, once its local header is checked against the
// directory and the data found to end by dataLimit.
Result<std::uint64_t> zipEntryDataStart(const ZipBytes& bytes, const ZipDirectoryEntry& entry);

}  // namespace tablinor::spreadsheet::package
