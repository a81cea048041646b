#include "spreadsheet/xls/biff_patch.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/cp932.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "spreadsheet/xls/biff_records.h"
#include "spreadsheet/xls/biff_shared_strings.h"
#include "spreadsheet/xls/biff_sheet_scan.h"

namespace tablinor::spreadsheet::xls {
namespace patch {
namespace {

using little_endian::append16;
using little_endian::append32;
using little_endian::get16;
using little_endian::get32;
using little_endian::put16;
using little_endian::put32;

constexpr std::size_t kMaxBiff8Characters = 32767;
constexpr std::size_t kMaxBiff5TextBytes = 255;
constexpr std::uint16_t kDefaultXf = 15;
constexpr std::uint16_t kUncalced = 0x005E;

// A BIFF8 XLUnicodeString that fits in one record: cch, flags, characters.
std::string unicodeString(std::u16string_view units) {
  std::string out;
  append16(out, static_cast<std::uint32_t>(units.size()));
  const bool compressed = fitsOneByte(units);
  out += static_cast<char>(compressed ? 0 : 1);
  for (char16_t u : units) {
    if (compressed) out += static_cast<char>(u);
    else append16(out, u);
  }
  return out;
}

// The text as the cell record will hold it: BIFF8 UTF-16 units or BIFF5 code-page bytes.
struct EncodedText {
  std::u16string units;
  std::string bytes;
};

Result<EncodedText> encodeText(const BiffWorkbook& book, std::string_view text) {
  if (!utf8::isValid(text)) return makeError(ErrorCode::Refused, "the text is not valid UTF-8");
  EncodedText out;
  if (book.version() == BiffVersion::Biff8) {
    out.units = utf8::toUtf16(text);
    if (out.units.size() > kMaxBiff8Characters)
      return makeError(ErrorCode::Refused, "the text is longer than 32,767 characters");
    const std::size_t recordSize = 6 + 3 + out.units.size() * (fitsOneByte(out.units) ? 1 : 2);
    if (book.sstOffset() == kNone && recordSize > kMaxBiff8RecordData)
      return makeError(ErrorCode::Refused, "the text is too long for a workbook without shared strings");
    return out;
  }
  auto bytes = cp932::fromUtf8(text, iconvCodePage(book.codePage()));
  if (!bytes)
    return makeError(ErrorCode::Refused, "the text holds characters that the workbook's code page (" +
                                             std::to_string(book.codePage()) + ") cannot represent");
  if (bytes->size() > kMaxBiff5TextBytes)
    return makeError(ErrorCode::Refused, "the text is longer than 255 bytes, the most a BIFF5 cell holds");
  out.bytes = std::move(*bytes);
  return out;
}

Result<void> checkTarget(const std::vector<Rec>& recs, const SheetScan& s, CellRef cell) {
  for (const auto& l : s.locked)
    if (l[0] <= cell.row && cell.row <= l[1] && l[2] <= cell.column && cell.column <= l[3])
      return makeError(ErrorCode::Refused, "the cell is part of an array formula or data table");
  if (auto k = findCell(s, cell)) {
    const std::size_t i = s.cells[*k].index;
    if (isFormula(recs[i].type) && i + 1 < recs.size() && recs[i + 1].type == record::kShrFmla) {
      const std::string_view d = recs[i + 1].data();
      if (d.size() < 6) return damaged("a SHRFMLA record is too short");
      const bool onlyThisCell = get16(d, 0) == cell.row && get16(d, 2) == cell.row &&
                                static_cast<unsigned char>(d[4]) == cell.column &&
                                static_cast<unsigned char>(d[5]) == cell.column;
      if (!onlyThisCell) return makeError(ErrorCode::Refused, "the cell holds a shared formula that other cells use");
    }
  }
  return {};
}

class Patcher {
 public:
  Patcher(const BiffWorkbook& book, std::vector<Rec> recs) : book_(book), recs_(std::move(recs)) {
    biff8_ = book.version() == BiffVersion::Biff8;
  }

  Result<void> loadSharedStrings(const std::set<std::string>& texts) {
    if (!biff8_ || book_.sstOffset() == kNone) return {};
    const std::size_t sst = bofIndex(recs_, book_.sstOffset());
    if (sst == kNone) return damaged("the SST record cannot be found");
    sst_.emplace();
    return sst_->load(recs_, sst, texts);
  }

