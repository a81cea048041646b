// Loading the current job: the current-job file "default.ini" names a job file in the folder
// "config"; each line of that file, up to its first empty line, is one cell specification and
// one column of the result list. A file that cannot be read gives no lines; a line that cannot
// be decoded is reported to the caller, never dropped silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tablinor::jobs {

inline constexpr const char* kCurrentJobFile = "default.ini";
inline constexpr const char* kJobFolder = "config";

struct CurrentJob {
  std::string jobFile;  // relative to the folder "config"
  std::string jobName;
};

// The first line of "default.ini" in `settingsFolder`, split at every ",": a job only when that
// gives exactly two fields. nullopt for a missing, unreadable or empty file or any other count.
std::optional<CurrentJob> readCurrentJob(const std::filesystem::path& settingsFolder);

// settingsFolder / "config" / jobFile. With an empty jobFile this names the folder itself, from
// which no lines can be read.
std::filesystem::path jobFilePath(const std::filesystem::path& settingsFolder, const std::string& jobFile);

// The lines of a job file from the first up to, not including, the first empty line (a line of
// blanks is not empty), decoded by decodeLines (CP932, or UTF-8 after a BOM or when the whole
// file is UTF-8 that is not plausible CP932; CR LF or LF). A file that cannot be read gives no
// lines. A line that cannot be decoded ends the reading: the lines before it are kept and its
// number (from 1) is in `undecodableLine`.
struct JobLines {
  std::vector<std::string> lines;
  std::optional<std::size_t> undecodableLine;
};
JobLines readJobLines(const std::filesystem::path& jobFile);

// The windows' message for a job line that cannot be decoded: it names the job and the line,
// and says that the cell specifications from that line on are not used.
std::string undecodableJobLineMessage(std::string_view jobName, std::size_t line);

}  // namespace tablinor::jobs
