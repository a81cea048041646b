// Read access to the zip container of an xlsx/xlsm/ods package, with every inflated byte
// counted: an entry is held to its declared size, so a hostile entry cannot inflate without
// bound. The directory is read by zip_directory.h, not libzip (whose open takes the C library's
// process-wide time-zone lock once per entry); entry indices are the ones libzip gives the same
// entries, which the writer (zip_writer.h) uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zip.h>

#include "common/result.h"
#include "spreadsheet/package/inflate_rings.h"
#include "spreadsheet/package/zip_directory.h"

namespace tablinor::spreadsheet::package {

class InflatePipe;

// Ceilings on the inflated size of the parts we read.
inline constexpr std::uint64_t kMaxSheetBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxSharedStringsBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kMaxSmallPartBytes = std::uint64_t{64} << 20;  // workbook, rels, styles

class ZipArchive {
 public:
  // Opens `path` read-only. Fails Damaged for anything that is not a readable zip.
  static Result<ZipArchive> open(const std::filesystem::path& path);
  // Opens `path` read-only, to read from the file the parts asked only (a large file).
  static Result<ZipArchive> openInPlace(const std::filesystem::path& path);
  // Opens the zip held in `bytes` (kept for the archive's life), e.g. a decrypted package.
  static Result<ZipArchive> fromBytes(std::string bytes);

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::size_t entryCount() const { return entries_.size(); }
  // The directory's record of entry `index` (below entryCount()).
  const ZipDirectoryEntry& entry(zip_uint64_t index) const { return entries_[static_cast<std::size_t>(index)]; }
  const ZipBytes& bytes() const { return bytes_; }

  // The index of the entry holding part `name` (no leading "/"): exact match first, then one
  // that differs only in letter case (part names are case-insensitive) or in "\\" for "/". Of
  // entries that share a name, the last one, as LibreOffice and Python's zipfile read them.
  std::optional<zip_uint64_t> locate(std::string_view name) const;

  // The first name that two entries share, if any: such a zip reads as its last entry of that
  // name, but programs differ in which one they take, so nothing is written into it.
  const std::optional<std::string>& duplicateName() const { return duplicate_; }

  // The whole inflated content of entry `index`, at most `ceiling` bytes.
  Result<std::string> readAll(zip_uint64_t index, std::uint64_t ceiling) const;

 private:
  static Result<ZipArchive> over(ZipBytes bytes);
  ZipArchive(ZipBytes bytes, std::vector<ZipDirectoryEntry> entries);
  // A small file is read into memory whole, once: every entry read then costs no system call.
  // A decrypted package lives only here.
  ZipBytes bytes_;
  std::vector<ZipDirectoryEntry> entries_;
  // Every entry by its name and by its folded name (the last entry of a name wins).
  std::unordered_map<std::string, zip_uint64_t> exact_, folded_;
  std::optional<std::string> duplicate_;
};

// The reason a write into a zip with two entries of one name is refused.
std::string duplicateEntryReason(const std::string& name);

// Entries up to this declared size are inflated whole, in one call (libdeflate) and checked against
// their CRC-32; larger stored or deflated ones are inflated in chunks on a thread of their own
// (InflatePipe), so memory stays flat and inflating overlaps the parse.
inline constexpr std::uint64_t kWholeEntryBytes = std::uint64_t{8} << 20;

// How an entry is read; the defaults are the program's, other values let a small entry take the
// large entries' way.
struct EntryReading {
  std::uint64_t wholeEntryBytes = kWholeEntryBytes;
  InflateRings rings;
};

// An entry read in chunks: refused when its declared size is above the ceiling, failed as soon as
// it inflates to more than it declared. Not to be shared between threads. Only stored and
// deflated entries are read; encrypted ones are refused.
class ZipEntryStream {
 public:
  static Result<ZipEntryStream> open(const ZipArchive& archive, zip_uint64_t index, std::uint64_t ceiling,
                                     const EntryReading& how = {});

  ZipEntryStream(ZipEntryStream&& other) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) = delete;
  ZipEntryStream(const ZipEntryStream&) = delete;
  ~ZipEntryStream();

  // Reads up to `capacity` bytes into `buffer`; 0 at the end of the entry.
  Result<std::size_t> read(char* buffer, std::size_t capacity);
  // The bytes still to come by the declared size, plus one to notice an entry that lies.
  std::uint64_t remaining() const { return declared_ - done_ + 1; }
  // The rest of the entry in one string (the whole of it when nothing was read yet).
  Result<std::string> readRest();

 private:
  ZipEntryStream(std::string name, std::uint64_t declared, std::unique_ptr<InflatePipe> pipe);
  ZipEntryStream(std::string whole, std::string name);
  std::string name_;
  std::uint64_t declared_;             // the size the zip directory states, never above the ceiling
  std::uint64_t done_ = 0;             // bytes handed out
  std::string whole_;                  // the entry inflated whole, checked against its size and CRC-32
  std::unique_ptr<InflatePipe> pipe_;  // inflates the entry, when it is not held whole
};

}  // namespace tablinor::spreadsheet::package
