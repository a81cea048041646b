/*
 * Takes files from planning through reading to numbered rows at the host, keeping their order
 * while saves wait in a write batch. plan() attaches shared settings to a workbook's task, read()
 * works from that task alone, and deliver() passes the result on at once or queues it behind a
 * staged write. finishWrites() has to follow the last deliver(), or results still queued never
 * reach the host.
 */
#include "extract/run_pipeline.h"

#include <algorithm>
#include <utility>

#include "extract/write_batch.h"

namespace tablinor::extract {

RunPipeline::RunPipeline(ScanHost& host, HeldWrites held) : host_(host), held_(held) {}

std::optional<FileTask> RunPipeline::plan(const std::string& path) {
  const FileKind kind = fileKind(extensionOf(path), host_.targetText());
  if (kind == FileKind::Skipped) {
    ++skippedByTargets_;
    return std::nullopt;
  }
  // Checked after the targets, so a file the run writes itself is not counted in
  // skippedByTargets_.
  if (host_.isRunOutput(path)) return std::nullopt;
  FileTask task{path, kind, nullptr, {}};
  if (kind != FileKind::Workbook) return task;

  // Parsed once for the files of a run, again only when the host's settings change.
  const SheetMode mode = host_.sheetMode();
  std::string sheetName = host_.sheetName();
  const std::vector<std::string>& cells = host_.cellList();
  const bool save = host_.saveWriteBacks();
  history::RunJournal* const journal = host_.writeBackJournal();
  WriteBatch* const batch = save ? host_.writeBatch() : nullptr;
  const ExtractionSettings* current = settings_.empty() ? nullptr : settings_.back().get();
  // Only the latest settings are compared, so switching from A to B and back to A stores three. A
  // change appends and never overwrites, and the unique_ptr keeps each address stable while the
  // vector grows.
  if (!current || current->sheetMode != mode || current->sheetName != sheetName || settingsCells_ != cells ||
      current->saveWriteBacks != save || current->journal != journal || current->writeBatch != batch) {
    auto settings = std::make_unique<ExtractionSettings>(extractionSettings(mode, std::move(sheetName), cells, save));
    settings->journal = journal;
    settings->writeBatch = batch;
    current = settings.get();
    settings_.push_back(std::move(settings));
    settingsCells_ = cells;
  }
  task.settings = current;
  return task;
}

FileExtraction RunPipeline::read(spreadsheet::Application* app, const FileTask& task) {
  static const ExtractionSettings kPlainFile;
  return extractFile(app, task.path, task.kind, task.settings ? *task.settings : kPlainFile, task.keepWaiting);
}

void RunPipeline::deliver(FileExtraction extraction) {
  // Once one file is held back, later files queue too, even with nothing staged; otherwise their
  // rows would be numbered ahead of it.
  if (heldBack_.empty() && !extraction.stagedWrite) {
    deliverNow(std::move(extraction));
    return;
  }
  heldBack_.push_back(std::move(extraction));
  // Also when many files with nothing to write wait behind a few that do: their rows go out.
  if (WriteBatch* batch = host_.writeBatch();
      batch && (batch->waiting() >= kBatchFiles || heldBack_.size() >= kHeldBackFiles))
    batch->commit();
  deliverHeldBack();
}

void RunPipeline::finishWrites() {
  if (WriteBatch* batch = host_.writeBatch()) batch->commit();
  deliverHeldBack();
}

void RunPipeline::deliverHeldBack() {
  while (!heldBack_.empty()) {
    FileExtraction& front = heldBack_.front();
    // The acquire load precedes the reading of `outcome` in deliverNow, so whatever was stored
    // before a release of `committed` is visible there.
    if (front.stagedWrite && !front.stagedWrite->committed.load(std::memory_order_acquire)) return;
    // Moved out and popped first, so the queue no longer holds the entry while the host's
    // callbacks run.
    FileExtraction extraction = std::move(front);
    heldBack_.pop_front();
    deliverNow(std::move(extraction));
  }
}

void RunPipeline::deliverNow(FileExtraction extraction) {
  if (extraction.abandoned) return;
  if (extraction.stagedWrite) {
    // Copied, because the reset on the next line may destroy the StagedWrite that holds it.
    const Result<void> outcome = extraction.stagedWrite->outcome;
    extraction.stagedWrite.reset();
    if (!outcome) {
      // Cleared so that the host is not told of, and no preview keeps, writes that did not reach
      // the file.
      extraction.writes.clear();
      const Error failure = saveFailure(outcome.error());
      extraction.writeFailure = failure.reason;
      extraction.writeFailureKind = failure.code;
    }
  }
  if (!extraction.writes.empty()) {
    host_.writesNoted(extraction.writes);
    if (held_ == HeldWrites::Kept && !host_.saveWriteBacks())
      heldWrites_.insert(heldWrites_.end(), extraction.writes.begin(), extraction.writes.end());
  }
  // A workbook without worksheets gives no rows, but still a status. The path is kept only for
  // a failure to report: the rows take theirs along.
  const bool reports =
      !extraction.rows.empty() &&
      (!extraction.writeFailure.empty() || std::any_of(extraction.rows.begin(), extraction.rows.end(),
                                                       [](const ResultRow& row) { return !row.error.empty(); }));
  // Has to be taken before the loop, which moves the rows away.
  const std::string path = reports ? extraction.rows.front().path : std::string();
  RunState& state = host_.runState();
  Error readFailure{ErrorCode::Io, {}};
  for (ResultRow& row : extraction.rows) {
    ++state.listCount;
    row.number = runningNumberText(state.listCount);
    // Takes the first row's own read error before the write failure is filled in below; in the
    // other order a failed save would also be reported as a failed read.
    if (readFailure.reason.empty()) readFailure = Error{row.errorKind, row.error};
    // The values of a workbook whose save failed were never written: its rows say why.
    if (row.error.empty()) {
      row.error = extraction.writeFailure;
      row.errorKind = extraction.writeFailureKind;
    }
    host_.addRow(std::move(row));
  }
  // Both reports can go out for one file, the read failure first.
  if (!readFailure.reason.empty()) host_.reportReadFailure(path, readFailure);
  if (!extraction.writeFailure.empty() && !extraction.rows.empty())
    host_.reportWriteFailure(path, Error{extraction.writeFailureKind, extraction.writeFailure});
  host_.setStatusText(std::string(kListCountStatus) + std::to_string(state.listCount));
}

void RunPipeline::discard(const FileExtraction& extraction) {
  // Without rows there is no path to name, so nothing is reported, as in deliverNow.
  if (!extraction.writeFailure.empty() && !extraction.rows.empty())
    host_.reportWriteFailure(extraction.rows.front().path, Error{extraction.writeFailureKind, extraction.writeFailure});
}

}  // namespace tablinor::extract
