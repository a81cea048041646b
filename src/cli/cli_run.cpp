#include "cli/cli_run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/ordered_batches.h"
#include "cli/run_walk.h"
#include "common/console.h"
#include "common/settings_folder.h"
#include "common/usable_cores.h"
#include "extract/cell_spec.h"
#include "extract/folder_search.h"
#include "extract/row_text.h"
#include "extract/run_pipeline.h"
#include "extract/write_batch.h"
#include "history/journal.h"
#include "spreadsheet/cell_address.h"

namespace tablinor::cli {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Standard error, shared by the threads of a run: messages, and a progress line that is
// rewritten in place and cleared before any message, or in the plain style only the summary.
class Console {
 public:
  explicit Console(ProgressStyle style) : style_(style) {}

  void message(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    std::fprintf(stderr, "tablinor-cli: %s\n", text.c_str());
  }

  void progress(const std::string& text) {
    if (style_ != ProgressStyle::InPlace) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  void clearProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
  }

  bool showsProgress() const { return style_ != ProgressStyle::None; }

 private:
  void clearLocked() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

  const ProgressStyle style_;
  std::mutex mutex_;
  bool shown_ = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Why `address` can name no cell, or empty when it may: a cell or range, or a defined name.
std::string impossibleAddress(std::string_view address) {
  if (address.empty()) return "it has no address";
  if (spreadsheet::parseAddress(address)) return {};
  // Letters then digits ($ allowed) is meant as a cell: then its column or row is out of range.
  std::size_t i = 0;
  if (i < address.size() && address[i] == '$') ++i;
  const std::size_t letters = i;
  while (i < address.size() && isLetter(address[i])) ++i;
  const bool hasLetters = i > letters;
  if (i < address.size() && address[i] == '$') ++i;
  const std::size_t digits = i;
  while (i < address.size() && isDigit(address[i])) ++i;
  if (hasLetters && i > digits && i == address.size()) {
    const std::string_view row = address.substr(digits);
    if (row.find_first_not_of('0') == std::string_view::npos) return "rows are counted from 1";
    const std::size_t columnLetters =
        address.substr(letters).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    if (!spreadsheet::parseAddress(std::string(address.substr(letters, columnLetters)) + "1"))
      return "columns end at XFD";
    return "rows end at 1048576";
  }
  // R1C1 notation: R, digits, C, digits.
  i = 0;
  if (address[i] == 'R' || address[i] == 'r') {
    ++i;
    const std::size_t rowDigits = i;
    while (i < address.size() && isDigit(address[i])) ++i;
    if (i > rowDigits && i < address.size() && (address[i] == 'C' || address[i] == 'c')) {
      ++i;
      while (i < address.size() && isDigit(address[i])) ++i;
      if (i == address.size()) return "R1C1 notation is not read; A1 notation is (B3, $B$3, A1:C4)";
    }
  }
  // A name holds no colon or blank; a range that does not parse names nothing.
  if (address.find_first_of(": ") != std::string_view::npos) return "it is neither a cell, a range nor a name";
  return {};
}

class Run : public extract::ScanHost {
 public:
  Run(const Options& options, const std::vector<std::string>& cells, ListOutput& output)
      : options_(options),
        cells_(cells),
        output_(output),
        console_(progressStyle(options.progress, !options.outputFile && isTerminal(stdout))),
        journal_(settingsFolder(currentExecutable()), fs::absolute(options.folder).string(), jobText(cells)),
        writeBatch_(&journal_, threadCount(options) > 1 ? extract::WriteBatch::Writeback::WhenStaged
                                                        : extract::WriteBatch::Writeback::WhenBatchRuns),
        pipeline_(*this),
        start_(Clock::now()) {
    for (const auto& line : cells)
      if (extract::parseCellSpec(line).writeBack) writesBack_ = true;
  }

