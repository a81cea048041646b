// The spreadsheet engine's public surface, in place of the spreadsheet application the program
// once drove: Application opens Workbooks; a Workbook lists its Worksheets; a Worksheet reads
// values and takes texts to write back; Workbook::save writes them all at once.
//
// Invariants: at most one Workbook of an Application is open at a time; a Workbook must not
// outlive its Application, nor a Worksheet its Workbook. No exception leaves the engine; every
// failure is a Result with a reason. Nothing ever prompts.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/result.h"
#include "spreadsheet/cell_address.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/value.h"

namespace tablinor::spreadsheet {

class FormatBackend;
class Workbook;

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Opens the workbook at `path`, choosing the format by content: a zip is an OpenDocument
  // spreadsheet (ods) when its `mimetype` entry (wherever it stands) or its manifest says so, else
  // OOXML (xlsx, xlsm); an OLE2 compound file is BIFF (xls); anything else is text by the
  // extension (".csv" comma-separated, ".txt" tab-separated). Fails with Busy while another
  // workbook is open.
  Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path);

 private:
  friend class Workbook;
  bool workbookOpen_ = false;
};

// True when writing `text` into a cell that holds `current` changes nothing: the cell already
// holds that text as text, or it is empty and the text is empty.
bool writeChangesNothing(const Value& current, std::string_view text);

class Worksheet {
 public:
  // The name as the workbook stores it.
  const std::string& name() const;

  // The value at `address` ("B3", "$B$3", a defined name of one cell of this sheet; a range of
  // several cells is a Block). Fails for an address it rejects, on a chart sheet, or when the
  // sheet's data cannot be read.
  Result<Value> value(std::string_view address);

  // The values of several addresses in one pass over the sheet, in the order given.
  std::vector<Result<Value>> values(std::span<const std::string> addresses);

  // Notes that the cell is to hold `text` as a string; later reads of the cell see it; the file
  // changes only at Workbook::save(). A text the cell already holds as text, or an empty text
  // for an empty cell, notes nothing (no rewrite for it). Fails, writing nothing, for a rejected
  // address, a block, or a cell the format cannot take the text into.
  Result<void> setText(std::string_view address, std::string_view text);

  // Every cell of the sheet that holds a value, as the file holds it (texts noted by setText
  // are not seen): the values value() gives. Fails on a chart sheet, or when the sheet's data
  // cannot be read.
  Result<void> visitCells(const CellVisitor& visit);
  // The same for a find of texts holding a literal: FormatBackend::visitCellsHolding.
  Result<void> visitCellsHolding(const TextPrefilter& filter, const CellVisitor& visit);

 private:
  friend class Workbook;
  Worksheet(Workbook& book, std::size_t index) : book_(&book), index_(index) {}
  const SheetEntry* entry() const;
  Workbook* book_;
  std::size_t index_;  // into the backend's sheets()
};

class Workbook {
 public:
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The file as it was when its bytes were read at open (fstat of that descriptor).
  const FileIdentity& openedIdentity() const { return openedIdentity_; }

  // Names of the worksheets (not chart sheets) in workbook order.
  std::vector<std::string> worksheets() const;

  // The worksheet named `name`; the comparison ignores the case of Latin letters, as the
  // spreadsheet application's did, and name() gives the name as stored. NotFound when none.
  Result<Worksheet> worksheet(std::string_view name);

  // The sheet the workbook opens on. It may be a chart sheet: then name() is its name and
  // every read from it fails.
  Result<Worksheet> activeSheet();

  // True when setText has noted edits not yet saved.
  bool hasPendingEdits() const { return !edits_.empty(); }

  // Writes every noted edit to the file in its own format, all or nothing. Without edits it
  // does nothing. While it runs the edits are no longer pending: a read from within it (the
  // read-back of a guarded save) gives what the format's reader reads.
  Result<void> save();

  // True when reads come from a fresh open of the bytes the save under way (or the last one)
  // wrote into the new file, before it replaces the original (FormatBackend::readsWrittenBytes).
  bool readsWrittenBytes() const { return backend_ && backend_->readsWrittenBytes(); }

  // Ends the use of the file; pending edits are dropped. Also done by the destructor.
  void close();

 private:
  friend class Application;
  friend class Worksheet;
  Workbook(Application& app, std::filesystem::path path, FileIdentity openedIdentity,
           std::unique_ptr<FormatBackend> backend);

  // Resolves an address or defined name against sheet `sheet`.
  Result<CellRange> resolve(std::size_t sheet, std::string_view address) const;

  Application* app_;
  std::filesystem::path path_;
  FileIdentity openedIdentity_;
  std::unique_ptr<FormatBackend> backend_;
  // Pending texts by (sheet, cell), in order of the cells for a deterministic save.
  std::map<std::pair<std::size_t, CellRef>, std::string> edits_;
};

}  // namespace tablinor::spreadsheet
