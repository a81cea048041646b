#include "cli/find_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/cli_run.h"
#include "cli/list_output.h"
#include "cli/ordered_batches.h"
#include "cli/run_walk.h"
#include "common/console.h"
#include "common/settings_folder.h"
#include "common/usable_cores.h"
#include "extract/cell_search.h"
#include "extract/folder_search.h"
#include "extract/held_writes.h"
#include "listout/hit_list.h"
#include "listout/list_workbook.h"

namespace tablinor::cli {
namespace {

namespace fs = std::filesystem;

extract::SearchSettings searchSettings(const Options& options) {
  extract::SearchSettings settings;
  settings.match.pattern = *options.findText;
  settings.match.mode = options.regularExpression ? extract::MatchMode::RegularExpression
                        : options.wholeCell       ? extract::MatchMode::WholeText
                                                  : extract::MatchMode::Substring;
  settings.match.foldCaseAndWidth = options.foldCaseAndWidth;
  settings.formulas = options.formulas;
  settings.sheetMode = options.sheetMode;
  settings.sheetName = options.sheetName;
  settings.replacement = options.replacement;
  return settings;
}

// What the undo journal records as the job of a replace run.
std::string jobText(const Options& options) {
  std::string text = "--find " + *options.findText + "\n--replace " + *options.replacement + "\n";
  if (options.regularExpression) text += "--regex\n";
  if (options.wholeCell) text += "--whole-cell\n";
  if (options.foldCaseAndWidth) text += "--fold-case-width\n";
  return text;
}

class FindRun : public extract::ScanHost {
 public:
  FindRun(const Options& options, extract::CellSearch search, std::FILE* out, std::string outName)
      : options_(options), search_(std::move(search)), out_(out), outName_(std::move(outName)) {}

  int execute() {
    std::vector<std::string> header{"path", "sheet", "cell", "text"};
    if (options_.replacement) header.insert(header.end(), {"after", "note"});
    if (options_.format == OutputFormat::Xlsx) {
      auto book = listout::TextWorkbook::create(header);
      if (!book) {
        message("cannot write the hits to " + outName_ + ": " + book.error().reason);
        return kFindTrouble;
      }
      workbook_ = std::move(*book);
    } else if (options_.format != OutputFormat::Jsonl) {
      write(listout::hitCsvLine(header));
    }
    const unsigned threads = options_.threads ? options_.threads : usableCores();
    if (threads <= 1) runInline();
    else runParallel(threads);
    if (interruptRequested()) interrupted_ = true;
    if (workbook_ && !outputFailed_) {
      auto bytes = workbook_->finish();
      if (bytes) write(*bytes);
      else if (!outputFailed_) {
        message("cannot write the hits to " + outName_ + ": " + bytes.error().reason);
        outputFailed_ = true;
      }
    }
    if (!outputFailed_ && std::fflush(out_) != 0) outputFailure();

    if (interrupted_) {
      if (!writes_.empty() && !options_.dryRun) message("interrupted before writing: no workbook was changed");
      message(std::string(extract::kCancelledStatus));
      return kExitInterrupted;
    }
    if (options_.replacement) replace();
    if (trouble_ || outputFailed_) return kFindTrouble;
    return hits_ > 0 ? kFindHit : kFindNoHit;
  }

  // ScanHost: the settings of the command line, the same for the whole run.
  bool includeSubfolders() override { return options_.includeSubfolders; }
  std::string targetText() override { return options_.targetText; }
  extract::SheetMode sheetMode() override { return options_.sheetMode; }
  std::string sheetName() override { return options_.sheetName; }
  const std::vector<std::string>& cellList() override { return noCells_; }
  extract::RunState& runState() override { return state_; }
  void addRow(extract::ResultRow) override {}
  void setStatusText(const std::string&) override {}

  void processPendingEvents() override {
    if (interruptRequested()) interrupted_ = true;
    if (interrupted_ || outputFailed_) {
      finish();
      if (batches_) batches_->stop();
    }
  }

