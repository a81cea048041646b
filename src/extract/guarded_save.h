// The save of a write-back as a run makes it: under the workbook's lock, the written file read
// back before it takes the original's place, the original kept in the undo journal, and the
// replace a compare-and-swap against the file that was locked and read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/file_lock.h"
#include "common/result.h"
#include "spreadsheet/workbook.h"

namespace tablinor::history {
class RunJournal;
}

namespace tablinor::extract {
class WriteBatch;
struct StagedWrite;
}  // namespace tablinor::extract

namespace tablinor::extract {

// A cell as the saved file must read it: sheet by its index in Workbook::worksheets() (a text
// file's one sheet is named after the file, so names differ between it and its temporary).
struct ReadBack {
  std::size_t sheetIndex = 0;
  std::string sheet;  // its name, for messages
  std::string address;
  std::optional<std::string> text;  // the text of the value; none for a value without text
};

// What `book` says now (its pending edits included) at each (sheet index, address) asked; an
// address the workbook cannot read is left out.
std::vector<ReadBack> expectedReadBack(spreadsheet::Workbook& book,
                                       std::span<const std::pair<std::size_t, std::string>> cells);

// Saves the pending edits of `book`, opened while `lock` was held. The written file must read
// as `expected`, `journal` (when given) must have kept the original, and the path must still
// name the locked file; otherwise the original stays and the reason is returned (Refused with
// kChangedByAnotherProgram for another program's save).
Result<void> saveGuarded(spreadsheet::Workbook& book, const WorkbookLock& lock, std::span<const ReadBack> expected,
                         history::RunJournal* journal);

// The same save taken up to the replace and handed to `batch` (with `lock`, held until the
// batch has run), which replaces the file together with others (write_batch.h): the written
// file read back, the original staged in the batch's journal. The staged write, or the reason
// nothing was staged (then the original stays, and the lock is released).
Result<std::shared_ptr<StagedWrite>> saveStaged(spreadsheet::Workbook& book, std::unique_ptr<WorkbookLock> lock,
                                                std::span<const ReadBack> expected, WriteBatch& batch);

}  // namespace tablinor::extract
