#include "cli/history_commands.h"

#include <cstdio>

#include "cli/cli_run.h"
#include "cli/list_output.h"
#include "history/journal.h"

namespace tablinor::cli {
namespace {

// A field of one tab-separated line: its own tabs and line ends as spaces.
std::string field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string jobSummary(const std::string& job) {
  std::string out;
  std::size_t start = 0;
  while (start < job.size()) {
    auto end = job.find('\n', start);
    if (end == std::string::npos) end = job.size();
    if (!out.empty()) out += " | ";
    out += job.substr(start, end - start);
    start = end + 1;
  }
  return field(out);
}

}  // namespace

int showHistory(const std::filesystem::path& settingsFolder) {
  const auto runs = history::listRuns(settingsFolder);
  if (runs.empty()) std::fputs("tablinor-cli: no write-back run in the history\n", stderr);
  else std::puts("id\ttime\tfolder\tfiles\tundone\tjob");
  for (const auto& run : runs) {
    std::printf("%s\t%s\t%s\t%zu\t%s\t%s\n", run.id.c_str(), run.time.c_str(), escapedName(field(run.folder)).c_str(),
                run.files, run.undone ? "undone" : "-", jobSummary(run.job).c_str());
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitSomeFailed;
}

int undoWriteBack(const std::filesystem::path& settingsFolder, const std::string& id) {
  auto report = history::undoRun(settingsFolder, id);
  if (!report) {
    std::fprintf(stderr, "tablinor-cli: %s\n", escapedName(report.error().reason).c_str());
    // A run that is not in the history is a mistake in the command line, as a missing folder is.
    return report.error().code == ErrorCode::NotFound ? kExitUsage : kExitSomeFailed;
  }
  for (const auto& path : report->restored) std::printf("restored\t%s\n", escapedName(path).c_str());
  for (const auto& [path, reason] : report->refused)
    std::fprintf(stderr, "tablinor-cli: %s: not restored: %s\n", escapedName(path).c_str(),
                 escapedName(reason.reason).c_str());
  if (!report->message.empty()) std::fprintf(stderr, "tablinor-cli: %s\n", report->message.c_str());
  std::fflush(stdout);
  return report->refused.empty() ? kExitOk : kExitSomeFailed;
}

}  // namespace tablinor::cli
