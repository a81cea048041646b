#include "extract/file_extraction.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/atomic_file.h"
#include "common/cp932.h"
#include "common/file_lock.h"
#include "extract/guarded_save.h"
#include "extract/write_batch.h"

namespace tablinor::extract {
namespace {

using spreadsheet::Value;
using spreadsheet::Worksheet;

// Fills the value columns of rows from the sheets of one open workbook and keeps the state of
// the file: whether a write-back line was met, and which write-backs the format refused.
class ValueColumns {
 public:
  ValueColumns(const ExtractionSettings& settings, std::string path) : settings_(settings), path_(std::move(path)) {
    for (const auto& spec : settings.specs) {
      addresses_.push_back(spec.address);
      if (spec.writeBack) hasWriteBack_ = true;
    }
  }

  // `sheetIndex`: the sheet's place in Workbook::worksheets().
  void fill(Worksheet& sheet, std::size_t sheetIndex, ResultRow& row) {
    row.values.assign(settings_.specs.size(), std::string());
    if (!hasWriteBack_) {
      // Nothing is written, so every cell can be read in one pass over the sheet.
      auto results = sheet.values(addresses_);
      for (size_t k = 0; k < results.size(); ++k) show(k, results[k], row);
      return;
    }
    // In order, one at a time: a write-back is seen by every later read of its cell.
    for (size_t k = 0; k < settings_.specs.size(); ++k) {
      const CellSpec& spec = settings_.specs[k];
      asked_.emplace_back(sheetIndex, spec.address);
      auto read = sheet.value(spec.address);
      show(k, read, row);
      if (!spec.writeBack) continue;
      writeBackMet_ = true;
      if (!read) continue;
      const auto text = spreadsheet::textOf(*read);
      if (!text) continue;  // a value without text is not written back
      std::string after = rewrittenText(spec, *text);
      if (spreadsheet::writeChangesNothing(*read, after)) continue;  // the file keeps its bytes
      auto written = sheet.setText(spec.address, after);
      if (!written) {
        if (refusals_.empty()) refusalKind_ = written.error().code;
        refusals_.push_back(sheet.name() + "!" + spec.address + ": " + written.error().reason);
      } else writes_.push_back(PendingWrite{path_, sheet.name(), spec.address, *text, std::move(after)});
    }
  }

  // After every sheet: saves when a write-back line was met and every write-back was accepted,
  // so that the file is either fully rewritten or left as it was. The failure, if any.
  // `lock` is null when the workbook could not be locked, for `lockFailure`.
  std::optional<Error> finishFile(spreadsheet::Workbook& book, std::unique_ptr<WorkbookLock>& lock,
                                  const Error& lockFailure) {
    if (!refusals_.empty()) {
      writes_.clear();
      std::string reason = "not written back, the file is unchanged: ";
      for (size_t i = 0; i < refusals_.size(); ++i) reason += (i ? "; " : "") + refusals_[i];
      return makeError(refusalKind_, reason);
    }
    if (!writeBackMet_ || !settings_.saveWriteBacks || !book.hasPendingEdits()) return std::nullopt;
    if (!lock) {
      writes_.clear();
      return makeError(lockFailure.code, "not written back, the file is unchanged: " + lockFailure.reason);
    }
    const auto expected = expectedReadBack(book, asked_);
    Result<void> saved;
    if (settings_.writeBatch) {
      auto staged = saveStaged(book, std::move(lock), expected, *settings_.writeBatch);
      if (staged) stagedWrite_ = std::move(*staged);
      else saved = staged.error();
    } else {
      saved = saveGuarded(book, *lock, expected, settings_.journal);
    }
    if (saved) return std::nullopt;
    writes_.clear();
    return saveFailure(saved.error());
  }

  std::vector<PendingWrite> takeWrites() { return std::move(writes_); }
  std::shared_ptr<StagedWrite> takeStagedWrite() { return std::move(stagedWrite_); }

 private:
  void show(size_t k, const Result<Value>& read, ResultRow& row) {
    if (!read) {
      // A rejected address, or no worksheet to read from (a chart sheet), leaves the column
      // empty; a sheet whose data cannot be read means the workbook could not be read.
      const ErrorCode code = read.error().code;
      if (code != ErrorCode::BadAddress && code != ErrorCode::Unsupported && row.error.empty()) {
        row.error = read.error().reason;
        row.errorKind = code;
      }
      return;
    }
    if (const auto text = spreadsheet::textOf(read.value())) row.values[k] = rewrittenText(settings_.specs[k], *text);
  }

