// Writing texts into one sheet part: each target cell becomes an inline string
// <c r s [ph] t="inlineStr"><is><t>...</t></is></c> spliced into the part's bytes, a missing cell
// or row is inserted in order, dimension and spans are widened; every other byte stays. The
// same pass refuses writes that would break the sheet: the master of a shared formula that
// other cells still use, a cell of a multi-cell array formula or of a data table.
// The pass ends before the end of the part only by the reader's rule (EarlyStop), so a cell is
// replaced or inserted only where every row before it has been seen in order; a part whose rows
// or cells go down is refused.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/package/zip_writer.h"

namespace tablinor::spreadsheet::xlsx {

struct CellText {
  CellRef cell;
  std::string text;  // valid UTF-8
};

struct RewrittenSheet {
  std::optional<package::DeflatedPart> part;  // none for a check only
  bool formulaReplaced = false;               // some target cell held a formula
};

// How the part is read: by the fast scanner (xml_scanner.h), which hands a part outside its
// subset to expat, or by expat alone. Both give the same bytes; Expat is there for the part the
// scanner hands back, and to hold the scanner's splice to expat's in the tests.
enum class SheetPass { Scanner, Expat };

// Rewrites entry `index` (part `partName`) with `texts` (sorted by cell, one per cell). With
// `checkOnly` nothing is produced: the pass only refuses what it would refuse, and stops as soon
// as it knows.
Result<RewrittenSheet> rewriteSheet(const package::ZipArchive& zip, zip_uint64_t index, const std::string& partName,
                                    std::span<const CellText> texts, bool checkOnly,
                                    SheetPass pass = SheetPass::Scanner);

}  // namespace tablinor::spreadsheet::xlsx