  Result<void> apply(const CellEdit& edit, const EncodedText& text) {
    const auto& loc = book_.locations()[edit.sheet];
    const std::size_t bof = bofIndex(recs_, loc.bofOffset);
    if (bof == kNone) return damaged("the sheet's data cannot be found");
    auto scan = scanSheet(recs_, bof);
    if (!scan) return scan.error();
    if (auto ok = checkTarget(recs_, *scan, edit.cell); !ok) return ok;
    const bool empty = edit.text.empty();
    edited_.insert(loc.bofOffset);

    if (auto k = findCell(*scan, edit.cell)) {
      const CellSpan span = scan->cells[*k];
      Rec& old = recs_[span.index];
      const std::string_view d = old.data();
      if (old.type == record::kMulRk || old.type == record::kMulBlank) {
        if (empty && old.type == record::kMulBlank) return {};
        replaceInMulti(span, edit, text);
        return {};
      }
      if (empty && old.type == record::kBlank) return {};
      const std::uint16_t xf = get16(d, 4);
      if (old.type == record::kLabelSst && sst_) sst_->countReference(-1);
      // A formula's STRING and the CONTINUE records of a long text go with the record replaced.
      const std::size_t end = afterFollowers(recs_, span.index);
      recs_[span.index] = cellRecord(edit.cell, xf, text, empty);
      recs_.erase(recs_.begin() + static_cast<std::ptrdiff_t>(span.index + 1),
                  recs_.begin() + static_cast<std::ptrdiff_t>(end));
      return {};
    }
    if (empty) return {};  // a missing cell is already empty
    return insertCell(*scan, edit, text);
  }

  // Formulas anywhere may depend on a written cell and still hold their old results: every
  // worksheet gets an UNCALCED record (right after its BOF, where the format puts it), which
  // tells Excel that the sheet needs recalculating when the file is opened.
  void markUncalced() {
    for (std::size_t s = 0; s < book_.locations().size(); ++s) {
      if (s >= book_.sheets().size() || book_.sheets()[s].kind != SheetKind::Worksheet) continue;
      const std::size_t bof = bofIndex(recs_, book_.locations()[s].bofOffset);
      if (bof == kNone) continue;
      bool marked = false;
      for (std::size_t i = bof + 1; i < recs_.size() && recs_[i].type != record::kEof && recs_[i].type != record::kBof;
           ++i)
        if (recs_[i].type == kUncalced) marked = true;
      if (!marked)
        recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(bof + 1), newRec(kUncalced, std::string(2, '\0')));
    }
  }

  Result<std::string> serialise() {
    markUncalced();
    if (sst_ && sst_->changes()) newBuckets_ = sst_->write(recs_);
    rebuildEditedSheetTables();

    // New offsets, then every absolute offset brought to them.
    const OffsetMap offsets(recs_, book_.stream().size());
    if (offsets.size() + tail_.size() > 0xFFFFFFFFu)
      return makeError(ErrorCode::TooLarge, "the workbook stream would be too large");
    for (std::size_t s = 0; s < book_.locations().size(); ++s) {
      const auto& loc = book_.locations()[s];
      const std::size_t sheetIndex = bofIndex(recs_, loc.bofOffset);
      const std::size_t bound = bofIndex(recs_, loc.boundSheetOffset);
      // lbPlyPos of MS-XLS "2.4.28 BoundSheet8": the stream offset of the sheet's BOF.
      if (bound != kNone && sheetIndex != kNone && recs_[bound].data().size() >= 4) {
        std::string d = recs_[bound].copy();
        put32(d, 0, static_cast<std::uint32_t>(offsets[sheetIndex]));
        recs_[bound].set(std::move(d));
      }
      if (sheetIndex == kNone) continue;
      auto scan = scanSheet(recs_, sheetIndex);
      if (!scan) continue;  // a sheet without an end: its offsets cannot be known
      const bool edited = edited_.count(loc.bofOffset) > 0;
      if (edited) fillDbCells(recs_, *scan, offsets.offsets());
      if (scan->index != kNone) fillIndex(recs_, *scan, offsets, edited, biff8_);
    }
    fillExtSst(recs_, offsets, newBuckets_);
    return serialiseRecords(recs_, tail_);
  }

  void setTail(std::string_view tail) { tail_ = tail; }

