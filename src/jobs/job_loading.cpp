#include "jobs/job_loading.h"

#include <string_view>

#include "common/cp932.h"
#include "common/utf8.h"
#include "common/text_file.h"
#include "extract/cell_spec.h"

namespace tablinor::jobs {
namespace {

// Settings files are tiny; anything larger is not one.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;

// Decodes the file line by line, so that a line that cannot be decoded ends the reading without
// losing the lines before it. Stops before the first empty line when `stopAtEmpty`, and after
// `maxLines` lines.
std::vector<std::string> readLines(const std::filesystem::path& path, bool stopAtEmpty, std::size_t maxLines) {
  std::vector<std::string> lines;
  auto bytes = readFileBytes(path, kMaxSettingsBytes);
  if (!bytes) return lines;
  std::string_view text = *bytes;
  const bool utf8 = text.substr(0, cp932::kUtf8Bom.size()) == cp932::kUtf8Bom;
  if (utf8) text.remove_prefix(cp932::kUtf8Bom.size());
  // CP932 trail bytes never take the values of CR or LF, so lines split safely on raw bytes.
  for (std::string_view raw : splitLines(text)) {
    if (lines.size() >= maxLines) break;
    std::optional<std::string> line;
    if (utf8) {
      if (utf8::isValid(raw)) line = std::string(raw);
    } else {
      line = cp932::toUtf8(raw);
    }
    if (!line || (stopAtEmpty && line->empty())) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

std::optional<CurrentJob> readCurrentJob(const std::filesystem::path& settingsFolder) {
  const auto first = readLines(settingsFolder / kCurrentJobFile, false, 1);
  if (first.empty()) return std::nullopt;
  auto fields = extract::splitAtCommas(first.front());
  if (fields.size() != 2) return std::nullopt;
  return CurrentJob{std::move(fields[0]), std::move(fields[1])};
}

std::filesystem::path jobFilePath(const std::filesystem::path& settingsFolder, const std::string& jobFile) {
  return settingsFolder / kJobFolder / jobFile;
}

std::vector<std::string> readJobLines(const std::filesystem::path& jobFile) {
  return readLines(jobFile, true, static_cast<std::size_t>(-1));
}

}  // namespace tablinor::jobs
