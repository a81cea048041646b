// A find over every cell of the chosen sheets of one workbook, and what a replace would write:
// the read step of a find run, which goes through the same folder walk and targets as a run
// (folder_search.h, fileKind). It can run on several threads, each with its own
// spreadsheet::Application; the front ends deliver its outcomes in walk order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "extract/hit_note.h"
#include "extract/pending_write.h"
#include "extract/scan_host.h"
#include "extract/text_match.h"
#include "spreadsheet/workbook.h"

namespace tablinor::extract {

struct SearchSettings {
  MatchOptions match;
  // Formula cells are searched by their formula text ("=SUM(A1:A3)") instead of their value;
  // other cells by their value as always.
  bool formulas = false;
  SheetMode sheetMode = SheetMode::Active;
  std::string sheetName;                   // the sheet searched in the Named mode
  std::optional<std::string> replacement;  // a replace: what each match becomes
  // A search for a plain text that only text cells can hold first looks for its bytes in the
  // file's data and reads cells only where it can be (FormatBackend::visitCellsHolding); false
  // reads every cell, as the reference the tests compare that with.
  bool prefilter = true;
};

// One cell whose text matched.
struct CellHit {
  std::string sheet;  // as the workbook stores it
  std::string cell;   // "B3"
  std::string text;   // the text that matched: the value's text, or the formula's
  // For a replace: the cell's text after it, when it is rewritten; `note` says why it is not
  // (a number, a formula, a cell the format refuses), or what the rewrite loses (formatting),
  // with the engine's reason in `noteDetail` where it has one.
  std::optional<std::string> after;
  HitNote note = HitNote::None;
  std::string noteDetail;
};

// What the find gave for one file.
struct FileFindings {
  std::string path;
  std::vector<CellHit> hits;  // by sheet in mode order, then row by row
  std::string error;          // why the workbook (or its sheet) could not be searched; empty when it was
  // Formula cells that, with `formulas`, could not be searched by their formula: no text of it
  // can be had for certain (BIFF5 tokens, a token the xls renderer does not know, a shared
  // formula in xlsx moved off the sheet).
  std::size_t formulasWithoutText = 0;
};

class CellSearch {
 public:
  // Fails for an empty search text or a regular expression that is not valid.
  static Result<CellSearch> make(SearchSettings settings);

  const SearchSettings& settings() const { return shared_->settings; }

  // Whether the file at `path` is searched under `targetText`: the workbooks of a run (plain
  // files have no cells to search).
  static bool searches(const std::string& path, std::string_view targetText);

  // The hits of the workbook at `path`, opened in `app` and closed before returning; with a
  // replacement, each text hit is checked as a write (Worksheet::setText) but nothing is saved.
  // Thread-safe: each thread with its own `app`.
  FileFindings read(spreadsheet::Application& app, const std::string& path) const;

 private:
  struct Shared {
    SearchSettings settings;
    TextMatcher matcher;
    // What the texts of numbers, dates and booleans can give, decided once from the pattern.
    bool numbersMayMatch, datesMayMatch, trueMatches, falseMatches;
    // The text every hit holds, when only text cells can be hits and the settings allow the
    // prefilter: the pattern, folded when the match folds.
    std::optional<std::string> literal;
  };
  explicit CellSearch(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;  // the same for every thread's copy
};

// The writes of a replace: every hit that is rewritten, in order.
std::vector<PendingWrite> writesOf(const FileFindings& findings);

}  // namespace tablinor::extract
