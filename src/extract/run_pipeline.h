// The one way a listed file goes through a run, for every front end: the window (reading on its
// worker thread), the command-line tool (on a pool of threads, its rows written in walk order)
// and FolderSearch/FileDataGet. A file takes three steps:
//
//   plan     on the thread that walks: its kind from the targets and the settings it is read with;
//   read     on any thread, with that thread's spreadsheet::Application: rows, write-back, save;
//   deliver  on the thread that owns the list, in walk order: rows numbered and handed over,
//            the writes noted, a failed read or write-back reported, the status text.
//
// What differs between front ends is the ScanHost (where rows go, how events and cancels are
// handled, whether writes are saved or held for a preview) and which thread runs each step.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/file_extraction.h"
#include "extract/scan_host.h"
#include "spreadsheet/workbook.h"

namespace tablinor::extract {

inline constexpr std::string_view kListCountStatus = "リスト数：";

// A file on its way through the run, as plan() decided it.
struct FileTask {
  std::string path;
  FileKind kind = FileKind::Plain;
  // How a workbook is read and written back; shared by the files planned under the same
  // settings, owned by the RunPipeline that planned the task and valid while it lives (a plain
  // pointer: a count of its users would be one cache line that every thread writes, per file).
  // Null for a plain file.
  const ExtractionSettings* settings = nullptr;
  // Asked while another run holds a workbook to be written; false ends the wait (that file is
  // then not written back). Set by the front end (its cancel); empty waits the full time.
  std::function<bool()> keepWaiting;
};

class RunPipeline {
 public:
  // What deliver does with the writes of a run that does not save them (saveWriteBacks false):
  // keep them for a preview to write later (takeHeldWrites), or only note them to the host.
  enum class HeldWrites { Noted, Kept };

  // `host` outlives the pipeline.
  explicit RunPipeline(ScanHost& host, HeldWrites held = HeldWrites::Noted);

  // What the file at `path` is under the host's settings now, or none when the run skips it (a
  // target that does not match, or a file the run itself writes). Not thread-safe: one walking
  // thread.
  std::optional<FileTask> plan(const std::string& path);

  // The file's rows, its write-back and save. Thread-safe: each thread with its own `app`
  // (null: no spreadsheet application, a workbook cannot be opened).
  static FileExtraction read(spreadsheet::Application* app, const FileTask& task);

  // Hands the file's outcome to the host, in the order the files were planned (an abandoned file
  // gives nothing): writesNoted
  // (when anything was written or, in a preview, would be), each row numbered from
  // runState().listCount (a row of a workbook whose save failed carries that reason in its
  // `error` when it has none of its own), reportReadFailure for the first row's read error,
  // reportWriteFailure, and the status "リスト数：N".
  // A file whose save waits in the host's WriteBatch is held back, with every file after it,
  // until the batch runs (when kBatchFiles saves wait, kHeldBackFiles files are held back, or at
  // finishWrites); a save that then fails gives its rows the reason as any failed save does.
  void deliver(FileExtraction extraction);

  // Runs the host's write batch over what still waits and delivers the files held back.
  void finishWrites();

  // How many saves wait before a batch runs: enough to share the flushes, few enough to hold
  // few locks and rows back.
  static constexpr std::size_t kBatchFiles = 64;
  // How many files, written or not, are held back at most before the batch runs.
  static constexpr std::size_t kHeldBackFiles = 4 * kBatchFiles;

  // The outcome of a file read for a list that is gone (a new run replaced it): nothing is
  // shown, but a failed write-back is still reported.
  void discard(const FileExtraction& extraction);

  // How many files plan() found that the targets skip. Read once the walk has ended.
  std::uint64_t skippedByTargets() const { return skippedByTargets_; }

  // The writes the run held back so far, in walk order (HeldWrites::Kept); empties the list.
  std::vector<PendingWrite> takeHeldWrites() { return std::move(heldWrites_); }

 private:
  void deliverNow(FileExtraction extraction);
  void deliverHeldBack();

  ScanHost& host_;
  const HeldWrites held_;
  std::vector<PendingWrite> heldWrites_;
  std::uint64_t skippedByTargets_ = 0;
  std::deque<FileExtraction> heldBack_;  // delivered, waiting for their write batch
  // Every settings planned with, the last one current while the host's settings stay the same;
  // kept for the tasks that point to them.
  std::vector<std::unique_ptr<const ExtractionSettings>> settings_;
  std::vector<std::string> settingsCells_;
};

}  // namespace tablinor::extract
