// The OLE2 compound file (CFB) container that holds a legacy xls workbook: reading streams, and
// rewriting the file with one stream replaced while every other stream and every directory
// entry (names, CLSIDs, state bits, timestamps, tree links) stays as it was.
//
// Invariants of a parsed CompoundFile: every FAT, mini-FAT, DIFAT and directory chain it uses
// has been checked for cycles and bounds; memory held is proportional to the file's size. The
// file's bytes are held in a shared, never modified buffer, which the views streamBytes hands
// out keep alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/xls/stream_bytes.h"

namespace tablinor::spreadsheet::xls {

class CompoundFile {
 public:
  // Parses the header, DIFAT, FAT, mini FAT and directory of `bytes` (the whole file, kept).
  // A last sector cut short is read as if padded with zeros.
  static Result<CompoundFile> parse(std::string bytes);

  // The directory entry of the stream directly under the root storage whose name is one of
  // `names` (compared without regard to ASCII case), trying the names in order.
  std::optional<std::size_t> findRootStream(std::initializer_list<std::string_view> names) const;

  // The content of the stream directory entry `entry`, exactly its declared size.
  Result<std::string> readStream(std::size_t entry) const;

  // The same content without a copy where the compound file allows: a view into the file's
  // bytes when the stream lies outside the mini stream, its sectors follow one another in the
  // file and all of them are present (what most writers produce); otherwise readStream's copy.
  Result<StreamBytes> streamBytes(std::size_t entry) const;

  // The whole compound file, laid out afresh, with the content of stream `entry` replaced by
  // `content`. Every directory entry keeps its 128 bytes except start sector and size; the
  // header keeps its CLSID, versions and transaction signature.
  Result<std::string> withStreamReplaced(std::size_t entry, std::string_view content) const;

 private:
  struct Entry {
    std::string name;       // ASCII-folded to lower case where ASCII; other UTF-16 units as UTF-8
    std::uint8_t type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0, start = 0;
    std::uint64_t size = 0;
  };

  CompoundFile() = default;
  std::string_view sector(std::uint32_t index) const;
  Result<std::vector<std::uint32_t>> chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                           std::uint64_t limit) const;
  Result<std::string> readRegular(std::uint32_t start, std::uint64_t size) const;
  Result<std::string> miniStream() const;
  // Where stream `entry` lies whole in the file's bytes, or nullopt when it must be gathered.
  std::optional<std::string_view> consecutiveStream(std::size_t entry) const;

  std::shared_ptr<const std::string> bytes_;
  std::uint32_t sectorShift_ = 9;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t miniCutoff_ = 4096;
  std::uint32_t sectorCount_ = 0;  // sectors present in the file after the header
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::string directory_;  // the raw directory entries, 128 bytes each
  std::vector<Entry> entries_;
};

}  // namespace tablinor::spreadsheet::xls
