#include "jobs/job_loading.h"

#include <string_view>

#include "common/text_file.h"
#include "extract/cell_spec.h"

namespace tablinor::jobs {
namespace {

// Settings files are tiny; anything larger is not one.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;

DecodedLines readLines(const std::filesystem::path& path, bool stopAtEmpty, std::size_t maxLines) {
  auto bytes = readFileBytes(path, kMaxSettingsBytes);
  if (!bytes) return {};
  return decodeLines(*bytes, stopAtEmpty, maxLines);
}

}  // namespace

std::optional<CurrentJob> readCurrentJob(const std::filesystem::path& settingsFolder) {
  const auto first = readLines(settingsFolder / kCurrentJobFile, false, 1).lines;
  if (first.empty()) return std::nullopt;
  auto fields = extract::splitAtCommas(first.front());
  if (fields.size() != 2) return std::nullopt;
  return CurrentJob{std::move(fields[0]), std::move(fields[1])};
}

std::filesystem::path jobFilePath(const std::filesystem::path& settingsFolder, const std::string& jobFile) {
  return settingsFolder / kJobFolder / jobFile;
}

JobLines readJobLines(const std::filesystem::path& jobFile) {
  auto decoded = readLines(jobFile, true, static_cast<std::size_t>(-1));
  return {std::move(decoded.lines), decoded.undecodableLine};
}

std::string undecodableJobLineMessage(std::string_view jobName, std::size_t line) {
  const std::string number = std::to_string(line);
  return "抽出ジョブ「" + std::string(jobName) + "」の " + number +
         " 行目は CP932 でも UTF-8 でもないため読み込めません。\r\n" + number + " 行目から後のセル指定は使われません。";
}

}  // namespace tablinor::jobs
