// Reading chosen cells of one sheet part in a single streaming pass. The pass ends before the
// end of the part only where the rows read so far prove that nothing later can hold a wanted
// cell (EarlyStop below); otherwise it reads to the end. The write-back splicer stops by the
// same rule, so a cell is never written where a read would not have found it.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/value.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/sheet_positions.h"
#include "spreadsheet/xlsx/styles.h"

namespace tablinor::spreadsheet::xlsx {

// Sheet parts up to this size (as the zip directory declares it) are always read to the end.
inline constexpr std::uint64_t kWholeReadPartBytes = 256 * 1024;

// When a pass over a sheet part may end before the part does. ECMA-376 sets no order on rows,
// but Excel requires them ascending (MS-OI29500), so every writer meant for Excel stores them
// that way. Nothing in a part proves what its later rows hold, though, so the early stop is
// taken only where the rows seen so far show that order plainly; a part that shows anything
// else is read to its end:
// - the part is larger than kWholeReadPartBytes (a small one is read whole: cheaper than any
//   argument);
// - every row so far had an r= and the numbers rose; every cell had an r= in its own row and
//   the columns rose;
// - the part's first row lay at or above the first wanted row (a part written backwards begins
//   with its last row, so data that begin below every wanted cell prove nothing);
// - the stop is at a row past the last wanted one.
class EarlyStop {
 public:
  // Rows one-based; `allowed` false: never stop (a small part, or one known to contradict).
  EarlyStop(std::int64_t firstWanted, std::int64_t lastWanted, bool allowed)
      : firstWanted_(firstWanted), lastWanted_(lastWanted), allowed_(allowed) {}

  // Called at every <row> after `positions` has taken it: true when the pass may end here.
  bool atRow(const char* r, std::int64_t number, const SheetPositions& positions);
  // Called at every <c> after `positions` has taken it (`ref` what it returned).
  void atCell(const char* r, const std::optional<CellRef>& ref, const SheetPositions& positions);
  // The part showed something other than ascending, fully numbered rows and cells.
  bool contradicted() const { return contradicted_; }

 private:
  std::int64_t firstWanted_, lastWanted_;
  bool allowed_;
  std::int64_t firstRow_ = 0;  // of the part, 0 before its first row
  bool contradicted_ = false;
};

struct CellSources {
  SharedStrings& sharedStrings;
  // The date styles, read on first use (only when a wanted number carries a style).
  std::function<Result<const DateStyles*>()> dateStyles;
  bool date1904 = false;
};

// `mayStopEarly`: what is known of the part. A read that meets anything contradicting the
// early-stop rule (rows or cells out of order or without r=) reads to the end and sets it
// false, so that later reads of the part read to the end at once.
Result<std::vector<Value>> readSheetCells(const package::ZipArchive& zip, std::string_view part,
                                          std::span<const CellRef> cells, const CellSources& sources,
                                          bool& mayStopEarly);

// Every cell of the part that holds a value, in the part's order, each with the value
// readSheetCells gives it; a cell the part holds twice comes twice, the later one being the one
// readSheetCells reads. The formula text is <f>'s; for a cell that follows a shared formula,
// its master's shifted (shared_formula.h).
Result<void> visitSheetCells(const package::ZipArchive& zip, std::string_view part, const CellSources& sources,
                             const CellVisitor& visit);

// visitSheetCells for a find of texts holding `filter.literal` (FormatBackend::visitCellsHolding).
// When no shared string can be a hit, the inflated part is searched for the literal's bytes
// before any cell is decoded (sheet_prefilter.h), and the cells are read from the last row
// start before the first place a hit can be, to the end; a part without such a place gives no
// cell. Whatever the search cannot see through, and any failure of that read, falls back to
// visitSheetCells (after filter.startOver when cells were given).
Result<void> visitSheetCellsHolding(const package::ZipArchive& zip, std::string_view part, const CellSources& sources,
                                    const TextPrefilter& filter, const CellVisitor& visit);

}  // namespace tablinor::spreadsheet::xlsx
