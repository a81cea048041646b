#include "extract/guarded_save.h"

#include <unistd.h>

#include "common/cancellation.h"
#include "extract/write_batch.h"
#include "history/journal.h"

namespace tablinor::extract {
namespace {

// Every expected cell as `book` reads it.
Result<void> compareCells(spreadsheet::Workbook& book, std::span<const ReadBack> expected) {
  const std::vector<std::string> sheets = book.worksheets();
  for (const ReadBack& cell : expected) {
    const std::string where = cell.sheet + "!" + cell.address;
    if (cell.sheetIndex >= sheets.size())
      return makeError(ErrorCode::Damaged, "the written file lacks the sheet " + cell.sheet);
    auto sheet = book.worksheet(sheets[cell.sheetIndex]);
    if (!sheet) return makeError(ErrorCode::Damaged, "the written file lacks the sheet " + cell.sheet);
    auto value = sheet->value(cell.address);
    if (!value) return makeError(ErrorCode::Damaged, "the written file cannot be read at " + where);
    if (spreadsheet::textOf(*value) != cell.text)
      return makeError(ErrorCode::Damaged, "the written file does not read back as written at " + where);
  }
  return {};
}

// Reads the written file and compares every cell: in `book` itself when it now reads a fresh
// open of the very bytes written into `written` (a small xlsx; docs/write-back-order.md), else
// by opening the file with a spreadsheet application of its own (the original is still open in
// the caller's).
Result<void> checkReadBack(spreadsheet::Workbook& book, const std::filesystem::path& written,
                           std::span<const ReadBack> expected) {
  if (book.readsWrittenBytes()) return compareCells(book, expected);
  spreadsheet::Application reader;
  auto opened = reader.open(written);
  if (!opened) return makeError(ErrorCode::Damaged, "the written file cannot be read back: " + opened.error().reason);
  return compareCells(**opened, expected);
}

}  // namespace

std::vector<ReadBack> expectedReadBack(spreadsheet::Workbook& book,
                                       std::span<const std::pair<std::size_t, std::string>> cells) {
  std::vector<ReadBack> expected;
  const std::vector<std::string> sheets = book.worksheets();
  for (const auto& [index, address] : cells) {
    if (index >= sheets.size()) continue;
    auto sheet = book.worksheet(sheets[index]);
    if (!sheet) continue;
    auto value = sheet->value(address);
    if (!value) continue;
    expected.push_back(ReadBack{index, sheets[index], address, spreadsheet::textOf(*value)});
  }
  return expected;
}

Result<void> saveGuarded(spreadsheet::Workbook& book, const WorkbookLock& lock, std::span<const ReadBack> expected,
                         history::RunJournal* journal) {
  std::optional<std::size_t> entry;
  ReplaceGuard guard;
  guard.expected = lock.identity();
  guard.ownLockFile = lock.lockFile();
  // The window's ｷｬﾝｾﾙ abandons the save until its replace begins.
  guard.stop = currentCancellationToken();
  guard.beforeReplace = [&](const std::filesystem::path& target, const std::filesystem::path& temp) -> Result<void> {
    if (auto read = checkReadBack(book, temp, expected); !read) return read;
    if (!journal) return {};
    // Before the original is copied: an abandoned file leaves nothing in the journal.
    if (stopRequested()) return stoppedError();
    auto recorded = journal->record(target, temp);
    if (!recorded) return recorded.error();
    entry = *recorded;
    return {};
  };
  Result<void> saved;
  {
    ScopedReplaceGuard scope(guard);
    saved = book.save();
  }
  if (!guard.replaced && entry) journal->forget(*entry);
  return saved;
}

Result<std::shared_ptr<StagedWrite>> saveStaged(spreadsheet::Workbook& book, std::unique_ptr<WorkbookLock> lock,
                                                std::span<const ReadBack> expected, WriteBatch& batch) {
  history::RunJournal* const journal = batch.journal();
  std::optional<history::StagedOriginal> original;
  ReplaceGuard guard;
  guard.expected = lock->identity();
  guard.ownLockFile = lock->lockFile();
  guard.stop = currentCancellationToken();
  guard.stageOnly = true;
  guard.beforeReplace = [&](const std::filesystem::path& target, const std::filesystem::path& temp) -> Result<void> {
    if (auto read = checkReadBack(book, temp, expected); !read) return read;
    if (!journal) return {};
    if (stopRequested()) return stoppedError();
    auto staged = journal->stage(target, temp);
    if (!staged) return staged.error();
    original = std::move(*staged);
    return {};
  };
  Result<void> saved;
  {
    ScopedReplaceGuard scope(guard);
    saved = book.save();
  }
  if (!saved || !guard.staged) {
    if (guard.staged) ::unlink(guard.staged->temp.c_str());
    if (original) journal->drop(*original);
    if (!saved) return saved.error();
    return makeError(ErrorCode::Unsupported, "the workbook was saved without a replace to stage");
  }
  auto write = std::make_unique<StagedWrite>();
  write->lock = std::move(lock);
  write->replace = std::move(*guard.staged);
  write->original = std::move(original);
  return batch.add(std::move(write));
}

}  // namespace tablinor::extract
