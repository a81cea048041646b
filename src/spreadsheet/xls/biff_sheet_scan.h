// Where the records of one worksheet substream are, by record index, for the patcher: its cell
// records, its ROW records and their blocks of up to 32 rows with the DBCELL that ends each
// (MS-XLS "DBCell"), the ranges of array formulas and data tables, and the records whose
// bounds an inserted cell widens; and the DBCELL and INDEX tables rebuilt once the records'
// new offsets are known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/xls/biff_records.h"

namespace tablinor::spreadsheet::xls::patch {

bool isFormula(std::uint16_t type);

struct CellSpan {
  std::size_t index;
  std::uint32_t row, first, last;
};

struct RowRec {
  std::size_t index;
  std::uint32_t row;
  std::size_t block;
};

struct Block {
  std::vector<std::size_t> rows;   // indexes into SheetScan::rows
  std::vector<std::size_t> cells;  // indexes into SheetScan::cells
  std::size_t dbcell = kNone;      // record index
};

// Where everything of one sheet is, by record index.
struct SheetScan {
  std::size_t bof = 0, eof = 0;
  std::vector<CellSpan> cells;
  std::vector<RowRec> rows;
  std::vector<Block> blocks;
  std::vector<std::array<std::uint32_t, 4>> locked;  // ARRAY and TABLE ranges: r1, r2, c1, c2
  std::vector<std::size_t> colInfos;
  std::size_t dimensions = kNone, index = kNone, defaultRowHeight = kNone;
  bool hasDbCells = false;
};

// The sheet whose BOF is record `bof`, up to its own EOF (embedded substreams skipped).
Result<SheetScan> scanSheet(const std::vector<Rec>& recs, std::size_t bof);

// The record that holds `cell` as the reader sees it: of the whole sheet (records come in any
// row order), the last one that covers the cell.
std::optional<std::size_t> findCell(const SheetScan& s, CellRef cell);

// The index after the record at `index` and the records that belong to it: a formula's STRING
// (and what else follows a formula), the CONTINUE records of a long LABEL or RSTRING.
std::size_t afterFollowers(const std::vector<Rec>& recs, std::size_t index);

// The DBCELL and INDEX records of an edited sheet resized to what they will list, so that the
// offsets can be laid out before their contents are filled in.
void resizeSheetTables(std::vector<Rec>& recs, const SheetScan& scan, bool biff8);

// Each DBCELL of the sheet filled from the records' new offsets.
void fillDbCells(std::vector<Rec>& recs, const SheetScan& scan, const std::vector<std::size_t>& offsets);

// The sheet's INDEX brought to the new offsets: for an edited sheet its DBCELL list written
// afresh, for any other its entries moved with the records they point to.
void fillIndex(std::vector<Rec>& recs, const SheetScan& scan, const OffsetMap& offsets, bool edited, bool biff8);

}  // namespace tablinor::spreadsheet::xls::patch
