#include "spreadsheet/xls/biff_sheet_scan.h"

#include <algorithm>

#include "common/little_endian.h"
#include "spreadsheet/xls/biff_reader.h"

namespace tablinor::spreadsheet::xls::patch {
namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::put16;
using little_endian::put32;

bool isCellRecord(std::uint16_t t) {
  return t == record::kNumber || t == record::kRk || t == record::kLabelSst || t == record::kLabel ||
         t == record::kRString || t == record::kBlank || t == record::kBoolErr || t == record::kFormula ||
         t == record::kFormulaBiff4 || t == record::kMulRk || t == record::kMulBlank;
}

// The records that belong to a FORMULA just before them.
bool isFormulaFollower(std::uint16_t t) {
  return t == record::kShrFmla || t == record::kArray || t == record::kTable || t == record::kString ||
         t == record::kContinue;
}

// The rows a DBCELL lists: those whose ROW record says they hold cells (colMic < colMac).
std::vector<std::uint32_t> listedRows(const std::vector<Rec>& recs, const SheetScan& s, const Block& b) {
  std::vector<std::uint32_t> rows;
  for (std::size_t ri : b.rows) {
    const std::string_view d = recs[s.rows[ri].index].data();
    if (get16(d, 2) < get16(d, 4)) rows.push_back(s.rows[ri].row);
  }
  return rows;
}

// The INDEX header before its DBCELL offsets: BIFF8 row bounds are 32-bit, BIFF5 ones 16-bit.
std::size_t indexHeadSize(bool biff8) { return biff8 ? 16 : 12; }

}  // namespace

bool isFormula(std::uint16_t t) { return t == record::kFormula || t == record::kFormulaBiff4; }

