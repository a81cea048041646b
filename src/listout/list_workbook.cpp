#include "listout/list_workbook.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/text_file.h"
#include "common/utf8.h"
#include "listout/libxlsxwriter_on_demand.h"

namespace tablinor::listout {
// libxlsxwriter is opened on the first workbook (TextWorkbook::create requires it).
using namespace libxlsxwriter_on_demand;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "list.xlsx";
constexpr const char* kSheetName = "リスト";

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// "C12" for the message of a cell that cannot be written.
std::string cellName(std::uint32_t row, std::uint16_t column) {
  std::string letters;
  for (unsigned n = column + 1u; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters + std::to_string(row + 1);
}

Error writerError(const std::string& what, lxw_error error) {
  return makeError(ErrorCode::Io, what + ": " + lxw_strerror(error));
}

}  // namespace

TextWorkbook::TextWorkbook(fs::path folder) : folder_(std::move(folder)) {}

TextWorkbook::~TextWorkbook() {
  if (workbook_) workbook_close(workbook_);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

Result<std::unique_ptr<TextWorkbook>> TextWorkbook::create(const std::vector<std::string>& header) {
  if (auto loaded = libxlsxwriter_on_demand::require(); !loaded) return loaded.error();
  std::error_code ec;
  fs::path pattern = fs::temp_directory_path(ec);
  if (ec) pattern = "/tmp";
  std::string folder = (pattern / "tablinor-list-XXXXXX").string();
  if (!::mkdtemp(folder.data()))
    return makeError(ErrorCode::Io,
                     "cannot make a temporary folder for the workbook: " + std::string(std::strerror(errno)));
  std::unique_ptr<TextWorkbook> book(new TextWorkbook(folder));
  const std::string file = (book->folder_ / kFileName).string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = folder.data();
  book->workbook_ = workbook_new_opt(file.c_str(), &options);
  if (!book->workbook_) return makeError(ErrorCode::Io, "cannot start the workbook");
  book->sheet_ = workbook_add_worksheet(book->workbook_, kSheetName);
  if (!book->sheet_) return makeError(ErrorCode::Io, "cannot add the list's sheet to the workbook");
  if (auto added = book->addRow(header); !added) return added.error();
  worksheet_freeze_panes(book->sheet_, 1, 0);
  return book;
}

std::vector<std::string> listWorkbookColumns(const ListRow& row, std::size_t cellCount, bool details) {
  std::vector<std::string> texts;
  texts.reserve(5 + cellCount);
  for (std::size_t i = 0; i < 5 + cellCount; ++i)
    if (details || (i != 2 && i != 3)) texts.push_back(i < row.size() ? row[i] : std::string());
  return texts;
}

Result<void> TextWorkbook::addRow(const std::vector<std::string>& texts) {
  if (!sheet_) return makeError(ErrorCode::Unsupported, "the workbook is complete");
  if (nextRow_ >= LXW_ROW_MAX) return makeError(ErrorCode::Refused, "the list has more rows than an xlsx sheet holds");
  for (std::size_t column = 0; column < texts.size() && column < LXW_COL_MAX; ++column) {
    const std::string& text = texts[column];
    if (text.empty()) continue;
    const auto col = static_cast<lxw_col_t>(column);
    if (!utf8::isValid(text))
      return makeError(ErrorCode::Refused, "cell " + cellName(nextRow_, col) + " of the list is not valid UTF-8");
    if (characterCount(text) > kMaxWorkbookCellCharacters)
      return makeError(ErrorCode::Refused, "cell " + cellName(nextRow_, col) +
                                               " of the list is longer than the 32,767 characters an xlsx cell holds");
    if (const lxw_error error = worksheet_write_string(sheet_, nextRow_, col, text.c_str(), nullptr))
      return writerError("cannot write cell " + cellName(nextRow_, col) + " of the list", error);
  }
  ++nextRow_;
  return {};
}

Result<std::string> TextWorkbook::finish() {
  if (!workbook_) return makeError(ErrorCode::Unsupported, "the workbook is complete");
  sheet_ = nullptr;
  const lxw_error closed = workbook_close(std::exchange(workbook_, nullptr));
  if (closed) return writerError("cannot write the workbook", closed);
  return readFileBytes(folder_ / kFileName, std::size_t{1} << 30);
}

Result<void> writeListWorkbook(const fs::path& path, const std::vector<std::string>& headers,
                               const std::vector<ListRow>& rows, std::size_t cellCount, bool details) {
  auto book = TextWorkbook::create(listWorkbookColumns(headers, cellCount, details));
  if (!book) return book.error();
  for (const ListRow& row : rows)
    if (auto added = (*book)->addRow(listWorkbookColumns(row, cellCount, details)); !added) return added.error();
  auto bytes = (*book)->finish();
  if (!bytes) return bytes.error();
  return writeWholeFile(path, *bytes);
}

}  // namespace tablinor::listout
