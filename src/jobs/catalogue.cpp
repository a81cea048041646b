#include "jobs/catalogue.h"

#include <optional>
#include <system_error>

#include "common/cp932.h"
#include "common/utf8.h"
#include "common/text_file.h"
#include "extract/cell_spec.h"
#include "jobs/job_loading.h"

namespace tablinor::jobs {
namespace {

// The catalogue is a few lines; a larger file is not one.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

std::vector<CatalogueEntry> readCatalogue(const std::filesystem::path& settingsFolder) {
  std::vector<CatalogueEntry> entries;
  auto bytes = readFileBytes(settingsFolder / kCatalogueFile, kMaxCatalogueBytes);
  if (!bytes) return entries;
  std::string_view text = *bytes;
  const bool utf8 = text.substr(0, cp932::kUtf8Bom.size()) == cp932::kUtf8Bom;
  if (utf8) text.remove_prefix(cp932::kUtf8Bom.size());
  // Decoded line by line, so one damaged line costs that line only and not the whole catalogue
  // (which the next write would then empty). CP932 trail bytes never take the values of CR or
  // LF, so splitting the raw bytes is safe.
  for (const std::string& raw : splitLines(text)) {
    std::optional<std::string> line;
    if (utf8) {
      if (utf8::isValid(raw)) line = raw;
    } else {
      line = cp932::toUtf8(raw);
    }
    if (!line) continue;
    auto fields = extract::splitAtCommas(*line);
    if (fields.size() != 2) continue;
    entries.push_back({std::move(fields[0]), std::move(fields[1])});
  }
  return entries;
}

std::string catalogueText(const std::vector<CatalogueEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += entry.jobFile;
    text += ',';
    text += entry.jobName;
    text += kCrLf;
  }
  return text;
}

void writeCatalogue(const std::filesystem::path& settingsFolder, const std::vector<CatalogueEntry>& entries) {
  iniSave(settingsFolder / kCatalogueFile, catalogueText(entries));
}

void writeCurrentJob(const std::filesystem::path& settingsFolder, const CatalogueEntry& job) {
  iniSave(settingsFolder / kCurrentJobFile, job.jobFile + "," + job.jobName);
}

std::string storedJobName(std::string_view typed) { return extract::replaceEvery(typed, ",", "，"); }

bool isPlainJobFileName(std::string_view jobFile) {
  if (jobFile.empty() || jobFile == "." || jobFile == "..") return false;
  return jobFile.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string lowestFreeJobFile(const std::filesystem::path& settingsFolder) {
  const std::filesystem::path folder = settingsFolder / kJobFolder;
  for (unsigned long n = 1;; ++n) {
    std::string name = std::to_string(n) + ".ini";
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(folder / name, ec).type();
    // A name the system cannot look up counts as free: it ends the search (the write then
    // fails silently, as every settings write) instead of looping.
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) return name;
  }
}

Result<std::string> readJobText(const std::filesystem::path& settingsFolder, const std::string& jobFile) {
  if (!isPlainJobFileName(jobFile)) return makeError(ErrorCode::NotFound, "not a job file name: " + jobFile);
  auto lines = readTextLines(jobFilePath(settingsFolder, jobFile));
  if (!lines) return lines.error();
  std::string text;
  for (const auto& line : *lines) {
    text += line;
    text += kCrLf;
  }
  return text;
}

void writeJobFile(const std::filesystem::path& settingsFolder, const std::string& jobFile, std::string_view text) {
  if (!isPlainJobFileName(jobFile)) return;
  std::error_code ec;
  std::filesystem::create_directories(settingsFolder / kJobFolder, ec);
  iniSave(jobFilePath(settingsFolder, jobFile), text);
}

Result<void> deleteJobFile(const std::filesystem::path& settingsFolder, const std::string& jobFile) {
  if (!isPlainJobFileName(jobFile)) return makeError(ErrorCode::NotFound, "not a job file name: " + jobFile);
  const std::filesystem::path path = jobFilePath(settingsFolder, jobFile);
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) return makeError(ErrorCode::NotFound, "no job file " + jobFile);
  if (type == std::filesystem::file_type::directory) return makeError(ErrorCode::Refused, jobFile + " is a folder");
  if (!std::filesystem::remove(path, ec) || ec) return makeError(ErrorCode::Io, "cannot delete " + jobFile + ": " + ec.message());
  return {};
}

}  // namespace tablinor::jobs