Result<SheetScan> scanSheet(const std::vector<Rec>& recs, std::size_t bof) {
  SheetScan s;
  s.bof = bof;
  int depth = 0;
  bool blockHasCells = true;  // the first ROW starts a block
  for (std::size_t i = bof + 1; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    const std::string_view d = r.data();
    if (r.type == record::kBof) {
      ++depth;
      continue;
    }
    if (r.type == record::kEof) {
      if (depth == 0) {
        s.eof = i;
        return s;
      }
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (isCellRecord(r.type)) {
      if (d.size() < 6) return damaged("a cell record is too short");
      CellSpan c{i, get16(d, 0), get16(d, 2), get16(d, 2)};
      if (r.type == record::kMulRk || r.type == record::kMulBlank) {
        const std::size_t width = r.type == record::kMulRk ? 6 : 2;
        if (d.size() < 6 + width || (d.size() - 6) % width != 0)
          return damaged("a MULRK or MULBLANK record is malformed");
        c.last = c.first + static_cast<std::uint32_t>((d.size() - 6) / width) - 1;
      }
      if (!s.blocks.empty()) s.blocks.back().cells.push_back(s.cells.size());
      s.cells.push_back(c);
      blockHasCells = true;
      continue;
    }
    switch (r.type) {
      case record::kRow:
        if (d.size() < 16) return damaged("a ROW record is too short");
        if (blockHasCells || (!s.blocks.empty() && s.blocks.back().dbcell != kNone)) s.blocks.emplace_back();
        blockHasCells = false;
        s.blocks.back().rows.push_back(s.rows.size());
        s.rows.push_back(RowRec{i, get16(d, 0), s.blocks.size() - 1});
        break;
      case record::kDbCell:
        s.hasDbCells = true;
        if (!s.blocks.empty() && s.blocks.back().dbcell == kNone) s.blocks.back().dbcell = i;
        blockHasCells = true;
        break;
      case record::kArray:
      case record::kTable:
        if (d.size() < 6) return damaged("an ARRAY or TABLE record is too short");
        s.locked.push_back(
            {get16(d, 0), get16(d, 2), static_cast<unsigned char>(d[4]), static_cast<unsigned char>(d[5])});
        break;
      case record::kColInfo:
        if (d.size() >= 8) s.colInfos.push_back(i);
        break;
      case record::kDimensions:
        if (s.dimensions == kNone) s.dimensions = i;
        break;
      case record::kIndex:
        if (s.index == kNone) s.index = i;
        break;
      case record::kDefaultRowHeight:
        if (d.size() >= 4) s.defaultRowHeight = i;
        break;
      default: break;
    }
  }
  return damaged("a sheet has no end");
}

std::optional<std::size_t> findCell(const SheetScan& s, CellRef cell) {
  for (std::size_t k = s.cells.size(); k-- > 0;)
    if (s.cells[k].row == cell.row && s.cells[k].first <= cell.column && cell.column <= s.cells[k].last) return k;
  return std::nullopt;
}

std::size_t afterFollowers(const std::vector<Rec>& recs, std::size_t index) {
  std::size_t next = index + 1;
  const std::uint16_t type = recs[index].type;
  if (isFormula(type))
    while (next < recs.size() && isFormulaFollower(recs[next].type)) ++next;
  else if (type == record::kLabel || type == record::kRString)
    while (next < recs.size() && recs[next].type == record::kContinue) ++next;
  return next;
}

void resizeSheetTables(std::vector<Rec>& recs, const SheetScan& scan, bool biff8) {
  for (const Block& b : scan.blocks)
    if (b.dbcell != kNone) recs[b.dbcell].set(std::string(4 + 2 * listedRows(recs, scan, b).size(), '\0'));
  if (scan.index == kNone) return;
  const std::size_t head = indexHeadSize(biff8);
  std::string d = recs[scan.index].copy();
  if (d.size() < head) return;
  std::size_t dbcells = 0;
  for (std::size_t i = scan.bof; i < scan.eof; ++i)
    if (recs[i].type == record::kDbCell) ++dbcells;
  d.resize(head + 4 * dbcells, '\0');
  recs[scan.index].set(std::move(d));
}

// dbRtrw: from the block's first ROW to its DBCELL. rgdb, one entry per listed row: where
// the row's cells start (a row without cells starts where the next row's cells do), as the
// distance from the end of the first ROW record for the first entry, from the previous
// entry's start for the others.
void fillDbCells(std::vector<Rec>& recs, const SheetScan& scan, const std::vector<std::size_t>& offsets) {
  for (const Block& b : scan.blocks) {
    if (b.dbcell == kNone || b.rows.empty()) continue;
    const std::size_t firstRow = scan.rows[b.rows.front()].index;
    const auto rows = listedRows(recs, scan, b);
    std::string d(4 + 2 * rows.size(), '\0');
    put32(d, 0, static_cast<std::uint32_t>(offsets[b.dbcell] - offsets[firstRow]));
    std::size_t from = offsets[firstRow] + 4 + recs[firstRow].data().size();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      std::size_t at = offsets[b.dbcell];
      for (std::size_t ci : b.cells)
        if (scan.cells[ci].row >= rows[k]) {
          at = offsets[scan.cells[ci].index];
          break;
        }
      put16(d, 4 + 2 * k, static_cast<std::uint32_t>((at - std::min(from, at)) & 0xFFFF));
      from = at;
    }
    recs[b.dbcell].set(std::move(d));
  }
}

void fillIndex(std::vector<Rec>& recs, const SheetScan& scan, const OffsetMap& offsets, bool edited, bool biff8) {
  const std::size_t head = indexHeadSize(biff8);
  std::string d = recs[scan.index].copy();
  if (d.size() < head) return;
  put32(d, head - 4, offsets.remap(get32(d, head - 4)));
  if (edited) {
    std::size_t at = head;
    for (std::size_t i = scan.bof; i < scan.eof && at + 4 <= d.size(); ++i)
      if (recs[i].type == record::kDbCell) {
        put32(d, at, static_cast<std::uint32_t>(offsets[i]));
        at += 4;
      }
  } else {
    for (std::size_t at = head; at + 4 <= d.size(); at += 4) put32(d, at, offsets.remap(get32(d, at)));
  }
  recs[scan.index].set(std::move(d));
}

}  // namespace tablinor::spreadsheet::xls::patch
