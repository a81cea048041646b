// Which cell formats (styles.xml cellXfs) show numbers as dates, by the engine's one
// date-format classifier (ECMA-376 Part 1, 18.8 Styles: cellXfs, xf, numFmts; the built-in
// number formats of 18.8.30 numFmt).
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::xlsx {

class DateStyles {
 public:
  // Reads the styles part `part` (none: no format is a date).
  static Result<DateStyles> read(const package::ZipArchive& zip, std::string_view part);
  // Whether cell format `xf` (the s attribute of a cell) is a date or time format.
  bool isDate(std::size_t xf) const { return xf < dates_.size() && dates_[xf]; }

 private:
  std::vector<bool> dates_;
};

}  // namespace tablinor::spreadsheet::xlsx
