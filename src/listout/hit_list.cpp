#include "listout/hit_list.h"

#include "common/atomic_file.h"
#include "listout/list_workbook.h"

namespace tablinor::listout {
namespace {

void appendCsvField(std::string& line, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string hitCsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    appendCsvField(line, fields[i]);
  }
  return line + "\r\n";
}

Result<void> writeHitList(const std::filesystem::path& path, HitListFormat format,
                          const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  if (format == HitListFormat::Csv) {
    std::string text = hitCsvLine(header);
    for (const auto& row : rows) text += hitCsvLine(row);
    return writeWholeFile(path, text);
  }
  auto book = TextWorkbook::create(header);
  if (!book) return book.error();
  for (const auto& row : rows)
    if (auto added = (*book)->addRow(row); !added) return added.error();
  auto bytes = (*book)->finish();
  if (!bytes) return bytes.error();
  return writeWholeFile(path, *bytes);
}

}  // namespace tablinor::listout
