// The shared string table, read lazily: only as far as the highest index asked for so far, the
// parse suspended there and resumed when a later read needs more. Rich runs are joined,
// phonetic runs (rPh) skipped, _xHHHH_ escapes decoded (ECMA-376 Part 1, 18.4 Shared String
// Table: sst, si, r, rPh, t).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::xlsx {

class SharedStrings {
 public:
  // `part` empty: the workbook has no shared strings.
  SharedStrings(const package::ZipArchive& zip, std::string part);
  ~SharedStrings();
  SharedStrings(const SharedStrings&) = delete;
  SharedStrings& operator=(const SharedStrings&) = delete;

  // Reads the table at least up to string `index` (or to its end).
  Result<void> load(std::size_t index);
  // String `index`, once load() has reached it; nullopt when the table has no such string.
  std::optional<std::string_view> at(std::size_t index) const;
  // Whether string `index` (once loaded) is made of formatted runs (<r>).
  bool isRich(std::size_t index) const { return index < rich_.size() && rich_[index]; }

 private:
  struct Reader;
  const package::ZipArchive& zip_;
  std::string part_;
  // All strings back to back; string i is text_[offsets_[i], offsets_[i + 1]).
  std::string text_;
  std::vector<std::uint32_t> offsets_{0};
  std::vector<bool> rich_;  // by index
  std::unique_ptr<Reader> reader_;
  std::optional<Error> failure_;
  bool finished_ = false;
};

}  // namespace tablinor::spreadsheet::xlsx
