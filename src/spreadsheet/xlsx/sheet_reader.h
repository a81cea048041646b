// Reading chosen cells of one sheet part in a single streaming pass that stops after the last
// wanted row (unless the part's rows are out of order, then it reads to the end).
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/value.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/styles.h"
#include "spreadsheet/xlsx/zip_archive.h"

namespace tablinor::spreadsheet::xlsx {

struct CellSources {
  SharedStrings& sharedStrings;
  // The date styles, read on first use (only when a wanted number carries a style).
  std::function<Result<const DateStyles*>()> dateStyles;
  bool date1904 = false;
};

// `rowsInOrder`: what is known of the part. While true, the read stops after the last wanted
// row; a read that meets rows or cells out of order reads to the end and sets it false, so that
// later reads of the part do too. (Rows out of order after the stop cannot be seen.)
Result<std::vector<Value>> readSheetCells(const ZipArchive& zip, std::string_view part,
                                          std::span<const CellRef> cells, const CellSources& sources,
                                          bool& rowsInOrder);

}  // namespace tablinor::spreadsheet::xlsx
