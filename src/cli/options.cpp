#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace tablinor::cli {
namespace {

constexpr unsigned kMaxThreads = 1024;

enum class Option {
  Job,
  Cell,
  Ext,
  Subdirs,
  Sheet,
  AllSheets,
  Details,
  Output,
  Format,
  Encoding,
  DryRun,
  Threads,
  Progress,
  NoProgress,
  Help,
  Version,
  Find,
  Replace,
  FoldCaseWidth,
  WholeCell,
  Regex,
  Formulas,
};

struct OptionName {
  Option option;
  char shortName;  // 0 when it has none
  const char* longName;
  bool takesValue;
};

constexpr OptionName kOptions[] = {
    {Option::Job, 'j', "job", true},
    {Option::Cell, 'c', "cell", true},
    {Option::Ext, 'e', "ext", true},
    {Option::Subdirs, 'r', "subdirs", false},
    {Option::Sheet, 's', "sheet", true},
    {Option::AllSheets, 'a', "all-sheets", false},
    {Option::Details, 0, "details", false},
    {Option::Output, 'o', "output", true},
    {Option::Format, 0, "format", true},
    {Option::Encoding, 0, "encoding", true},
    {Option::DryRun, 0, "dry-run", false},
    {Option::Threads, 't', "threads", true},
    {Option::Progress, 0, "progress", false},
    {Option::NoProgress, 0, "no-progress", false},
    {Option::Help, 'h', "help", false},
    {Option::Version, 0, "version", false},
    {Option::Find, 0, "find", true},
    {Option::Replace, 0, "replace", true},
    {Option::FoldCaseWidth, 'i', "fold-case-width", false},
    {Option::WholeCell, 0, "whole-cell", false},
    {Option::Regex, 'E', "regex", false},
    {Option::Formulas, 0, "formulas", false},
};

const OptionName* findShort(char c) {
  for (const auto& o : kOptions)
    if (o.shortName == c) return &o;
  return nullptr;
}

const OptionName* findLong(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.longName) return &o;
  return nullptr;
}

// Applies one option; the reason when its value is not acceptable.
std::string apply(Option option, const std::string& value, ParsedCommandLine& parsed, bool& sheetGiven,
                  bool& formatGiven) {
  Options& o = parsed.options;
  switch (option) {
    case Option::Job: o.jobFile = value; break;
    case Option::Cell: o.cells.push_back(value); break;
    case Option::Ext: o.targetText = value; break;
    case Option::Subdirs: o.includeSubfolders = true; break;
    case Option::Sheet:
      o.sheetName = value;
      sheetGiven = true;
      break;
    case Option::AllSheets: o.sheetMode = extract::SheetMode::All; break;
    case Option::Details: o.details = true; break;
    case Option::Output:
      if (value.empty()) return "--output needs a file name";
      if (value == "-") o.outputFile.reset();
      else o.outputFile = value;
      break;
    case Option::Format:
      if (value == "csv") o.format = OutputFormat::Csv;
      else if (value == "csv-raw") o.format = OutputFormat::CsvRaw;
      else if (value == "jsonl") o.format = OutputFormat::Jsonl;
      else if (value == "xlsx") o.format = OutputFormat::Xlsx;
      else return "--format must be csv, csv-raw, jsonl or xlsx, not \"" + value + "\"";
      formatGiven = true;
      break;
    case Option::Encoding:
      if (value == "cp932") o.encoding = listout::Encoding::Cp932;
      else if (value == "utf-8") o.encoding = listout::Encoding::Utf8;
      else return "--encoding must be cp932 or utf-8, not \"" + value + "\"";
      break;
    case Option::DryRun: o.dryRun = true; break;
    case Option::Threads: {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxThreads)
        return "--threads must be a whole number from 1 to " + std::to_string(kMaxThreads) + ", not \"" + value + "\"";
      o.threads = n;
      break;
    }
    case Option::Progress: o.progress = true; break;
    case Option::NoProgress: o.progress = false; break;
    case Option::Help: parsed.action = ParsedCommandLine::Action::Help; break;
    case Option::Version:
      if (parsed.action != ParsedCommandLine::Action::Help) parsed.action = ParsedCommandLine::Action::Version;
      break;
    case Option::Find:
      if (value.empty()) return "--find needs a text to search for";
      o.findText = value;
      break;
    case Option::Replace: o.replacement = value; break;
    case Option::FoldCaseWidth: o.foldCaseAndWidth = true; break;
    case Option::WholeCell: o.wholeCell = true; break;
    case Option::Regex: o.regularExpression = true; break;
    case Option::Formulas: o.formulas = true; break;
  }
  return {};
}

