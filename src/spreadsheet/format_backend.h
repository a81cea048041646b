// The small interface every file format implements (xlsx/, xls/, ods/, text/). The public classes of
// workbook.h sit on top of it and hold what is common: name lookup, addresses, defined names,
// pending edits. A backend reads (and, for write-back, rewrites) one open file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_bytes.h"
#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/value.h"

namespace tablinor::spreadsheet {

enum class SheetKind { Worksheet, Chart, Macro, Dialog, Other };

struct SheetEntry {
  std::string name;  // as stored, UTF-8
  SheetKind kind = SheetKind::Worksheet;
};

// A workbook-level (localSheet < 0) or sheet-level defined name, its formula as text in A1
// form with sheet names quoted where needed ("'My sheet'!$B$3").
struct DefinedName {
  std::string name;
  int localSheet = -1;  // index into sheets()
  std::string formula;
};

// One pending write of a save: the text that the cell of sheets()[sheet] is to hold.
struct CellEdit {
  std::size_t sheet;
  CellRef cell;
  std::string text;  // UTF-8
};

// One cell of a worksheet as a visit over every cell gives it (FormatBackend::visitCells).
struct SheetCell {
  CellRef cell;
  Value value = Value::empty();  // never empty once visited
  // The cell holds a formula; `formula` is its text as the file stores it (xlsx <f>, ods
  // table:formula), or as Excel shows it where the file keeps it otherwise (xls tokens, an xlsx
  // cell that follows a shared formula); empty where that cannot be had for certain.
  bool hasFormula = false;
  std::string formula;
  // A text with formatted runs, which a written plain text does not keep.
  bool richText = false;
};

// Called for each cell of a visit; false ends the visit there.
using CellVisitor = std::function<bool(const SheetCell&)>;

// What a find that looks only for texts holding one literal tells a visit, so that the visit
// may pass over what cannot be a hit without reading it (FormatBackend::visitCellsHolding).
struct TextPrefilter {
  // UTF-8, not empty; folded (MatchOptions::foldCaseAndWidth) when `folded`, and then compared
  // with the folded texts of cells.
  std::string literal;
  bool folded = false;
  // Whether a whole text (a shared string) can be a hit; true when that cannot be told.
  std::function<bool(std::string_view)> mayHit;
  // The visit begins again from the sheet's first cell: whatever the visitor took from it so far
  // is to be forgotten.
  std::function<void()> startOver;
};

class FormatBackend {
 public:
  virtual ~FormatBackend() = default;

  // Every sheet of the workbook in workbook order, chart and macro sheets included.
  virtual const std::vector<SheetEntry>& sheets() const = 0;
  // Index into sheets() of the sheet the workbook opens on (always valid when sheets() is not
  // empty).
  virtual std::size_t activeSheet() const = 0;
  virtual const std::vector<DefinedName>& definedNames() const = 0;

  // Values of `cells` of the worksheet sheets()[sheet], in the order asked. Cells outside the
  // used area are empty. Fails as a whole when the sheet's data cannot be read.
  virtual Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) = 0;

  // The same, each cell on its own: a cell that cannot be read fails alone and the others keep
  // their values. By default a failure of readCells fails every cell.
  virtual std::vector<Result<Value>> readCellResults(std::size_t sheet, std::span<const CellRef> cells);

  // Every cell of the worksheet sheets()[sheet] that holds a value, each once, with the value
  // readCells gives it; in the file's order, which need not be row by row. Memory is bounded by
  // one row (ods, csv) or by what the open file already holds (xlsx shared strings, xls
  // stream), never by the sheet's cells. Fails as a whole when the sheet's data cannot be read.
  virtual Result<void> visitCells(std::size_t sheet, const CellVisitor& visit) = 0;

  // visitCells for a find that takes only text cells whose text holds `filter.literal` as hits
  // (numbers, dates, booleans, errors and formulas never): it may leave out cells that are no
  // text or whose text does not hold it, but only before the first cell it gives; from that one
  // on it gives every cell, so that a later copy of a cell is always seen. What it leaves out is
  // not read, and damage there is not reported. By default: visitCells.
  virtual Result<void> visitCellsHolding(std::size_t sheet, const TextPrefilter& filter, const CellVisitor& visit) {
    static_cast<void>(filter);
    return visitCells(sheet, visit);
  }

  // Checks, before anything is written, that `text` may replace the cell (format limits,
  // formulas that the write would break); the file is not touched.
  virtual Result<void> checkEdit(const CellEdit& edit) = 0;

  // Writes all `edits` in one save, all or nothing: on failure the file is as it was.
  virtual Result<void> save(std::span<const CellEdit> edits) = 0;

  // True when every read now comes from a fresh open of the very bytes the last save wrote into
  // its new file (nothing read before the save is kept): from the moment they are written, before
  // they replace the original (a read-back may read them here instead of opening the file again),
  // and after the save. False by default: a backend reads its file again after a save.
  virtual bool readsWrittenBytes() const { return false; }
};

// Opening by content. Each returns a backend for the file at `path` or the reason it cannot.
// `file` is what one read of `path` gave: a small file whole (then it is not read again), a
// larger one its first bytes (then the backend reads what it needs from `path`).
inline constexpr std::size_t kSnapshotWholeBytes = std::size_t{256} << 10;
inline constexpr std::size_t kSnapshotHeadBytes = 4096;
// A zip: an OpenDocument package when it names an OpenDocument media type (its `mimetype` entry
// wherever it stands, or its manifest's root entry), read by openOds when that is a spreadsheet;
// any other zip is OOXML (xlsx, xlsm).
Result<std::unique_ptr<FormatBackend>> openZipPackage(const std::filesystem::path& path, FileSnapshot file);
Result<std::unique_ptr<FormatBackend>> openXlsx(const std::filesystem::path& path, package::ZipArchive zip,
                                                std::optional<FileIdentity> identity);
Result<std::unique_ptr<FormatBackend>> openXls(const std::filesystem::path& path, FileSnapshot file);
// The decrypted zip `package` of the encrypted xlsx at `path`, held in memory; read-only.
Result<std::unique_ptr<FormatBackend>> openDecryptedXlsx(const std::filesystem::path& path, std::string package);
// The OpenDocument media type `zip` names (see ods_package.h), if any.
std::optional<std::string> openDocumentMediaType(const package::ZipArchive& zip);
Result<std::unique_ptr<FormatBackend>> openOds(const std::filesystem::path& path, package::ZipArchive zip,
                                               std::string_view mediaType, std::optional<FileIdentity> identity);
// A flat (single XML) OpenDocument spreadsheet, recognised by its first bytes only to refuse it.
bool isFlatOpenDocumentSpreadsheet(std::string_view head);
// csv: comma-separated; txt: tab-separated (`delimiter`). `head`: the file's first bytes; the
// backend streams the file itself.
Result<std::unique_ptr<FormatBackend>> openDelimitedText(const std::filesystem::path& path, char delimiter,
                                                         std::string_view head);

}  // namespace tablinor::spreadsheet
