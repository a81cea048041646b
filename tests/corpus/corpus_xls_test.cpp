#include <gtest/gtest.h>

#include <algorithm>

#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

// Every .xls of the shared corpus (real files from many writers, some damaged or hostile on
// purpose) either opens or fails with a reason, and every worksheet of those that open reads.
TEST(CorpusXls, EveryFileOpensOrFailsWithAReason) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus is not there: the xls corpus sweep did not run";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".xls") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::vector<std::string> addresses;
  for (int r = 1; r <= 20; ++r)
    for (char c = 'A'; c <= 'J'; ++c) addresses.push_back(c + std::to_string(r));
  Application app;
  std::size_t opened = 0, valuesRead = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    auto book = app.open(file);
    if (!book) {
      EXPECT_FALSE(book.error().reason.empty());
      continue;
    }
    ++opened;
    for (const auto& name : (*book)->worksheets()) {
      auto sheet = (*book)->worksheet(name);
      ASSERT_TRUE(sheet);
      for (const auto& value : sheet->values(addresses)) {
        if (value) {
          ++valuesRead;
        } else {
          EXPECT_FALSE(value.error().reason.empty());
        }
      }
    }
    (void)(*book)->activeSheet();
  }
  // Most of the corpus is ordinary workbooks.
  EXPECT_GT(opened, files.size() * 3 / 4);
  EXPECT_GT(valuesRead, 0u);
}
