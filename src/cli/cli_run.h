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

// Runs over options.folder (which must be a folder) with the job's cell specifications `cells`
// and writes the rows to `output`, then finishes it. Messages go to standard error. Returns the
// exit status.
int runExtraction(const Options& options, const std::vector<std::string>& cells, ListOutput& output);

}  // namespace tablinor::cli
