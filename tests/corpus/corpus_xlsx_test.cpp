// Every xlsx/xlsm of the shared corpus either opens or fails with a reason, and every worksheet
// of those that open can be read (the cells A1..J20), without a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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
  auto files = corpusWorkbooks(*corpus);
  ASSERT_FALSE(files.empty()) << "no xlsx or xlsm files in " << *corpus;
  // And the workbooks that SheetJS and Gnumeric wrote at build time.
  for (const auto& file : corpusWorkbooks(test::fixture("writers"))) files.push_back(file);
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

TEST(CorpusXlsx, WriteBackChangesOnlyTheWrittenCell) {
  // Into a copy of every workbook that opens: a text into B2 of each worksheet and into a cell
  // past its data, one save; the saved file reads back the texts and every other cell of
  // A1..J20 as before. A refusal must say why and leave the copy as it was.
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  std::vector<std::string> cells;
  for (int row = 1; row <= 20; ++row)
    for (char column = 'A'; column <= 'J'; ++column) cells.push_back(column + std::to_string(row));
  const std::string written = "corpus <&> 書き戻し";
  test::TempDir dir;
  Application app;
  size_t saved = 0;
  for (const auto& file : corpusWorkbooks(*corpus)) {
    const auto copy = dir / ("copy" + file.extension().string());
    std::filesystem::remove(copy);
    std::filesystem::copy_file(file, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::map<std::string, std::vector<std::string>> before;
    {
      auto book = app.open(copy);
      if (!book) continue;
      const auto original = test::readFile(copy);
      bool refused = false;
      for (const auto& name : (*book)->worksheets()) {
        auto sheet = (*book)->worksheet(name);
        for (auto& value : sheet->values(cells))
          before[name].push_back(value ? textOf(value.value()).value_or("#") : "!");
        for (const char* address : {"B2", "K30"}) {
          auto set = sheet->setText(address, written);
          if (!set) {
            EXPECT_FALSE(set.error().reason.empty()) << file;
            refused = true;
          }
        }
      }
      auto result = (*book)->save();
      if (!result) {
        EXPECT_FALSE(result.error().reason.empty()) << file;
        EXPECT_EQ(test::readFile(copy), original) << file;
        continue;
      }
      if (refused) continue;
      ++saved;
    }
    auto book = app.open(copy);
    ASSERT_TRUE(book) << file << ": the saved copy does not open: " << book.error().reason;
    for (const auto& [name, texts] : before) {
      auto sheet = (*book)->worksheet(name);
      ASSERT_TRUE(sheet) << file << " " << name;
      auto after = sheet->values(cells);
      for (size_t i = 0; i < cells.size(); ++i) {
        const std::string text = after[i] ? textOf(after[i].value()).value_or("#") : "!";
        EXPECT_EQ(text, cells[i] == "B2" ? written : texts[i]) << file << " [" << name << "]!" << cells[i];
      }
      EXPECT_EQ(textOf(sheet->value("K30").value()), written) << file << " " << name;
    }
  }
  EXPECT_GT(saved, 100u);
}