  int execute() {
    for (const std::string& warning : cellLineWarnings(cells_)) console_.message(warning);
    const unsigned threads = threadCount(options_);
    if (threads <= 1) runInline();
    else runParallel(threads);
    // Also after a signal: what was read and written by then is replaced, as it would have been
    // file by file.
    pipeline_.finishWrites();
    // A signal during the last file (its lock wait ended by it, say) is still an interrupted run.
    if (interruptRequested()) interrupted_ = true;

    bool refused = false;
    if (auto finished = output_.finish(); !finished) {
      reportOutputFailure(finished.error().reason);
      refused = finished.error().code == ErrorCode::Refused;
    } else if (const std::string notice = output_.notice(); !notice.empty()) {
      console_.message(notice);
    }
    console_.clearProgress();
    if (console_.showsProgress()) console_.message(summary());
    reportWrites();
    const std::uint64_t filtered = pipeline_.skippedByTargets();
    if (state_.listCount == 0 && filtered > 0)
      console_.message(std::to_string(filtered) + (filtered == 1 ? " file was" : " files were") +
                       " skipped by the extension filter -e \"" + options_.targetText +
                       "\" and nothing was listed (-e \"\" lists every file)");
    if (interrupted_) {
      console_.message(std::string(extract::kCancelledStatus));
      return kExitInterrupted;
    }
    if (refused) return kExitUsage;
    if (output_.readerGone()) return kExitReaderGone;
    return failed_ || outputFailed_ ? kExitSomeFailed : kExitOk;
  }

  // ScanHost: the settings are those of the command line and do not change during the run.
  bool includeSubfolders() override { return options_.includeSubfolders; }
  std::string targetText() override { return options_.targetText; }
  extract::SheetMode sheetMode() override { return options_.sheetMode; }
  std::string sheetName() override { return options_.sheetName; }
  const std::vector<std::string>& cellList() override { return cells_; }
  extract::RunState& runState() override { return state_; }
  // A dry run writes nothing; a real one keeps the originals of what it replaces.
  bool saveWriteBacks() override { return !options_.dryRun; }
  history::RunJournal* writeBackJournal() override { return options_.dryRun ? nullptr : &journal_; }
  extract::WriteBatch* writeBatch() override { return options_.dryRun ? nullptr : &writeBatch_; }

  // The list this run writes is never read as a file.
  bool isRunOutput(const std::string& path) override { return isOutputFile(path, options_.outputFile); }

  // Each row goes out with the cells its sheet got, which writesNoted gave just before.
  void writesNoted(const std::vector<extract::PendingWrite>& writes) override {
    cellsWritten_ += writes.size();
    ++workbooksWritten_;
    fileWrites_ = writes;
  }

  void addRow(extract::ResultRow row) override {
    if (outputFailed_) return;
    std::vector<extract::PendingWrite> writes;
    if (writesBack_)
      for (const auto& write : fileWrites_)
        if (write.sheet == row.sheet && write.path == row.path) writes.push_back(write);
    if (auto written = output_.row(row, state_.listCount, writesBack_ ? &writes : nullptr); !written)
      reportOutputFailure(written.error().reason);
  }

  // The progress line takes the place of the status bar.
  void setStatusText(const std::string&) override {}

  // Where the windows let a cancel run: Ctrl-C, or an output that can take no more rows.
  void processPendingEvents() override {
    if (interruptRequested()) interrupted_ = true;
    if (interrupted_ || outputFailed_) {
      finish();
      stopBatches();
    }
    if (!batches_) showProgress();
  }

  void finish() override {
    state_.cancelFlag = 1;
    state_.runFlag = 0;
  }

  void showListingFailure(const std::string& message) override {
    failed_ = true;
    console_.message(message + " " + escapedName(listingDetail_));
  }

  void reportWriteFailure(const std::filesystem::path& file, const Error& failure) override {
    failed_ = true;
    console_.message(escapedName(file.string()) + ": " + escapedName(failure.reason));
  }

  void reportReadFailure(const std::filesystem::path& file, const Error& failure) override {
    failed_ = true;
    console_.message(escapedName(file.string()) + ": " + escapedName(failure.reason));
  }

 private:
  using Batches = OrderedBatches<extract::FileTask, extract::FileExtraction>;

  static unsigned threadCount(const Options& options) { return options.threads ? options.threads : usableCores(); }

  static std::string jobText(const std::vector<std::string>& cells) {
    std::string text;
    for (const auto& line : cells) text += line + "\n";
    return text;
  }

