// Reading the Workbook stream of a legacy xls file (BIFF5/BIFF7 and BIFF8): the globals at open
// (sheet list, active tab, formats, defined names, where the shared strings are), and the cells
// of one sheet only when asked, each sheet substream read to its EOF (cell records may come in
// any row order, so nothing short of the end proves a cell absent).
//
// Invariant: every length and offset is checked against the stream before use; a record that
// does not fit ends the stream, and what was needed beyond it fails as Damaged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/xls/biff_formula.h"
#include "spreadsheet/xls/biff_record_types.h"
#include "spreadsheet/xls/stream_bytes.h"

namespace tablinor::spreadsheet::xls {

enum class BiffVersion { Biff5, Biff8 };

struct RecordView {
  std::uint16_t type = 0;
  std::size_t offset = 0;  // of the 4-byte record header in the stream
  std::string_view data;
};

// Steps through the records of a stream from `offset`; stops at the end or at a record whose
// declared length runs past the end (truncated() then says so).
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t offset) : stream_(stream), at_(offset) {}
  bool next(RecordView& out);
  bool truncated() const { return truncated_; }
  // The type of the record next() would return, or -1 at the end.
  int peekType() const;

 private:
  std::string_view stream_;
  std::size_t at_;
  bool truncated_ = false;
};

// The data of a record and its CONTINUE records, read as one sequence of bytes, except that a
// string's characters resume after a new flags byte at each record boundary.
class ContinuedData {
 public:
  explicit ContinuedData(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  bool readBytes(void* out, std::size_t n);
  bool skip(std::uint64_t n);
  // A BIFF8 XLUnicodeRichExtendedString (rich runs and phonetic data skipped) as UTF-8.
  bool readUnicodeString(std::string& out, bool shortLength = false);
  // Passes over one such string (16-bit length) as readUnicodeString would, decoding nothing.
  bool skipUnicodeString();
  bool atEnd() const;
  // Where reading stands, to resume later over the same parts.
  std::pair<std::size_t, std::size_t> position() const { return {part_, pos_}; }
  void seek(std::pair<std::size_t, std::size_t> at) {
    part_ = at.first;
    pos_ = at.second;
  }

 private:
  // Reads a string's characters into `units`, or only passes over them when it is null.
  bool readString(std::u16string* units, bool shortLength);
  std::size_t available() const { return part_ < parts_.size() ? parts_[part_].size() - pos_ : 0; }
  bool advancePart();
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t pos_ = 0;
};

// The code page number iconv knows (cp932::toUtf8) for a BIFF CODEPAGE value.
int iconvCodePage(int biffCodePage);

struct SheetLocation {
  std::size_t boundSheetOffset = 0;  // of the BOUNDSHEET record, for rewriting lbPlyPos
  std::size_t bofOffset = 0;         // of the sheet's BOF in the stream
};

class BiffWorkbook {
 public:
  // Reads the globals of the Workbook (BIFF8) or Book (BIFF5) stream. A stream with a FILEPASS
  // record is refused as encrypted unless it is `decrypted` (its FILEPASS left in place). The
  // workbook keeps the stream's bytes alive, a view into the file's buffer included.
  static Result<BiffWorkbook> parse(StreamBytes stream, bool decrypted = false);
  static Result<BiffWorkbook> parse(std::string stream, bool decrypted = false) {
    return parse(StreamBytes(std::move(stream)), decrypted);
  }

  BiffVersion version() const { return version_; }
  int codePage() const { return codePage_; }
  std::string_view stream() const { return stream_.view(); }
  // True when the stream is read in place in the file's bytes rather than from a copy.
  bool readsInPlace() const { return stream_.sharesBuffer(); }
  const std::vector<SheetEntry>& sheets() const { return sheets_; }
  const std::vector<SheetLocation>& locations() const { return locations_; }
  std::size_t activeSheet() const { return activeSheet_; }
  const std::vector<DefinedName>& definedNames() const { return names_; }
  // Offset of the SST record, or npos when the workbook has none.
  std::size_t sstOffset() const { return sstOffset_; }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells);
  // Every cell of the sheet that holds a value, row by row, each read by readCells (so with its
  // value), in pieces of a bounded number of cells. A BIFF8 formula cell comes with its formula
  // rendered from its tokens (biff_formula.h), those of its shared or array formula for a cell
  // that points to one; without text where they cannot be rendered, and in BIFF5.
  Result<void> visitCells(std::size_t sheet, const CellVisitor& visit);

  // Text of bytes in the workbook's code page (BIFF5 strings).
  std::string decodeBytes(std::string_view bytes) const;
  // A BIFF5 text whose 16-bit length stands at `at`, the characters following to the record's end.
  std::string decodeCounted(std::string_view data, std::size_t at) const;

 private:
  // Fills a workbook from its globals substream at parse (biff_reader.cpp).
  friend class GlobalsReader;

  BiffWorkbook() = default;
  // Shared string `index`, decoded on first ask.
  Result<const std::string*> sharedString(std::uint32_t index);
  Value numberValue(double number, std::uint16_t xf) const;
  // The text of the formula of `cell`, whose FORMULA record stands at `formulaAt`;
  // `sharedFormulas`: the sheet's SHRFMLA and ARRAY records by the cell whose FORMULA each
  // follows.
  std::optional<std::string> formulaText(std::size_t sheet, CellRef cell, std::size_t formulaAt,
                                         const std::map<std::uint64_t, std::size_t>& sharedFormulas) const;

  StreamBytes stream_;
  bool decrypted_ = false;
  BiffVersion version_ = BiffVersion::Biff8;
  int codePage_ = 1252;
  bool date1904_ = false;
  std::vector<SheetEntry> sheets_;
  std::vector<SheetLocation> locations_;
  std::size_t activeSheet_ = 0;
  std::vector<DefinedName> names_;
  FormulaGlobals formulaGlobals_;
  std::vector<bool> xfIsDate_;
  std::size_t sstOffset_ = std::string::npos;
  // Shared strings: where each starts, as far as asked so far, and those decoded.
  std::vector<std::pair<std::size_t, std::size_t>> sstParts_;   // (offset, length) of SST and CONTINUE data
  std::vector<std::pair<std::size_t, std::size_t>> sstStarts_;  // by index: (part, offset) in sstParts_
  std::pair<std::size_t, std::size_t> sstResume_{0, 8};         // after the last string found
  std::map<std::uint32_t, std::string> sstTexts_;
};

}  // namespace tablinor::spreadsheet::xls
