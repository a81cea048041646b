// What a run needs from whoever drives it (the main window, the command-line tool): the
// settings it reads afresh when needed, the place its rows go, the status text, the event pump
// and the finish command. The scan itself (folder_search.h) knows no widgets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "extract/pending_write.h"

namespace tablinor::history {
class RunJournal;
}

namespace tablinor::extract {
class WriteBatch;
}

namespace tablinor::extract {

enum class SheetMode { Active, All, Named };

// Run state of the main window. init sets all three to 0; the finish command sets cancelFlag
// to 1 and runFlag to 0; the scan sets runFlag to 1 on every entry and counts listCount.
struct RunState {
  int listCount = 0;
  int cancelFlag = 0;
  int runFlag = 0;
};

// One row of the result list. `number` is the row's text; the other shown fields are its
// sub-items 1 to 4 and 4 + k.
struct ResultRow {
  std::string number;               // running number, right-aligned in six characters
  std::string fileName;             // sub-item 1
  std::string extension;            // sub-item 2
  std::string modified;             // sub-item 3, "yyyy/mm/dd hh:mm:ss"
  std::string sheet;                // sub-item 4
  std::vector<std::string> values;  // sub-items 5.., one per cell specification
  // Not shown in the list:
  std::string path;                     // the file's full path
  std::string error;                    // why the workbook could not be read; empty when it was
  ErrorCode errorKind = ErrorCode::Io;  // the kind of `error`, for a front end's own wording
};

class ScanHost {
 public:
  virtual ~ScanHost() = default;

  // Settings, read afresh each time they are needed.
  virtual bool includeSubfolders() = 0;
  virtual std::string targetText() = 0;
  virtual SheetMode sheetMode() = 0;
  virtual std::string sheetName() = 0;
  // The current job's cell specifications; element k-1 is CellList entry k.
  virtual const std::vector<std::string>& cellList() = 0;

  virtual RunState& runState() = 0;

  // Appends a finished row to the result list.
  virtual void addRow(ResultRow row) = 0;
  virtual void setStatusText(const std::string& text) = 0;
  // Lets the user interface handle its pending events (once per file).
  virtual void processPendingEvents() = 0;
  // The finish command: cancelFlag 1, runFlag 0, controls back to the user.
  virtual void finish() = 0;
  // A failure while listing a folder: a message with the critical icon and an OK button.
  virtual void showListingFailure(const std::string& message) = 0;
  // A write-back or save that failed (the workbook stays as it was): never silent.
  virtual void reportWriteFailure(const std::filesystem::path& file, const Error& failure) = 0;
  // A workbook, or a sheet of it, that could not be read; its rows carry the reason too.
  virtual void reportReadFailure(const std::filesystem::path&, const Error&) {}
  // A file the run itself writes (the list): never read as one of the listed files.
  virtual bool isRunOutput(const std::string&) { return false; }

  // Write-back control, read for each workbook; the defaults write back without a journal.
  // False: a preview, the workbook is never saved and writesNoted gets what would be written.
  virtual bool saveWriteBacks() { return true; }
  // Where the originals of replaced files are kept; null for none.
  virtual history::RunJournal* writeBackJournal() { return nullptr; }
  // Where saves wait to be replaced in batches (journalled in the batch's journal, which must be
  // writeBackJournal()); null: each file is replaced as soon as it is written. A host that
  // batches calls RunPipeline::finishWrites at the end of its run.
  virtual WriteBatch* writeBatch() { return nullptr; }
  // The cells one workbook got (or, in a preview, would get), in order, before the file's rows
  // are added; not called when none.
  virtual void writesNoted(const std::vector<PendingWrite>&) {}
};

}  // namespace tablinor::extract