 private:
  // The record of a written cell, all of them starting with the Cell structure (row, column,
  // XF): MS-XLS "2.4.20 Blank" for an empty text, "2.4.148 Label" in BIFF5 and in a BIFF8
  // workbook without shared strings, else a LabelSst that points into them.
  Rec cellRecord(CellRef cell, std::uint16_t xf, const EncodedText& text, bool empty) {
    std::string d;
    append16(d, cell.row);
    append16(d, cell.column);
    append16(d, xf);
    if (empty) return newRec(record::kBlank, std::move(d));
    if (!biff8_) {
      append16(d, static_cast<std::uint32_t>(text.bytes.size()));
      d += text.bytes;
      return newRec(record::kLabel, std::move(d));
    }
    if (!sst_) {
      d += unicodeString(text.units);
      return newRec(record::kLabel, std::move(d));
    }
    append32(d, sst_->indexOf(utf8Of(text), text.units));
    sst_->countReference(1);
    return newRec(record::kLabelSst, std::move(d));
  }

  static std::string utf8Of(const EncodedText& text) { return utf8::fromUtf16(text.units); }

  // Splits a MULRK or MULBLANK around the cell: the cells left and right of it keep their
  // values and formats; a remainder of one cell becomes an RK or BLANK.
  void replaceInMulti(const CellSpan& span, const CellEdit& edit, const EncodedText& text) {
    const Rec old = recs_[span.index];
    const std::string_view d = old.data();
    const bool rk = old.type == record::kMulRk;
    const std::size_t width = rk ? 6 : 2;
    auto part = [&](std::uint32_t from, std::uint32_t to) -> std::optional<Rec> {
      if (from > to) return std::nullopt;
      std::string out;
      append16(out, span.row);
      append16(out, from);
      if (from == to) {
        out.append(d.substr(4 + (from - span.first) * width, width));
        return newRec(rk ? record::kRk : record::kBlank, std::move(out));
      }
      out.append(d.substr(4 + (from - span.first) * width, (to - from + 1) * width));
      append16(out, to);
      return newRec(old.type, std::move(out));
    };
    const std::uint32_t col = edit.cell.column;
    const std::uint16_t xf = get16(d, 4 + (col - span.first) * width);
    std::vector<Rec> replacement;
    if (col > span.first) replacement.push_back(*part(span.first, col - 1));
    replacement.push_back(cellRecord(edit.cell, xf, text, edit.text.empty()));
    if (auto right = part(col + 1, span.last)) replacement.push_back(*right);
    recs_.erase(recs_.begin() + static_cast<std::ptrdiff_t>(span.index));
    recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(span.index), replacement.begin(), replacement.end());
  }

  Result<void> insertCell(SheetScan scan, const CellEdit& edit, const EncodedText& text) {
    const CellRef cell = edit.cell;
    auto rowOf = [&](const SheetScan& s) -> const RowRec* {
      for (const auto& r : s.rows)
        if (r.row == cell.row) return &r;
      return nullptr;
    };
    if (!rowOf(scan) && !scan.rows.empty() &&
        !std::any_of(scan.cells.begin(), scan.cells.end(), [&](const CellSpan& c) { return c.row == cell.row; })) {
      insertRow(scan, cell);
      auto again = scanSheet(recs_, scan.bof);
      if (!again) return again.error();
      scan = std::move(again).value();
    }
    const RowRec* row = rowOf(scan);

    std::uint16_t xf = kDefaultXf;
    bool fromRow = false;
    if (row) {
      const std::string_view rd = recs_[row->index].data();
      if (get16(rd, 12) & 0x80) {
        xf = get16(rd, 14) & 0x0FFF;
        fromRow = true;
      }
    }
    if (!fromRow) {
      for (std::size_t ci : scan.colInfos) {
        const std::string_view cd = recs_[ci].data();
        if (get16(cd, 0) <= cell.column && cell.column <= get16(cd, 2)) {
          xf = get16(cd, 6);
          break;
        }
      }
    }

    std::size_t pos = kNone;
    // Cells of the same row: in column order.
    for (const auto& c : scan.cells) {
      if (c.row != cell.row) continue;
      if (c.first > cell.column) {
        pos = c.index;
        break;
      }
      pos = afterFollowers(recs_, c.index);
    }
    if (pos == kNone && row) {
      // The row's own block: after its cells of earlier rows, else before those of later rows.
      const Block& b = scan.blocks[row->block];
      for (std::size_t ci : b.cells) {
        const CellSpan& c = scan.cells[ci];
        if (c.row < cell.row) {
          pos = afterFollowers(recs_, c.index);
        } else {
          if (pos == kNone) pos = c.index;
          break;
        }
      }
      if (pos == kNone) pos = scan.rows[b.rows.back()].index + 1;
    }
    if (pos == kNone) {
      // A sheet without ROW records: in (row, column) order among all cells.
      for (const auto& c : scan.cells) {
        if (CellRef{c.row, c.first} < cell) {
          pos = afterFollowers(recs_, c.index);
        } else {
          if (pos == kNone) pos = c.index;
          break;
        }
      }
      if (pos == kNone) pos = scan.dimensions != kNone ? scan.dimensions + 1 : scan.eof;
    }
    recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(pos), cellRecord(cell, xf, text, false));
    if (row) {
      const std::size_t ri = row->index < pos ? row->index : row->index + 1;
      std::string rd = recs_[ri].copy();
      const std::uint16_t colMic = get16(rd, 2), colMac = get16(rd, 4);
      if (colMic >= colMac) {
        put16(rd, 2, cell.column);
        put16(rd, 4, cell.column + 1);
      } else {
        put16(rd, 2, std::min<std::uint32_t>(colMic, cell.column));
        put16(rd, 4, std::max<std::uint32_t>(colMac, cell.column + 1));
      }
      recs_[ri].set(std::move(rd));
    }
    extendDimensions(scan, cell);
    return {};
  }