  // How many cells went (or, in a dry run, would go) into how many workbooks, and how to take
  // them back.
  void reportWrites() {
    if (!writesBack_) return;
    const std::string counts =
        std::to_string(cellsWritten_) + " cells in " + std::to_string(workbooksWritten_) + " workbooks";
    if (options_.dryRun) {
      console_.message(counts + " would be written");
      return;
    }
    if (cellsWritten_ == 0) return;
    const std::string id = journal_.id();
    console_.message(counts + " written" +
                     (id.empty() ? std::string() : "; tablinor-cli --undo " + id + " takes them back"));
  }

  // Counts the file for the progress line and plans it; none when the run skips it.
  std::optional<extract::FileTask> planned(const std::string& path) {
    // A plain store, and the folder only when it changes: this runs for every file of the walk.
    filesSeen_.store(filesSeen_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const std::size_t folderLength = path.rfind('/') + 1;
    if (walkedFolder_.compare(0, std::string::npos, path, 0, folderLength) != 0) {
      walkedFolder_.assign(path, 0, folderLength);
      std::lock_guard<std::mutex> lock(folderMutex_);
      currentFolder_ = walkedFolder_;
    }
    std::optional<extract::FileTask> task = pipeline_.plan(path);
    // A wait for another run's lock ends with a signal.
    if (task) task->keepWaiting = [] { return !interruptRequested(); };
    return task;
  }

  void runInline() {
    spreadsheet::Application app;
    extract::walkFolder(
        *this, options_.folder,
        [&](const std::string& path) {
          if (std::optional<extract::FileTask> task = planned(path)) deliver(extract::RunPipeline::read(&app, *task));
        },
        stoppableWalk(listingDetail_));
  }

  void runParallel(unsigned threads) {
    // The window bounds the files in flight, and so the rows held back behind a slow file; it
    // is wide enough that a worker or the writer losing its core for a while (a busy machine)
    // does not stop the others. The batches keep the hand-off off the locks for small files.
    Batches batches(256ull * threads, 16, threads);
    batches_ = &batches;
    // A list that writes nothing back is delivered by the worker that completes the next rows in
    // order: no thread of its own competes with the readers for the cores. The list's file was
    // opened before the workers copied the descriptor table. A write-back's batches (flushes and
    // replaces) run on this thread instead, beside the reading, in the one table.
    const bool workersDeliver = !writesBack_;

    auto work = [&] {
      // A write-back's lock is let go by the thread that runs its batch: that needs one table.
      if (!writesBack_) useOwnDescriptorTable();
      spreadsheet::Application app;  // holds one open workbook at a time: one per thread
      std::vector<Batches::Item> batch;
      std::vector<Batches::Numbered> outputs;
      while (batches.take(batch)) {
        for (auto& item : batch) {
          if (batches.stopped()) break;
          outputs.emplace_back(item.sequence, extract::RunPipeline::read(&app, item.task));
        }
        batches.put(outputs);
        if (workersDeliver)
          batches.deliverReady([this](extract::FileExtraction&& extraction) { deliver(std::move(extraction)); });
      }
      batches.leave();
    };
    // Workers start as files come, one per file up to the thread count: a run over a few files
    // does not pay for threads it never uses.
    std::vector<std::thread> workers;
    workers.reserve(threads);
    std::thread walker([&] {
      extract::walkFolder(
          *this, options_.folder,
          [&](const std::string& path) {
            std::optional<extract::FileTask> task = planned(path);
            if (!task) {
              batches.offer();
              return;
            }
            if (workers.size() < threads) workers.emplace_back(work);
            batches.push(std::move(*task));
          },
          stoppableWalk(listingDetail_));
      batches.close();
      for (std::size_t unused = workers.size(); unused < threads; ++unused) batches.leave();
    });

    if (workersDeliver)
      while (!batches.waitForWorkers(std::chrono::milliseconds(100))) {
        if ((interruptRequested() || outputFailed_) && !batches.stopped()) batches.stop();
        showProgress();
      }
    // This thread numbers and writes the rows, in sequence: all of them, or when the workers
    // delivered, after a stop those that ran past a task never run.
    std::vector<extract::FileExtraction> ready;
    for (bool more = true; more;) {
      more = batches.next(ready, std::chrono::milliseconds(100));
      if ((interruptRequested() || outputFailed_) && !batches.stopped()) batches.stop();
      for (auto& extraction : ready) deliver(std::move(extraction));
      ready.clear();
      showProgress();
    }
    walker.join();  // before the workers: it starts them
    for (auto& worker : workers) worker.join();
    if (interruptRequested()) interrupted_ = true;
    batches_ = nullptr;
  }

  void stopBatches() {
    if (batches_) batches_->stop();
  }

  void deliver(extract::FileExtraction extraction) {
    fileWrites_.clear();
    pipeline_.deliver(std::move(extraction));
    rowsListed_.store(state_.listCount, std::memory_order_relaxed);
  }

  // A reader that went away (a pipe into head) wants no more rows and no word about it.
  void reportOutputFailure(const std::string& reason) {
    if (!outputFailed_ && !output_.readerGone()) console_.message(reason);
    outputFailed_ = true;
  }

  double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  std::string counts() const {
    const double seconds = elapsedSeconds();
    const auto files = filesSeen_.load();
    char text[160];
    std::snprintf(text, sizeof text, "%llu files, %lld rows, %.0f files/s", static_cast<unsigned long long>(files),
                  static_cast<long long>(rowsListed_.load(std::memory_order_relaxed)),
                  seconds > 0 ? files / seconds : 0.0);
    return text;
  }

  std::string summary() const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.2f s", elapsedSeconds());
    return counts() + seconds;
  }

