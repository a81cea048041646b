#include "extract/row_text.h"

#include <cstdio>

#include "extract/cell_spec.h"

namespace tablinor::extract {

std::string runningNumberText(std::int64_t count) {
  const std::string padded = "     " + std::to_string(count);
  return padded.substr(padded.size() - 6);
}

std::string timeText(const LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

std::string modificationTimeText(const std::filesystem::path& path) {
  const auto seconds = modificationTime(path);
  if (!seconds) return {};
  const auto local = localTime(*seconds);
  return local ? timeText(*local) : std::string();
}

std::string modificationTimeText(std::int64_t nanosecondsSinceEpoch) {
  // Whole seconds rounded down, as stat's tv_sec, also before 1970.
  constexpr std::int64_t kNanoseconds = 1000000000;
  std::int64_t seconds = nanosecondsSinceEpoch / kNanoseconds;
  if (nanosecondsSinceEpoch % kNanoseconds < 0) --seconds;
  const auto local = localTime(seconds);
  return local ? timeText(*local) : std::string();
}

std::string_view fileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> extensionOf(std::string_view path) {
  const std::string_view name = fileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

bool isWorkbookType(std::string_view extension) {
  std::string upper(extension);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return upper == "XLS" || upper == "XLSX" || upper == "XLSM" || upper == "CSV" || upper == "TXT" || upper == "ODS";
}

FileKind fileKind(const std::optional<std::string>& extension, std::string_view targetText) {
  if (targetText.empty()) return extension && isWorkbookType(*extension) ? FileKind::Workbook : FileKind::Plain;
  if (!extension) return FileKind::Skipped;
  // The targets looked at in place, not split into copies: this runs for every file of a walk.
  for (std::size_t start = 0;;) {
    const std::size_t comma = targetText.find(',', start);
    const std::string_view target =
        targetText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (target == *extension) return isWorkbookType(target) ? FileKind::Workbook : FileKind::Plain;
    if (comma == std::string_view::npos) return FileKind::Skipped;
    start = comma + 1;
  }
}

}  // namespace tablinor::extract
