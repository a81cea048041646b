#include "extract/held_writes.h"

#include <algorithm>
#include <map>

#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "extract/guarded_save.h"
#include "history/journal.h"
#include "spreadsheet/workbook.h"

namespace tablinor::extract {
namespace {

// Writes one workbook's cells; the reason when nothing was written.
Result<void> applyToWorkbook(spreadsheet::Application& app, const std::string& path,
                             const std::vector<const PendingWrite*>& writes, history::RunJournal& journal) {
  auto lock = WorkbookLock::acquire(path);
  if (!lock) return lock.error();
  auto opened = app.open(path);
  if (!opened) return opened.error();
  spreadsheet::Workbook& book = **opened;
  const std::vector<std::string> sheets = book.worksheets();
  std::vector<std::pair<std::size_t, std::string>> written;
  for (const PendingWrite* write : writes) {
    const std::string where = write->sheet + "!" + write->cell;
    auto sheet = book.worksheet(write->sheet);
    if (!sheet) return makeError(ErrorCode::NotFound, "the sheet " + write->sheet + " is no longer there");
    // A later write to the same cell expects what the earlier one wrote: the pending edit.
    auto value = sheet->value(write->cell);
    if (!value) return makeError(value.error().code, where + ": " + value.error().reason);
    if (spreadsheet::textOf(*value) != write->before)
      return makeError(ErrorCode::Refused, where + " no longer holds the text it had when it was read");
    if (auto set = sheet->setText(write->cell, write->after); !set)
      return makeError(set.error().code, where + ": " + set.error().reason);
    const auto index =
        static_cast<std::size_t>(std::find(sheets.begin(), sheets.end(), sheet->name()) - sheets.begin());
    written.emplace_back(index, write->cell);
  }
  const auto expected = expectedReadBack(book, written);
  auto saved = saveGuarded(book, **lock, expected, &journal);
  book.close();
  return saved;
}

}  // namespace

ApplyReport applyPendingWrites(spreadsheet::Application& app, std::span<const PendingWrite> writes,
                               const std::filesystem::path& settingsFolder, const std::string& folder,
                               const std::string& job) {
  ApplyReport report;
  // By workbook, in the order the workbooks first appear, each workbook's writes in order.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const PendingWrite*>> byPath;
  for (const auto& write : writes) {
    auto& list = byPath[write.path];
    if (list.empty()) order.push_back(write.path);
    list.push_back(&write);
  }
  {
    history::RunJournal journal(settingsFolder, folder, job);
    for (const std::string& path : order) {
      if (auto applied = applyToWorkbook(app, path, byPath[path], journal)) report.written.push_back(path);
      else report.refused.emplace_back(path, applied.error());
    }
    report.runId = journal.id();
  }
  // The journal of a run that wrote nothing is gone with it.
  if (report.written.empty()) report.runId.clear();
  return report;
}

}  // namespace tablinor::extract
