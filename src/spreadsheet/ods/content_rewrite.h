// Writing texts into one table of content.xml by splicing its bytes: each target cell becomes a
// string cell with one paragraph per line, keeping its style and every attribute that is not about its
// value or formula; a repeated row or cell is split into the repeats before, the cell and the
// repeats after; a missing row or cell is added. An empty text leaves an empty cell. Every other byte of the part
// stays. The same pass refuses cells that cannot take a text: inside a matrix formula's range, covered by a merged
// cell.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "spreadsheet/cell_address.h"

namespace tablinor::spreadsheet::ods {

struct CellText {
  CellRef cell;
  std::string text;  // valid UTF-8
};

// Whether `text` can be stored in a cell paragraph; the reason when not.
Result<void> checkCellText(std::string_view text);

// content.xml with `texts` (sorted by cell, one per cell) written into the table at position
// `table`, which must be named `tableName` (as the reader found it). With `checkOnly` the result
// is empty: the pass only refuses what it would refuse, and stops once past the last target.
Result<std::string> rewriteContent(std::string_view xml, std::size_t table, std::string_view tableName,
                                   std::span<const CellText> texts, bool checkOnly);

}  // namespace tablinor::spreadsheet::ods