  // A ROW record for a row that has none: into the block of its 32 rows when there is one with
  // room, else a new block (with a DBCELL where the sheet has them).
  void insertRow(const SheetScan& scan, CellRef cell) {
    std::string d;
    append16(d, cell.row);
    append16(d, cell.column);
    append16(d, cell.column + 1);
    std::uint16_t height = 0xFF;
    if (scan.defaultRowHeight != kNone) height = get16(recs_[scan.defaultRowHeight].data(), 2);
    append16(d, height);
    append16(d, 0);
    append16(d, 0);
    append16(d, 0x0100);
    append16(d, 0x0F);
    Rec row = newRec(record::kRow, std::move(d));

    for (const Block& b : scan.blocks) {
      const std::uint32_t first = scan.rows[b.rows.front()].row;
      if (first / 32 != cell.row / 32 || b.rows.size() >= 32) continue;
      std::size_t pos = scan.rows[b.rows.back()].index + 1;
      for (std::size_t ri : b.rows)
        if (scan.rows[ri].row > cell.row) {
          pos = scan.rows[ri].index;
          break;
        }
      recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(row));
      return;
    }
    // Before the first block of later rows, else after the end of the last block.
    std::size_t pos = kNone, end = kNone;
    for (const Block& b : scan.blocks) {
      if (scan.rows[b.rows.front()].row > cell.row) {
        pos = scan.rows[b.rows.front()].index;
        break;
      }
      if (b.dbcell != kNone) end = b.dbcell + 1;
      else if (!b.cells.empty()) end = afterFollowers(recs_, scan.cells[b.cells.back()].index);
      else end = scan.rows[b.rows.back()].index + 1;
    }
    if (pos == kNone) pos = end;
    std::vector<Rec> added{std::move(row)};
    if (scan.hasDbCells) added.push_back(newRec(record::kDbCell, std::string(4, '\0')));
    recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(pos), added.begin(), added.end());
  }

  // DIMENSIONS (rows and columns) and INDEX (rows) grown to take the cell in.
  void extendDimensions(const SheetScan& scan, CellRef cell) {
    const std::size_t width = biff8_ ? 4 : 2;
    auto extend = [&](std::size_t index, std::size_t rowAt, std::size_t colAt) {
      if (index == kNone) return;
      std::string d = recs_[index].copy();
      if (d.size() < (colAt != kNone ? colAt + 4 : rowAt + 2 * width)) return;
      auto getRow = [&](std::size_t at) { return width == 4 ? get32(d, at) : std::uint32_t{get16(d, at)}; };
      auto putRow = [&](std::size_t at, std::uint32_t v) { width == 4 ? put32(d, at, v) : put16(d, at, v); };
      const std::uint32_t rwMic = getRow(rowAt), rwMac = getRow(rowAt + width);
      const bool wasEmpty = rwMic >= rwMac || (colAt != kNone && get16(d, colAt) >= get16(d, colAt + 2));
      putRow(rowAt, wasEmpty ? cell.row : std::min(rwMic, cell.row));
      putRow(rowAt + width, wasEmpty ? cell.row + 1 : std::max(rwMac, cell.row + 1));
      if (colAt != kNone) {
        const std::uint16_t colMic = get16(d, colAt), colMac = get16(d, colAt + 2);
        put16(d, colAt, wasEmpty ? cell.column : std::min<std::uint32_t>(colMic, cell.column));
        put16(d, colAt + 2, wasEmpty ? cell.column + 1 : std::max<std::uint32_t>(colMac, cell.column + 1));
      }
      recs_[index].set(std::move(d));
    };
    extend(scan.dimensions, 0, 2 * width);
    extend(scan.index, 4, kNone);
  }

  // The DBCELL and INDEX records of edited sheets get their final sizes before the offsets
  // are laid out.
  void rebuildEditedSheetTables() {
    for (const auto& loc : book_.locations()) {
      if (!edited_.count(loc.bofOffset)) continue;
      const std::size_t bof = bofIndex(recs_, loc.bofOffset);
      if (bof == kNone) continue;
      auto scan = scanSheet(recs_, bof);
      if (!scan) continue;
      resizeSheetTables(recs_, *scan, biff8_);
    }
  }

  const BiffWorkbook& book_;
  std::vector<Rec> recs_;
  std::string_view tail_;
  bool biff8_ = true;
  std::optional<SharedStrings> sst_;
  std::set<std::size_t> edited_;       // BOF offsets of the sheets this save changes
  std::vector<NewBucket> newBuckets_;  // EXTSST entries the added strings start
};

