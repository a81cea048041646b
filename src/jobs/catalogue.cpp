#include "jobs/catalogue.h"

#include <optional>
#include <system_error>

#include "common/cp932.h"
#include "common/text_file.h"
#include "extract/cell_spec.h"
#include "jobs/job_loading.h"

namespace tablinor::jobs {
namespace {

// The catalogue is a few lines; a larger file is not one.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

std::vector<CatalogueEntry> readCatalogue(const std::filesystem::path& settingsFolder,
                                          std::vector<std::size_t>* undecodableLines) {
  std::vector<CatalogueEntry> entries;
  auto bytes = readFileBytes(settingsFolder / kCatalogueFile, kMaxCatalogueBytes);
  if (!bytes) return entries;
  std::string_view text = *bytes;
  const cp932::TextEncoding encoding = settingsTextEncoding(text);
  // Decoded line by line, so one damaged line costs that line only and not the whole catalogue
  // (which the next write would then empty). CP932 trail bytes never take the values of CR or
  // LF, so splitting the raw bytes is safe.
  const std::vector<std::string> raws = splitLines(text);
  for (size_t i = 0; i < raws.size(); ++i) {
    std::optional<std::string> line = decodeLine(raws[i], encoding);
    if (!line) {
      if (undecodableLines) undecodableLines->push_back(i + 1);
      continue;
    }
    auto fields = extract::splitAtCommas(*line);
    if (fields.size() != 2) continue;
    entries.push_back({std::move(fields[0]), std::move(fields[1])});
  }
  return entries;
}

std::string undecodableCatalogueLinesMessage(const std::vector<std::size_t>& lines) {
  std::string numbers;
  for (size_t i = 0; i < lines.size(); ++i) numbers += (i ? "、" : "") + std::to_string(lines[i]);
  return std::string(kCatalogueFile) + " の " + numbers +
         " 行目は CP932 でも UTF-8 "
         "でもないため読み込めません。\r\nこの行のジョブは一覧に表示されず、次に一覧を保存すると失われます。";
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

Result<std::string> readJobText(const std::filesystem::path& settingsFolder, const std::string& jobFile,
                                std::optional<std::size_t>* undecodableLine) {
  if (!isPlainJobFileName(jobFile)) return makeError(ErrorCode::NotFound, "not a job file name: " + jobFile);
  auto bytes = readFileBytes(jobFilePath(settingsFolder, jobFile));
  if (!bytes) return bytes.error();
  const DecodedLines decoded = decodeLines(*bytes);
  if (decoded.undecodableLine) {
    if (undecodableLine) *undecodableLine = decoded.undecodableLine;
    return makeError(ErrorCode::Damaged, undecodableLineReason(*decoded.undecodableLine));
  }
  std::string text;
  for (const auto& line : decoded.lines) {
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
  if (!std::filesystem::remove(path, ec) || ec)
    return makeError(ErrorCode::Io, "cannot delete " + jobFile + ": " + ec.message());
  return {};
}

}  // namespace tablinor::jobs
