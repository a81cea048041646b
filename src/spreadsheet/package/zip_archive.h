// Read access to the zip container of an xlsx/xlsm package, with every inflated byte counted:
// libzip does not hold an entry to its declared size, so a hostile entry could otherwise
// inflate without bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <zip.h>

#include "common/result.h"
#include "spreadsheet/package/inflate_rings.h"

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
  // Opens `path` read-only for libzip to read from the file, the parts asked only (a large file).
  static Result<ZipArchive> openInPlace(const std::filesystem::path& path);
  // Opens the zip held in `bytes` (kept for the archive's life), e.g. a decrypted package.
  static Result<ZipArchive> fromBytes(std::string bytes);

  ZipArchive(ZipArchive&& other) noexcept
      : zip_(other.zip_),
        bytes_(std::move(other.bytes_)),
        exact_(std::move(other.exact_)),
        folded_(std::move(other.folded_)),
        duplicate_(std::move(other.duplicate_)) {
    other.zip_ = nullptr;
  }
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  zip_t* handle() const { return zip_; }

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
  ZipArchive(zip_t* zip, std::unique_ptr<std::string> bytes);
  zip_t* zip_;
  // A small file is read into memory whole, once: every entry read then costs no system call.
  // A decrypted package lives only here.
  std::unique_ptr<std::string> bytes_;
  // Every entry by its name and by its folded name (the last entry of a name wins).
  std::unordered_map<std::string, zip_uint64_t> exact_, folded_;
  std::optional<std::string> duplicate_;
};

// The reason a write into a zip with two entries of one name is refused.
std::string duplicateEntryReason(const std::string& name);

// Entries up to this declared size are inflated whole, in one call (libdeflate) and checked against
// their CRC-32; larger stored or deflated ones are inflated in chunks on a thread of their own
// (InflatePipe), so memory stays flat and inflating overlaps the parse. Anything else streams
// through libzip.
inline constexpr std::uint64_t kWholeEntryBytes = std::uint64_t{8} << 20;

// How an entry is read; the defaults are the program's, other values let a small entry take the
// large entries' way.
struct EntryReading {
  std::uint64_t wholeEntryBytes = kWholeEntryBytes;
  InflateRings rings;
};

// An entry read in chunks: refused when its declared size is above the ceiling, failed as soon as
// it inflates to more than it declared. Not to be shared between threads: every libzip call on
// the archive stays on the thread that reads.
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
  ZipEntryStream(zip_file_t* file, std::string name, std::uint64_t declared,
                 std::unique_ptr<InflatePipe> pipe = nullptr);
  ZipEntryStream(std::string whole, std::string name);
  static std::optional<ZipEntryStream> openPiped(const ZipArchive& archive, zip_uint64_t index, const zip_stat_t& st,
                                                 const std::string& name, const EntryReading& how);
  zip_file_t* file_;  // null when the entry was inflated whole; its compressed bytes with a pipe
  std::string name_;
  std::uint64_t declared_;  // the size the zip directory states, never above the ceiling
  std::uint64_t done_ = 0;  // bytes inflated so far (handed out, for an entry inflated whole)
  std::string whole_;       // the entry inflated whole, checked against its size and CRC-32
  bool inMemory_ = false;
  std::unique_ptr<InflatePipe> pipe_;  // inflates file_'s compressed bytes, when set
};

}  // namespace tablinor::spreadsheet::package