Result<void> checkSheetIndex(const BiffWorkbook& book, const CellEdit& edit) {
  if (edit.sheet >= book.sheets().size() || book.sheets()[edit.sheet].kind != SheetKind::Worksheet)
    return makeError(ErrorCode::Unsupported, "not a worksheet");
  if (edit.cell.row > 0xFFFF || edit.cell.column > 0xFF)
    return makeError(ErrorCode::Refused, "the cell lies outside the 65,536 rows and 256 columns of an xls sheet");
  if (book.locations()[edit.sheet].bofOffset == kNone) return damaged("the sheet's data cannot be found");
  return {};
}

}  // namespace
}  // namespace patch

Result<void> checkCellEdit(const BiffWorkbook& book, const CellEdit& edit) {
  if (auto ok = patch::checkSheetIndex(book, edit); !ok) return ok;
  auto text = patch::encodeText(book, edit.text);
  if (!text) return text.error();
  // Only the sheet's own records, from its BOF to its EOF.
  std::vector<patch::Rec> recs;
  recs.reserve(book.stream().size() / 16);
  RecordReader reader(book.stream(), book.locations()[edit.sheet].bofOffset);
  RecordView view;
  int depth = 0;
  while (reader.next(view)) {
    patch::Rec r;
    r.type = view.type;
    r.oldOffset = view.offset;
    r.view = view.data;
    recs.push_back(std::move(r));
    if (view.type == record::kBof) ++depth;
    if (view.type == record::kEof && --depth == 0) break;
  }
  auto scan = patch::scanSheet(recs, 0);
  if (!scan) return scan.error();
  return patch::checkTarget(recs, *scan, edit.cell);
}

Result<std::string> patchWorkbook(const BiffWorkbook& book, std::span<const CellEdit> edits) {
  auto records = patch::splitRecords(book.stream());
  if (!records) return records.error();
  patch::Patcher patcher(book, std::move(records->recs));
  patcher.setTail(records->tail);
  std::set<std::string> texts;
  for (const CellEdit& e : edits) texts.insert(e.text);
  if (auto ok = patcher.loadSharedStrings(texts); !ok) return ok.error();
  for (const CellEdit& e : edits)
    if (auto ok = patch::checkSheetIndex(book, e); !ok) return ok.error();
  // Each edit finds its sheet afresh (by the BOF's original offset), so their order is free.
  for (const CellEdit& e : edits) {
    auto text = patch::encodeText(book, e.text);
    if (!text) return text.error();
    if (auto ok = patcher.apply(e, *text); !ok) return ok.error();
  }
  return patcher.serialise();
}

}  // namespace tablinor::spreadsheet::xls