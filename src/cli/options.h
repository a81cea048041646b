// The command line of tablinor-cli: what a run is asked to do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extract/scan_host.h"
#include "listout/saved_list.h"

namespace tablinor::cli {

// Csv: the saved-list format; CsvRaw: RFC 4180 with the values as read, for other programs;
// Xlsx: the list as an Excel workbook, every cell a text cell.
enum class OutputFormat { Csv, CsvRaw, Jsonl, Xlsx };

struct Options {
  std::optional<std::string> jobFile;  // "-": standard input
  std::vector<std::string> cells;      // --cell lines, in order, after the job's lines
  std::string targetText = "xls";
  bool includeSubfolders = false;
  extract::SheetMode sheetMode = extract::SheetMode::Active;
  std::string sheetName;
  bool details = false;
  std::optional<std::string> outputFile;  // standard output when absent (also for "-o -")
  OutputFormat format = OutputFormat::Csv;
  // The csv encoding; absent: UTF-8 on standard output, the saved-list format (CP932, or UTF-8
  // with a BOM when CP932 cannot hold the list) in a file.
  std::optional<listout::Encoding> encoding;
  bool dryRun = false;
  unsigned threads = 0;          // 0: the number of cores
  std::optional<bool> progress;  // absent: in place where it can be (see progressStyle)
  std::string folder;
  // --find: every cell of the target workbooks searched for this text instead of a list.
  std::optional<std::string> findText;
  std::optional<std::string> replacement;  // --replace
  bool foldCaseAndWidth = false;           // --fold-case-width
  bool wholeCell = false;                  // --whole-cell
  bool regularExpression = false;          // --regex
  bool formulas = false;                   // --formulas
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Usage, Undo, History } action = Action::Run;
  Options options;
  std::string undoId;  // for Undo: the run to take back; empty for the most recent
  std::string error;   // for Usage: what is wrong
};

// `args` without the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string helpText();

}  // namespace tablinor::cli
