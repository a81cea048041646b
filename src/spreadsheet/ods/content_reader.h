// Reading chosen cells of one table (sheet) of an OpenDocument spreadsheet's content.xml in a
// single streaming pass. Rows of a table are strictly sequential in document order (each row
// element covers the rows after the previous one), so the pass stops once it is past the last
// asked row of the asked table: nothing later can hold an asked cell. The pass starts at the
// asked table (table_directory.h): the tables before it are not parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/ods/cell_styles.h"
#include "spreadsheet/ods/content_part.h"
#include "spreadsheet/ods/table_directory.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/value.h"

namespace tablinor::spreadsheet::ods {

// The cell styles of the spreadsheet, made when a number's style has to be looked up; they
// read the style parts as far as the questions asked of them need.
using StylesSource = std::function<Result<BooleanStyles*>()>;

// The values of `cells` of the table at position `table` of `directory`, in the order asked;
// cells past the table's rows or columns are empty, covered cells of merged areas hold what
// the file stores there, and a number whose cell style shows booleans is a boolean.
Result<std::vector<Value>> readTableCells(const package::ZipArchive& zip, const ContentPart& content,
                                          const TableDirectory& directory, std::size_t table,
                                          std::span<const CellRef> cells, const StylesSource& styles);

// Every cell of the table that holds a value, row by row, each with the value readTableCells
// gives it; a repeated cell or row comes once for each cell it covers. Memory is bounded by one
// row element.
Result<void> visitTableCells(const package::ZipArchive& zip, const ContentPart& content,
                             const TableDirectory& directory, std::size_t table, const CellVisitor& visit,
                             const StylesSource& styles);

// A time-value ("PT10H20M30S", "-PT1H", "P1DT2H", "P0Y0M0DT1H2M3.5S") in days.
std::optional<double> parseDuration(std::string_view text);

}  // namespace tablinor::spreadsheet::ods