  const ExtractionSettings& settings_;
  const std::string path_;
  std::vector<std::string> addresses_;
  std::vector<std::pair<std::size_t, std::string>> asked_;  // (sheet index, address) of every read
  std::vector<PendingWrite> writes_;
  std::shared_ptr<StagedWrite> stagedWrite_;
  bool hasWriteBack_ = false;
  bool writeBackMet_ = false;
  std::vector<std::string> refusals_;
  ErrorCode refusalKind_ = ErrorCode::Refused;  // of the first refusal
};

}  // namespace

Error saveFailure(const Error& failure) {
  if (failure.reason == kChangedByAnotherProgram) return failure;
  return makeError(failure.code, "the save failed, the file is unchanged: " + failure.reason);
}

ExtractionSettings extractionSettings(SheetMode mode, std::string sheetName, const std::vector<std::string>& cellList,
                                      bool saveWriteBacks) {
  ExtractionSettings settings;
  settings.sheetMode = mode;
  settings.sheetName = std::move(sheetName);
  settings.specs.reserve(cellList.size());
  for (const auto& line : cellList) settings.specs.push_back(parseCellSpec(line));
  settings.saveWriteBacks = saveWriteBacks;
  return settings;
}

FileExtraction extractFile(spreadsheet::Application* app, const std::string& path, FileKind kind,
                           const ExtractionSettings& settings, const std::function<bool()>& keepWaiting) {
  FileExtraction out;
  if (kind == FileKind::Skipped) return out;

  ResultRow file;
  // The name as text, decoded once; `path` keeps the bytes that open the file.
  file.fileName = cp932::fileNameText(fileNameOf(path));
  file.extension = extensionOf(file.fileName).value_or(std::string());
  file.path = path;
  if (kind == FileKind::Plain) {
    file.modified = modificationTimeText(path);
    out.rows.push_back(std::move(file));
    return out;
  }

  if (!app) {
    file.modified = modificationTimeText(path);
    file.error = "no spreadsheet application";
    file.errorKind = ErrorCode::Unsupported;
    out.rows.push_back(std::move(file));
    return out;
  }
  // Held from before the read to after the replace, so no other run interleaves on the file.
  std::unique_ptr<WorkbookLock> lock;
  Error lockFailure{ErrorCode::Busy, {}};
  const bool writes = settings.saveWriteBacks && std::any_of(settings.specs.begin(), settings.specs.end(),
                                                             [](const CellSpec& s) { return s.writeBack; });
  if (writes) {
    // A wait for a lock first runs this run's batch: the locks it holds are let go, so that
    // two runs (or one reaching a file by two paths) never wait for each other.
    WriteBatch* const batch = settings.writeBatch;
    bool stopped = false;
    auto waiting = [&] {
      if (batch) batch->commit();
      stopped = keepWaiting && !keepWaiting();
      return !stopped;
    };
    auto locked = WorkbookLock::acquire(path, waiting);
    if (locked) lock = std::move(*locked);
    else lockFailure = locked.error();
    // Stopped while it waited (a cancel, a signal): listed with values it never got, the file
    // would look written; the run ends before it instead.
    if (!locked && stopped) {
      out.abandoned = true;
      return out;
    }
  }
  auto opened = app->open(path);
  if (!opened) {
    file.modified = modificationTimeText(path);
    file.error = opened.error().reason;
    file.errorKind = opened.error().code;
    out.rows.push_back(std::move(file));
    return out;
  }
  spreadsheet::Workbook& book = **opened;
  // The time of the bytes read, before a write-back changes it; no second look at the path.
  file.modified = modificationTimeText(book.openedIdentity().mtimeNs);
  ValueColumns columns(settings, path);
  const std::vector<std::string> sheets = book.worksheets();
  auto indexOf = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(sheets.begin(), sheets.end(), name) - sheets.begin());
  };

  switch (settings.sheetMode) {
    case SheetMode::All:
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        ResultRow row = file;
        row.sheet = sheets[i];
        if (auto sheet = book.worksheet(sheets[i])) columns.fill(*sheet, i, row);
        out.rows.push_back(std::move(row));
      }
      break;
    case SheetMode::Active:
    case SheetMode::Named: {
      ResultRow row = std::move(file);  // the one row of the file
      auto sheet = settings.sheetMode == SheetMode::Active ? book.activeSheet() : book.worksheet(settings.sheetName);
      if (sheet) {
        row.sheet = sheet->name();
        columns.fill(*sheet, indexOf(sheet->name()), row);
      } else {
        row.error = sheet.error().reason;
        row.errorKind = sheet.error().code;
      }
      out.rows.push_back(std::move(row));
      break;
    }
  }

  if (const std::optional<Error> failure = columns.finishFile(book, lock, lockFailure)) {
    out.writeFailure = failure->reason;
    out.writeFailureKind = failure->code;
  }
  out.writes = columns.takeWrites();
  out.stagedWrite = columns.takeStagedWrite();
  book.close();
  return out;
}

}  // namespace tablinor::extract
