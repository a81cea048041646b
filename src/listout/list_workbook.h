// The list (or the hits of a find) as an Excel workbook (.xlsx): one sheet, the header row, then
// one row per list row, the columns of the saved list (the extension and time only with the
// details toggle on). The texts go in as the list shows them: every cell a text cell, so a number
// read as text stays text, and nothing in a cell is ever taken for a formula. Rows are streamed to
// a private temporary folder (memory does not grow with the list) and the workbook's bytes come
// back at the end, for the caller to write where the list goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "listout/saved_list.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace tablinor::listout {

// What an xlsx cell holds at most (Excel's limit); a longer text fails the list with its place.
inline constexpr std::size_t kMaxWorkbookCellCharacters = 32767;

// One sheet of text cells, a header row first, streamed to a private temporary folder.
class TextWorkbook {
 public:
  static Result<std::unique_ptr<TextWorkbook>> create(const std::vector<std::string>& header);
  ~TextWorkbook();
  TextWorkbook(const TextWorkbook&) = delete;
  TextWorkbook& operator=(const TextWorkbook&) = delete;

  // The next row; an empty text leaves its cell empty.
  Result<void> addRow(const std::vector<std::string>& texts);

  // The complete workbook's bytes. The workbook takes no more rows after it.
  Result<std::string> finish();

 private:
  explicit TextWorkbook(std::filesystem::path folder);

  const std::filesystem::path folder_;  // private to this workbook, removed with it
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::uint32_t nextRow_ = 0;
};

// The texts of a list row (or of the list's headers) in the saved list's columns: the number, the
// file name, [the extension and the time,] the sheet and `cellCount` values.
std::vector<std::string> listWorkbookColumns(const ListRow& row, std::size_t cellCount, bool details);

// The whole list as an xlsx file at `path`, through a temporary file and a rename (a list saved
// there before stays as it was on a failure).
Result<void> writeListWorkbook(const std::filesystem::path& path, const std::vector<std::string>& headers,
                               const std::vector<ListRow>& rows, std::size_t cellCount, bool details);

}  // namespace tablinor::listout
