// tablinor-cli: the extraction run without any window, for batch use in scripts and on servers.
// Data goes to standard output (or --output), messages to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/find_run.h"
#include "cli/history_commands.h"
#include "cli/list_output.h"
#include "cli/options.h"
#include "common/console.h"
#include "common/settings_folder.h"
#include "common/text_file.h"
#include "jobs/job_loading.h"

namespace {

using namespace tablinor;
using namespace tablinor::cli;

// A mistake in the command line itself: the user is pointed at --help.
int usageError(const std::string& text) {
  std::fprintf(stderr, "tablinor-cli: %s\nTry 'tablinor-cli --help'.\n", text.c_str());
  return kExitUsage;
}

// A well-formed command that cannot be carried out (a missing folder, an unreadable job): the
// message says why, and --help would not help.
int cannotRun(const std::string& text) {
  std::fprintf(stderr, "tablinor-cli: %s\n", text.c_str());
  return kExitUsage;
}

// A job read from standard input goes through the same reader as a job file: it is copied into
// a private temporary file first.
Result<jobs::JobLines> jobFromStandardInput() {
  auto bytes = readFileBytes("/dev/stdin");
  if (!bytes) return makeError(ErrorCode::Io, "cannot read the job from standard input: " + bytes.error().reason);
  std::string folder = (std::filesystem::temp_directory_path() / "tablinor-cli-job.XXXXXX").string();
  if (!::mkdtemp(folder.data()))
    return makeError(ErrorCode::Io, "cannot read the job from standard input: no temporary folder");
  const std::filesystem::path copy = std::filesystem::path(folder) / "job.txt";
  jobs::JobLines lines;
  Result<void> copied;
  if (std::FILE* f = std::fopen(copy.c_str(), "wb")) {
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    if (std::fclose(f) == 0 && written) lines = jobs::readJobLines(copy);
    else copied = makeError(ErrorCode::Io, "cannot read the job from standard input: its copy could not be written");
  } else {
    copied = makeError(ErrorCode::Io, "cannot read the job from standard input: its copy could not be created");
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!copied) return copied.error();
  return lines;
}

Result<jobs::JobLines> readJob(const std::string& jobFile) {
  if (jobFile == "-") return jobFromStandardInput();
  // The windows load a job silently; here a job that cannot be read is a mistake to report.
  std::error_code ec;
  if (std::filesystem::is_directory(jobFile, ec))
    return makeError(ErrorCode::Io, "the job file is a folder: " + jobFile);
  if (auto readable = readFileBytes(jobFile); !readable)
    return makeError(ErrorCode::Io, "cannot read the job file " + jobFile + ": " + readable.error().reason);
  return jobs::readJobLines(jobFile);
}

// The job's lines; a line that cannot be decoded stops the run before anything is read or
// written, rather than silently dropping it and every line after it.
Result<std::vector<std::string>> jobLines(const std::string& jobFile) {
  auto job = readJob(jobFile);
  if (!job) return job.error();
  const std::string name = jobFile == "-" ? std::string("the job on standard input") : "the job file " + jobFile;
  if (job->undecodableLine)
    return makeError(ErrorCode::Damaged, name + ": " + undecodableLineReason(*job->undecodableLine));
  return std::move(job->lines);
}

Result<OutputDestination> listDestination(const Options& options) {
  if (!options.outputFile) return OutputDestination::standardOutput();
  return OutputDestination::create(*options.outputFile);
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help: std::fputs(helpText().c_str(), stdout); return kExitOk;
    case ParsedCommandLine::Action::Version: std::printf("tablinor-cli %s\n", TABLINOR_VERSION); return kExitOk;
    case ParsedCommandLine::Action::Usage: return usageError(parsed.error);
    case ParsedCommandLine::Action::History: return showHistory(settingsFolder(currentExecutable()));
    case ParsedCommandLine::Action::Undo:
      catchInterrupt();
      return undoWriteBack(settingsFolder(currentExecutable()), parsed.undoId);
    case ParsedCommandLine::Action::Run: break;
  }
  const Options& options = parsed.options;

  std::error_code ec;
  if (!std::filesystem::is_directory(options.folder, ec)) {
    const bool exists = std::filesystem::exists(options.folder, ec);
    return cannotRun((exists ? "not a folder: " : "no such folder: ") + escapedName(options.folder));
  }

  if (options.format == OutputFormat::Xlsx && !options.outputFile && isTerminal(stdout))
    return cannotRun("an xlsx list is not for a terminal: name a file with -o FILE.xlsx, or redirect");
  if (options.findText) {
    // Caught before the list's temporary exists, so that no signal leaves it behind.
    catchInterrupt();
    auto destination = listDestination(options);
    if (!destination) return cannotRun(destination.error().reason);
    ignoreBrokenPipe();
    pinTimeZone();
    int status = runFind(options, destination->stream(), destination->name());
    if (status == kExitInterrupted && interruptSignal() != 0) status = 128 + interruptSignal();
    if (auto committed = destination->commit(); !committed) {
      std::fprintf(stderr, "tablinor-cli: %s\n", committed.error().reason.c_str());
      status = kFindTrouble;
    }
    return status;
  }

  std::vector<std::string> cells;
  if (options.jobFile) {
    auto lines = jobLines(*options.jobFile);
    if (!lines) return cannotRun(lines.error().reason);
    cells = std::move(*lines);
  }
  cells.insert(cells.end(), options.cells.begin(), options.cells.end());

  std::vector<std::string> headers{"No", "ファイル名", "拡張子", "更新日時", "シート名"};
  headers.insert(headers.end(), cells.begin(), cells.end());

  // Caught before the list's temporary exists, so that no signal leaves it behind.
  catchInterrupt();
  auto destination = listDestination(options);
  if (!destination) return cannotRun(destination.error().reason);

  ignoreBrokenPipe();
  pinTimeZone();
  auto made = makeListOutput(destination->stream(), destination->name(), options, headers);
  if (!made) return cannotRun(made.error().reason);
  std::unique_ptr<ListOutput>& output = *made;
  int status = runExtraction(options, cells, *output);
  if (status == kExitInterrupted && interruptSignal() != 0) status = 128 + interruptSignal();
  // An incomplete or refused list never replaces an earlier file of that name; an interrupted
  // run puts the list so far in place.
  if (output->failed()) return status;
  if (auto committed = destination->commit(); !committed) {
    std::fprintf(stderr, "tablinor-cli: %s\n", committed.error().reason.c_str());
    if (status == kExitOk) status = kExitSomeFailed;
  }
  return status;
}
