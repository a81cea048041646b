// A scan host that records what a run does: its rows, status texts, messages and write failures,
// and how often it let events run. Settings are plain fields a test sets; `onEvents` runs inside
// processPendingEvents, where a user's cancel would run.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "extract/scan_host.h"

namespace tablinor::test {

class RecordingHost : public extract::ScanHost {
 public:
  bool subfolders = true;
  std::string target = "";
  extract::SheetMode mode = extract::SheetMode::Active;
  std::string sheet;
  std::vector<std::string> cells;

  extract::RunState state;
  std::vector<extract::ResultRow> rows;
  std::vector<std::string> statuses;
  std::vector<std::string> listingFailures;
  std::vector<std::pair<std::filesystem::path, std::string>> writeFailures;
  int events = 0;
  int finishes = 0;
  bool save = true;  // false: a preview
  history::RunJournal* journal = nullptr;
  std::vector<extract::PendingWrite> noted;  // every write noted, in order
  std::function<void(RecordingHost&)> onEvents;

  bool includeSubfolders() override { return subfolders; }
  std::string targetText() override { return target; }
  extract::SheetMode sheetMode() override { return mode; }
  std::string sheetName() override { return sheet; }
  const std::vector<std::string>& cellList() override { return cells; }
  extract::RunState& runState() override { return state; }
  void addRow(extract::ResultRow row) override { rows.push_back(std::move(row)); }
  void setStatusText(const std::string& text) override { statuses.push_back(text); }
  void processPendingEvents() override {
    ++events;
    if (onEvents) onEvents(*this);
  }
  void finish() override {
    ++finishes;
    state.cancelFlag = 1;
    state.runFlag = 0;
  }
  void showListingFailure(const std::string& message) override { listingFailures.push_back(message); }
  void reportWriteFailure(const std::filesystem::path& file, const Error& failure) override {
    writeFailures.emplace_back(file, failure.reason);
  }
  bool saveWriteBacks() override { return save; }
  history::RunJournal* writeBackJournal() override { return journal; }
  void writesNoted(const std::vector<extract::PendingWrite>& writes) override {
    noted.insert(noted.end(), writes.begin(), writes.end());
  }

  // The file names of the rows, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.fileName);
    return out;
  }
};

}  // namespace tablinor::test