// --undo [ID] and --history, which act on the undo journal instead of running over a folder.
// nullopt when `name` is neither; an empty text when it was applied; else what is wrong.
std::optional<std::string> applyHistoryOption(const std::string& name, const std::string& arg, size_t eq,
                                              const std::vector<std::string>& args, size_t& i,
                                              ParsedCommandLine& parsed) {
  if (name != "undo" && name != "history") return std::nullopt;
  if (parsed.action == ParsedCommandLine::Action::Undo || parsed.action == ParsedCommandLine::Action::History)
    return std::string("--undo and --history cannot be used together or twice");
  if (name == "history") {
    if (eq != std::string::npos) return std::string("--history takes no value");
    parsed.action = ParsedCommandLine::Action::History;
    return std::string();
  }
  parsed.action = ParsedCommandLine::Action::Undo;
  // The ID is optional: the next argument is it unless it is an option.
  if (eq != std::string::npos) parsed.undoId = arg.substr(eq + 1);
  else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') parsed.undoId = args[++i];
  return std::string();
}

// What --find cannot be combined with, or what needs --find; empty when the options fit.
std::string findConflict(const Options& o) {
  if (!o.findText) {
    if (o.replacement) return "--replace needs --find";
    if (o.foldCaseAndWidth || o.wholeCell || o.regularExpression || o.formulas)
      return "--fold-case-width, --whole-cell, --regex and --formulas need --find";
    return {};
  }
  if (o.jobFile || !o.cells.empty()) return "--find searches every cell: it takes no job and no --cell";
  if (o.details) return "--details is for the list, not for --find";
  if (o.encoding) return "--find writes UTF-8 only: --encoding is for the list";
  if (o.wholeCell && o.regularExpression)
    return "--whole-cell and --regex cannot be used together (anchor the expression with ^ and $)";
  if (o.replacement && o.formulas) return "--replace rewrites texts, not formulas: it cannot be used with --formulas";
  return {};
}

ParsedCommandLine usage(std::string error) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Usage;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  std::vector<std::string> folders;
  bool sheetGiven = false;
  bool formatGiven = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      folders.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (auto error = applyHistoryOption(name, arg, eq, args, i, parsed); error) {
        if (!error->empty()) return usage(*error);
        continue;
      }
      const OptionName* option = findLong(name);
      if (!option) return usage("unknown option --" + name);
      std::string value;
      if (option->takesValue) {
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        else if (i + 1 < args.size()) value = args[++i];
        else return usage("--" + name + " needs a value");
      } else if (eq != std::string::npos) {
        return usage("--" + name + " takes no value");
      }
      if (auto error = apply(option->option, value, parsed, sheetGiven, formatGiven); !error.empty())
        return usage(error);
      continue;
    }
    // One or more short options: "-ra", "-t4", "-t 4".
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionName* option = findShort(arg[k]);
      if (!option) return usage(std::string("unknown option -") + arg[k]);
      std::string value;
      if (option->takesValue) {
        if (k + 1 < arg.size()) value = arg.substr(k + 1);
        else if (i + 1 < args.size()) value = args[++i];
        else return usage(std::string("-") + arg[k] + " needs a value");
        k = arg.size();
      }
      if (auto error = apply(option->option, value, parsed, sheetGiven, formatGiven); !error.empty())
        return usage(error);
    }
  }
  if (parsed.action == ParsedCommandLine::Action::Undo || parsed.action == ParsedCommandLine::Action::History) {
    if (!folders.empty()) return usage("--undo and --history take no folder");
    return parsed;
  }
  if (parsed.action != ParsedCommandLine::Action::Run) return parsed;
  if (sheetGiven && parsed.options.sheetMode == extract::SheetMode::All)
    return usage("--sheet and --all-sheets cannot be used together");
  if (sheetGiven) parsed.options.sheetMode = extract::SheetMode::Named;
  Options& o = parsed.options;
  // A list file named *.xlsx is a workbook unless a format says otherwise.
  if (!formatGiven && o.outputFile && o.outputFile->size() > 5) {
    std::string extension = o.outputFile->substr(o.outputFile->size() - 5);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".xlsx") o.format = OutputFormat::Xlsx;
  }
  if (o.format == OutputFormat::Xlsx && o.encoding) return usage("--encoding is for csv, not for an xlsx list");
  if (auto error = findConflict(parsed.options); !error.empty()) return usage(error);
  if (folders.empty()) return usage("no folder given");
  if (folders.size() > 1) return usage("one folder only, not " + std::to_string(folders.size()));
  parsed.options.folder = folders.front();
  return parsed;
}