  void finish() override {
    state_.cancelFlag = 1;
    state_.runFlag = 0;
  }

  void showListingFailure(const std::string& message) override {
    trouble_ = true;
    this->message(message + " " + listingDetail_);
  }

  void reportWriteFailure(const fs::path& file, const Error& failure) override {
    trouble_ = true;
    message(escapedName(file.string()) + ": " + failure.reason);
  }

  bool isRunOutput(const std::string& path) override { return isOutputFile(path, options_.outputFile); }

 private:
  using Batches = OrderedBatches<std::string, extract::FileFindings>;

  bool searched(const std::string& path) {
    return extract::CellSearch::searches(path, options_.targetText) && !isRunOutput(path);
  }

  void runInline() {
    spreadsheet::Application app;
    extract::walkFolder(
        *this, options_.folder,
        [&](const std::string& path) {
          if (searched(path)) deliver(search_.read(app, path));
        },
        stoppableWalk(listingDetail_));
  }

  void runParallel(unsigned threads) {
    Batches batches(256ull * threads, 16, threads);
    batches_ = &batches;
    std::thread walker([&] {
      extract::walkFolder(
          *this, options_.folder,
          [&](const std::string& path) {
            if (searched(path)) batches.push(path);
            else batches.offer();
          },
          stoppableWalk(listingDetail_));
      batches.close();
    });
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        useOwnDescriptorTable();       // a find only reads; its replace comes after the walk
        spreadsheet::Application app;  // one open workbook at a time: one per thread
        std::vector<Batches::Item> batch;
        std::vector<Batches::Numbered> outputs;
        while (batches.take(batch)) {
          for (auto& item : batch) {
            if (batches.stopped()) break;
            outputs.emplace_back(item.sequence, search_.read(app, item.task));
          }
          batches.put(outputs);
        }
        batches.leave();
      });
    }
    // This thread writes the rows, in walk order.
    std::vector<extract::FileFindings> ready;
    for (bool more = true; more;) {
      more = batches.next(ready, std::chrono::milliseconds(100));
      if ((interruptRequested() || outputFailed_) && !batches.stopped()) batches.stop();
      for (auto& findings : ready) deliver(std::move(findings));
      ready.clear();
    }
    walker.join();
    for (auto& worker : workers) worker.join();
    if (interruptRequested()) interrupted_ = true;
    batches_ = nullptr;
  }

  void deliver(extract::FileFindings findings) {
    if (!findings.error.empty()) {
      trouble_ = true;
      message(escapedName(findings.path) + ": " + findings.error);
      if (options_.format == OutputFormat::Jsonl)
        write("{\"path\":" + jsonString(findings.path) + ",\"error\":" + jsonString(findings.error) + "}\n");
    }
    if (findings.formulasWithoutText > 0)
      message(escapedName(findings.path) + ": " + std::to_string(findings.formulasWithoutText) +
              " formula cells were not searched: their formula text cannot be read for certain");
    for (const extract::CellHit& hit : findings.hits) {
      ++hits_;
      if (workbook_) addToWorkbook(findings.path, hit);
      else write(options_.format == OutputFormat::Jsonl ? jsonRow(findings.path, hit) : csvRow(findings.path, hit));
    }
    for (auto& write : extract::writesOf(findings)) writes_.push_back(std::move(write));
  }

  // The fields of a hit's row: path, sheet, cell, text, and for a replace after and note.
  std::vector<std::string> fields(std::string path, const extract::CellHit& hit) const {
    std::vector<std::string> row{std::move(path), hit.sheet, hit.cell, hit.text};
    if (options_.replacement)
      row.insert(row.end(), {hit.after.value_or(std::string()), extract::hitNoteText(hit.note, hit.noteDetail)});
    return row;
  }

  std::string csvRow(const std::string& path, const extract::CellHit& hit) const {
    return listout::hitCsvLine(fields(path, hit));
  }

  // The path as text (a byte that is not UTF-8 as \udcXX, as in jsonl), every field a text cell.
  void addToWorkbook(const std::string& path, const extract::CellHit& hit) {
    if (outputFailed_) return;
    const std::vector<std::string> row = fields(escapedName(path), hit);
    if (auto added = workbook_->addRow(row); !added) {
      message("cannot write the hits to " + outName_ + ": " + added.error().reason);
      outputFailed_ = true;
    }
  }

  std::string jsonRow(const std::string& path, const extract::CellHit& hit) const {
    std::string row = "{\"path\":" + jsonString(path) + ",\"sheet\":" + jsonString(hit.sheet) +
                      ",\"cell\":" + jsonString(hit.cell) + ",\"text\":" + jsonString(hit.text);
    if (options_.replacement) {
      row += ",\"after\":" + (hit.after ? jsonString(*hit.after) : std::string("null"));
      row += ",\"note\":" + jsonString(extract::hitNoteText(hit.note, hit.noteDetail));
    }
    return row + "}\n";
  }

  // The text cells among the hits, written as one journaled run; a dry run only counts them.
  void replace() {
    std::vector<std::string> workbooks;
    for (const auto& write : writes_)
      if (workbooks.empty() || workbooks.back() != write.path) workbooks.push_back(write.path);
    const std::string counts =
        std::to_string(writes_.size()) + " cells in " + std::to_string(workbooks.size()) + " workbooks";
    if (options_.dryRun || writes_.empty()) {
      message(counts + (options_.dryRun ? " would be written" : " to write"));
      return;
    }
    spreadsheet::Application app;
    const extract::ApplyReport report = extract::applyPendingWrites(
        app, writes_, settingsFolder(currentExecutable()), fs::absolute(options_.folder).string(), jobText(options_));
    for (const auto& [path, reason] : report.refused) {
      trouble_ = true;
      message(escapedName(path) + ": not written, the file is unchanged: " + reason.reason);
    }
    std::size_t cells = 0;
    for (const auto& write : writes_)
      if (std::find(report.written.begin(), report.written.end(), write.path) != report.written.end()) ++cells;
    message(std::to_string(cells) + " cells in " + std::to_string(report.written.size()) + " workbooks written" +
            (report.runId.empty() ? std::string() : "; tablinor-cli --undo " + report.runId + " takes them back"));
  }

  void write(const std::string& bytes) {
    if (outputFailed_) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) outputFailure();
  }

  void outputFailure() {
    if (!outputFailed_) message("cannot write the hits to " + outName_ + ": " + std::strerror(errno));
    outputFailed_ = true;
  }

  void message(const std::string& text) {
    std::lock_guard<std::mutex> lock(messageMutex_);
    std::fprintf(stderr, "tablinor-cli: %s\n", text.c_str());
  }

  const Options& options_;
  const extract::CellSearch search_;
  std::FILE* const out_;
  std::unique_ptr<listout::TextWorkbook> workbook_;  // the hits as an xlsx workbook (--format xlsx)
  const std::string outName_;
  const std::vector<std::string> noCells_;
  extract::RunState state_;
  std::vector<extract::PendingWrite> writes_;
  std::size_t hits_ = 0;
  std::string listingDetail_;
  std::mutex messageMutex_;
  std::atomic<bool> trouble_{false};
  std::atomic<bool> outputFailed_{false};
  std::atomic<bool> interrupted_{false};
  Batches* batches_ = nullptr;
};

}  // namespace

int runFind(const Options& options, std::FILE* out, const std::string& outName) {
  auto search = extract::CellSearch::make(searchSettings(options));
  if (!search) {
    std::fprintf(stderr, "tablinor-cli: %s\n", search.error().reason.c_str());
    return kFindTrouble;
  }
  return FindRun(options, std::move(*search), out, outName).execute();
}

}  // namespace tablinor::cli
