// One run of tablinor-cli over a folder: the walk of the extraction run with its rows going to
// the list output, on one thread or with files read by worker threads (each with its own
// spreadsheet::Application) while rows still leave in scan order with the same numbers.
#pragma once

#include <string>
#include <vector>

#include "cli/list_output.h"
#include "cli/options.h"

namespace tablinor::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;
// The reader of the list went away (a pipe into head): the status of a process SIGPIPE ends.
inline constexpr int kExitReaderGone = 141;

// What is wrong with the cell specifications `cells`, one warning per distinct line that will
// surely not do what it seems to ask: a fourth field that is not exactly the write-back keyword
// (or more than four fields), or an address that can name no cell. Such a line still runs as the
// job's rules say: it never writes back, and a column without a cell stays empty.
std::vector<std::string> cellLineWarnings(const std::vector<std::string>& cells);

// Runs over options.folder (which must be a folder) with the job's cell specifications `cells`
// and writes the rows to `output`, then finishes it. Messages go to standard error. Returns the
// exit status.
int runExtraction(const Options& options, const std::vector<std::string>& cells, ListOutput& output);

}  // namespace tablinor::cli