std::string helpText() {
  // Kept within 80 columns; the manual page is made from this text.
  return R"(Usage: tablinor-cli [OPTIONS] FOLDER
List the files of FOLDER with the cell values a job reads from its spreadsheets
(xls, xlsx, xlsm, csv, txt, ods), rewritten by the job's find-and-replace, and
write them back where the job says "データ置換".

Options:
  -j, --job FILE         job file: one cell specification per line, up to
                         the first empty line; CP932 or UTF-8 (with or
                         without BOM); "-" reads it from standard input
  -c, --cell SPEC        one cell specification; repeatable, in order,
                         after the job's lines
  -e, --ext TEXT         target extensions, as the extension box (default
                         "xls"; "" lists every file)
  -r, --subdirs          include subfolders
  -s, --sheet NAME       read the sheet of that name (default: the active one)
  -a, --all-sheets       every worksheet, one row each
      --details          add the extension and modification-time columns (csv)
  -o, --output FILE      write the list to FILE, replaced once it is complete;
                         "-" is standard output (the default)
      --format FORMAT    csv (the default): the saved-list format of the
                         desktop program, which drops half-width spaces from
                         values and turns "," into "，" and line feeds into
                         "　"; csv-raw: RFC 4180 quoting, the values as read,
                         and a path column, always UTF-8; jsonl: one JSON
                         object per row, always UTF-8; xlsx: an Excel
                         workbook of the saved list's columns, every value a
                         text cell as read (the default for -o FILE.xlsx;
                         never to a terminal)
      --encoding ENC     csv encoding: utf-8 or cp932; default UTF-8 without
                         BOM on standard output, and the saved-list format in
                         a file (CP932, UTF-8 with BOM when CP932 cannot hold
                         the list, said on standard error); an explicit cp932
                         refuses such a list instead
      --dry-run          show the rewritten values but write nothing back;
                         standard error says how many cells in how many
                         workbooks would be written (jsonl: a "writes" array)
      --history          list the write-back runs that can be undone, under a
                         header line: id, time, folder, files, whether undone,
                         and the job
      --undo [ID]        put back the files of the most recent write-back run
                         not yet undone (or of run ID); a file changed since
                         is left alone
  -t, --threads N        read N files at once (default: the number of cores
                         the tool may run on); the output is the same as
                         with one thread
      --progress         a progress line on standard error; rewritten in place
                         only on a terminal without NO_COLOR or TERM=dumb, and
                         not while the list goes to that terminal
      --no-progress      no progress line (default: in place when possible)
      --find TEXT        search every cell of the target workbooks (the sheets
                         -s/-a choose) for TEXT instead of listing: one row per
                         hit, path,sheet,cell,text (csv as RFC 4180, UTF-8;
                         jsonl; xlsx, as for -o FILE.xlsx)
      --replace NEW      with --find: rewrite each match in text cells to NEW
                         (taken literally); numbers, dates, booleans, errors
                         and formulas are listed but never rewritten (the row
                         says why); adds after,note; with --dry-run nothing is
                         written; one undo journal for the run (--undo)
  -i, --fold-case-width  with --find: ASCII case and full-/half-width forms do
                         not count (Ａ = A = a, ｶ = カ, ｶﾞ = ガ)
      --whole-cell       with --find: the whole text of a cell must match
  -E, --regex            with --find: TEXT is a regular expression (PCRE2);
                         one that needs too many steps on a cell is trouble
      --formulas         with --find: formula cells are searched by their
                         formula (=SUM(A1:A3), as Excel shows it; xls tokens
                         are rendered to text): those whose text cannot be
                         had for certain are counted on standard error and
                         not searched
  -h, --help             show this text and exit
      --version          show the version and exit

A cell specification is ADDRESS[,FIND,REPLACEMENT[,データ置換]]; "<kanma>" as
the whole FIND or REPLACEMENT stands for ",". Only the exact fourth field
データ置換 writes back; any other fourth field, a fifth one, or an address that
can name no cell (XFE1, A0, R1C1, empty) is warned about on standard error.

A jsonl row: {"no","path","file","ext","modified","sheet","values":[...]} and
"error" when the workbook could not be read or its save failed, and
"writes":[{"sheet","cell","before","after"}] when the job writes back. A byte
of a file name that is not UTF-8 is written as the escape \udcXX (XX its value
in hex), as Python's surrogateescape does, so the name's bytes can be recovered.

A --find row in jsonl: {"path","sheet","cell","text"}, with "after" (null when
the cell is not rewritten) and "note" under --replace; a workbook that cannot
be read gives {"path","error"}.

Exit status of --find (as grep's): 0 a hit, 1 no hit, 2 trouble: a workbook
or sheet that could not be read or written (named on standard error; the other
files are still searched), a bad regular expression, bad usage; 130 after
Ctrl-C (nothing is replaced then).

Exit status:
  0    every listed workbook was read, and written where asked
  1    some could not be (each is named on standard error)
  2    bad usage, no such folder, a job or list that cannot be opened, or a
       list that --encoding cp932 cannot hold
  129  ended by SIGHUP, as 130
  130  interrupted: the list so far is written, no workbook is left half-saved;
       a second Ctrl-C ends at once
  141  the reader of standard output went away (as "| head"); nothing is said
  143  ended by SIGTERM, as 130

A csv-raw row: No,path,ファイル名,拡張子,更新日時,シート名, then one column per
cell specification; a field holding a comma, a double quote or a line end is
quoted, its quotes doubled, and a byte of a path that is not UTF-8 is written
as \udcXX.
)";
}

}  // namespace tablinor::cli
