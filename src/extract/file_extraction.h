// The reading of one listed file: its rows with the file columns, the sheet names and the values
// of the job's cells, the write-back and the save. The read step of RunPipeline (run_pipeline.h),
// which numbers and delivers the rows; it can run on several threads, each with its own
// spreadsheet::Application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/cell_spec.h"
#include "extract/pending_write.h"
#include "extract/row_text.h"
#include "extract/scan_host.h"
#include "spreadsheet/workbook.h"

namespace tablinor::history {
class RunJournal;
}

namespace tablinor::extract {
class WriteBatch;
struct StagedWrite;
}  // namespace tablinor::extract

namespace tablinor::extract {

struct ExtractionSettings {
  SheetMode sheetMode = SheetMode::Active;
  std::string sheetName;        // the sheet read in the Named mode
  std::vector<CellSpec> specs;  // element k-1 belongs to value column k
  // False for a dry run: write-backs are noted (later reads of the cell see them) but the
  // workbook is never saved.
  bool saveWriteBacks = true;
  // When set, the original of every file replaced is kept there first; a file whose original
  // cannot be kept is not written back. Shared by the threads of a run.
  history::RunJournal* journal = nullptr;
  // When set, a save is staged there and the file replaced when the batch runs (its journal is
  // the one used then); the run delivers the file's rows after that. Shared by the threads.
  WriteBatch* writeBatch = nullptr;
};

// The reason a failed save gives in a file's rows (another program's save named as it is).
Error saveFailure(const Error& failure);

ExtractionSettings extractionSettings(SheetMode mode, std::string sheetName, const std::vector<std::string>& cellList,
                                      bool saveWriteBacks = true);

struct FileExtraction {
  std::vector<ResultRow> rows;  // in order; `number` left empty for the caller
  // Why a write-back or the save failed; empty when nothing failed. The file is then as it was.
  std::string writeFailure;
  ErrorCode writeFailureKind = ErrorCode::Io;  // the kind of writeFailure
  // The cells written back, in the order met: in a dry run what would be written, in a real run
  // what was written (empty when the file was left as it was).
  std::vector<PendingWrite> writes;
  // The wait for another run's lock was ended by `keepWaiting` (a cancel, a signal): the file was
  // neither read nor written and has no rows; it is not part of the list.
  bool abandoned = false;
  // The save waiting in the run's WriteBatch, when it batches: writeFailure and writes above are
  // as if it succeeded until the batch has run (see RunPipeline::deliver).
  std::shared_ptr<StagedWrite> stagedWrite;
};

// The rows of the file at `path` as `kind` says (a skipped file gives none). A plain file gives
// one row with its name, extension and time. A workbook is opened in `app` (null: no
// spreadsheet application, so it cannot be opened), gives its rows by sheet mode, is saved when
// a write-back line was met and every write-back was accepted, and is closed before returning.
// A workbook to be saved is locked from before it is read until it is replaced; the written file
// is read back and must hold the new texts and every other asked cell unchanged; the replace
// happens only while the path still names the file read (see guarded_save.h).
// A workbook that cannot be opened gives one row with the file columns only and the reason in
// its `error`; so does the Named mode when the sheet is missing. `keepWaiting` is asked while
// another run holds a workbook to be written; false ends the wait and the run before that file
// (it gives no rows and is not written back); empty waits the full time.
FileExtraction extractFile(spreadsheet::Application* app, const std::string& path, FileKind kind,
                           const ExtractionSettings& settings, const std::function<bool()>& keepWaiting = {});

}  // namespace tablinor::extract