  // At most ten times a second.
  void showProgress() {
    if (!console_.showsProgress()) return;
    const auto now = Clock::now();
    if (now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(folderMutex_);
      folder = currentFolder_;
    }
    console_.progress(counts() + "  " + folder);
  }

  const Options& options_;
  const std::vector<std::string>& cells_;
  ListOutput& output_;
  Console console_;
  history::RunJournal journal_;
  extract::WriteBatch writeBatch_;  // after the journal it keeps originals in, before the pipeline
  extract::RunPipeline pipeline_;
  std::vector<extract::PendingWrite> fileWrites_;  // of the file being delivered
  bool writesBack_ = false;
  std::size_t cellsWritten_ = 0;
  std::size_t workbooksWritten_ = 0;
  const Clock::time_point start_;
  Clock::time_point lastProgress_{};

  extract::RunState state_;
  // The walk's own, on a cache line of their own: the other threads only read them, now and then.
  alignas(64) std::atomic<std::uint64_t> filesSeen_{0};
  std::string walkedFolder_;
  alignas(64) std::atomic<int> rowsListed_{0};  // state_.listCount, for the progress line
  std::mutex folderMutex_;
  std::string currentFolder_;
  std::string listingDetail_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> outputFailed_{false};
  std::atomic<bool> interrupted_{false};
  Batches* batches_ = nullptr;
};

}  // namespace

std::vector<std::string> cellLineWarnings(const std::vector<std::string>& cells) {
  std::vector<std::string> warnings;
  std::set<std::string> seen;
  for (const std::string& line : cells) {
    if (!seen.insert(line).second) continue;
    const std::vector<std::string> fields = extract::splitAtCommas(line);
    const std::string named = "warning: the cell line \"" + line + "\" ";
    if (fields.size() == 4 && fields[3] != extract::kWriteBackKeyword)
      warnings.push_back(named + "writes nothing back: its fourth field \"" + fields[3] + "\" is not " +
                         std::string(extract::kWriteBackKeyword));
    else if (fields.size() > 4)
      warnings.push_back(named + "writes nothing back: it has " + std::to_string(fields.size()) +
                         " fields, and only ADDRESS,FIND,REPLACEMENT," + std::string(extract::kWriteBackKeyword) +
                         " does");
    if (const std::string problem = impossibleAddress(fields[0]); !problem.empty())
      warnings.push_back(named + "reads no cell: " + problem + "; its column stays empty");
  }
  return warnings;
}

int runExtraction(const Options& options, const std::vector<std::string>& cells, ListOutput& output) {
  return Run(options, cells, output).execute();
}

}  // namespace tablinor::cli
