#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "spreadsheet/formula_test_support.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xls_test_support.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

// Every .xls of the shared corpus (real files from many writers, some damaged or hostile on
// purpose) either opens or fails with a reason, and every worksheet of those that open reads.
TEST(CorpusXls, EveryFileOpensOrFailsWithAReason) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus is not there: the xls corpus sweep did not run";
  std::vector<std::filesystem::path> files;
  // The corpus, and the workbooks that SheetJS and Gnumeric wrote at build time.
  for (const auto& root : {*corpus, test::fixture("writers")})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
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

// Write-back on every corpus workbook that opens: three texts into its first worksheet (an
// existing cell, one of the first row, one far below), then the saved file opens and holds them;
// a refused edit gives a reason and leaves the file byte for byte as it was.
TEST(CorpusXls, WriteBackKeepsEveryWorkbookReadable) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus is not there: the xls write-back sweep did not run";
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"B2", "written back"}, {"A1", "first"}, {"K300", "far below"}};
  std::size_t saved = 0;
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& root : {*corpus, test::fixture("writers")})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) entries.push_back(entry);
  for (const auto& entry : entries) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xls") continue;
    SCOPED_TRACE(entry.path().string());
    const auto copy = dir / "book.xls";
    std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string before = test::readFile(copy);
    Application app;
    auto book = app.open(copy);
    if (!book || (*book)->worksheets().empty()) continue;
    const std::string sheetName = (*book)->worksheets().front();
    auto sheet = (*book)->worksheet(sheetName);
    bool refused = false;
    for (const auto& [address, text] : edits) {
      auto ok = sheet->setText(address, text);
      if (!ok) {
        EXPECT_FALSE(ok.error().reason.empty());
        refused = true;
      }
    }
    auto written = (*book)->save();
    (*book)->close();
    if (!written) {
      EXPECT_FALSE(written.error().reason.empty());
      EXPECT_EQ(test::readFile(copy), before);
    }
    if (refused || !written) continue;
    ++saved;
    auto again = app.open(copy);
    ASSERT_TRUE(again) << again.error().reason;
    auto reread = (*again)->worksheet(sheetName);
    ASSERT_TRUE(reread);
    for (const auto& [address, text] : edits) {
      auto v = reread->value(address);
      ASSERT_TRUE(v) << v.error().reason;
      EXPECT_EQ(textOf(*v), text) << address;
    }
  }
  EXPECT_GT(saved, 50u);
}

// Rewriting a text cell with its own text changes nothing: on files that Excel wrote (with
// INDEX and DBCELL records, rows without cells, blocks of 32 rows, EXTSST) the new Workbook
// stream is byte for byte the old one, so the offsets and DBCELLs are computed as Excel does.
TEST(CorpusXls, RewritingATextWithItselfKeepsExcelsStreamIdentical) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus is not there: the xls identity check did not run";
  test::TempDir dir;
  for (const char* name : {"calamine/issue444.xls", "calamine/merged_range.xls", "xlrd/xf_class.xls",
                           "calamine/gh548_incorrect_sst_unique_count.xls", "calamine/sst_continue.xls",
                           "calamine/optional_records.xls", "xlrd/profiles.xls", "xlrd/Formate.xls"}) {
    SCOPED_TRACE(name);
    const auto original = *corpus / name;
    const auto copy = dir / std::filesystem::path(name).filename().string();
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Application app;
    auto book = app.open(copy);
    ASSERT_TRUE(book) << book.error().reason;
    auto sheet = (*book)->worksheet((*book)->worksheets().front());
    std::string address, text;
    for (int r = 1; r <= 20 && address.empty(); ++r)
      for (char c = 'A'; c <= 'J' && address.empty(); ++c) {
        auto v = sheet->value(c + std::to_string(r));
        if (v && v->kind() == Value::Kind::Text && !v->str().empty()) {
          address = c + std::to_string(r);
          text = v->str();
        }
      }
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(sheet->setText(address, text));
    ASSERT_TRUE((*book)->save());
    (*book)->close();
    EXPECT_EQ(test::xls::differingStreams(original, copy), "");
  }
}

// Formula texts over the whole corpus, against openpyxl's reading of LibreOffice's xlsx of
// each file (made once with the fixtures): every text rendered from tokens equals it,
// normalised where the writers legitimately differ (formula_test_support.h). Cells whose tokens
// are not rendered stay without text and are counted, as are those LibreOffice could not read
// (it writes "#NAME" for a name or function it does not know).
TEST(CorpusXls, FormulaTextsMatchLibreOfficesReading) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus is not there: the xls formula sweep did not run";
  const auto lines = test::readFormulaTsv(test::fixture("formulas/corpus.tsv"));
  ASSERT_FALSE(lines.empty());
  ASSERT_NE(lines.front().file, "absent")
      << "the fixtures were written without the corpus: delete the build's fixtures/.complete and run ctest again";
  // Cells that LibreOffice reads otherwise than their tokens say, each checked by hand: the
  // text expected instead, and why.
  const std::map<std::string, std::pair<const char*, const char*>> libreOfficeReadsOtherwise = {
      {"sheetjs/formula_stress_test.xls Information!B2",
       {"=ERROR.TYPE(#VALUE!)", "it drops the error constant that is the only argument"}},
      {"sheetjs/formula_stress_test.xls Statistical!B34",
       {"=HYPGEOMDIST(C34,D34,E34,F34)", "it writes the newer HYPGEOM.DIST with a fifth argument"}},
  };
  std::map<std::string, std::vector<test::TsvFormula>> byFile;
  for (std::size_t i = 1; i < lines.size(); ++i) byFile[lines[i].file].push_back(lines[i]);
  std::size_t rendered = 0, withoutText = 0, compared = 0, unreadByLibreOffice = 0, onlyRendered = 0, unopened = 0;
  for (const auto& [file, independent] : byFile) {
    SCOPED_TRACE(file);
    const auto opened = test::formulasOf(*corpus / file);
    if (!opened) {
      ++unopened;  // EveryFileOpensOrFailsWithAReason checks those
      continue;
    }
    const auto& read = *opened;
    rendered += read.rendered.size();
    withoutText += read.bare.size();
    test::FormulaTexts theirs;
    for (const auto& line : independent) theirs[{line.sheet, line.cell}] = line.text;
    for (const auto& [at, text] : read.rendered) {
      const auto found = theirs.find(at);
      if (found == theirs.end()) {
        ++onlyRendered;  // the other cells of an array formula, which xlsx gives no formula
        continue;
      }
      if (found->second.find("#NAME") != std::string::npos) {
        ++unreadByLibreOffice;
        continue;
      }
      ++compared;
      const auto otherwise = libreOfficeReadsOtherwise.find(file + " " + at.first + "!" + at.second);
      if (otherwise != libreOfficeReadsOtherwise.end()) {
        EXPECT_EQ(text, otherwise->second.first) << otherwise->second.second;
        continue;
      }
      EXPECT_EQ(test::normalisedFormula(text), test::normalisedFormula(found->second))
          << at.first << "!" << at.second << ": " << text << " / " << found->second;
    }
  }
  std::cout << "xls formula cells: " << rendered << " rendered, " << withoutText << " without text; " << compared
            << " compared with LibreOffice's, " << unreadByLibreOffice << " it could not read, " << onlyRendered
            << " it gives no formula; " << unopened << " files that do not open\n";
  EXPECT_GT(compared, 1000u);
}
