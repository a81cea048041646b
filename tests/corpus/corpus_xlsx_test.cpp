// Every xlsx/xlsm of the shared corpus either opens or fails with a reason, and every worksheet
// of those that open can be read (the cells A1..J20), without a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>

#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

std::vector<std::filesystem::path> corpusWorkbooks(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".xlsx" || ext == ".xlsm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(CorpusXlsx, EveryWorkbookOpensOrFailsWithAReason) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  const auto files = corpusWorkbooks(*corpus);
  ASSERT_FALSE(files.empty()) << "no xlsx or xlsm files in " << *corpus;
  std::vector<std::string> cells;
  for (int row = 1; row <= 20; ++row)
    for (char column = 'A'; column <= 'J'; ++column) cells.push_back(column + std::to_string(row));

  Application app;
  size_t opened = 0;
  for (const auto& file : files) {
    auto book = app.open(file);
    if (!book) {
      EXPECT_FALSE(book.error().reason.empty()) << file;
      continue;
    }
    ++opened;
    EXPECT_TRUE((*book)->activeSheet()) << file;
    for (const auto& name : (*book)->worksheets()) {
      auto sheet = (*book)->worksheet(name);
      ASSERT_TRUE(sheet) << file << ": " << name;
      for (auto& value : sheet->values(cells))
        EXPECT_TRUE(value) << file << " [" << name << "]: " << value.error().reason;
    }
  }
  // Nearly all of them are sound workbooks: a reader that rejects many is broken.
  EXPECT_GE(opened * 10, files.size() * 9) << opened << " of " << files.size() << " opened";
}
