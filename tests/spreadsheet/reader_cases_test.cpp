// Workbooks that spreadsheet programs open without a word and that a reader easily gets wrong
// (tests/fixtures/reading.py writes them and checks each against xlrd, openpyxl or LibreOffice):
// each cell is asked alone, in a workbook opened for it, so no other cell can help it along.
#include <gtest/gtest.h>

#include <set>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xls_test_support.h"
#include "support/cell_alone.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::aloneAt;
using tablinor::test::fixture;

TEST(ReaderCases, EachCellAloneReadsAsTheWritingToolWasTold) {
  const struct {
    const char* file;
    const char* address;
    const char* expected;
  } cases[] = {
      // xlwt stores rows in the order they were first touched: row 10 first.
      {"out_of_order.xls", "A1", "text:row1"},
      {"out_of_order.xls", "B1", "number:1.5"},
      {"out_of_order.xls", "A3", "bool:True"},
      {"out_of_order.xls", "D3", "number:12345.678"},
      {"out_of_order.xls", "C5", "text:row5 日本語"},
      {"out_of_order.xls", "A10", "text:row10"},
      {"out_of_order.xls", "B2", "empty:"},
      // MULBLANK runs of rows 20 and 15 come before every value.
      {"mulblank_first.xls", "A1", "text:r1c1"},
      {"mulblank_first.xls", "D3", "number:303"},
      {"mulblank_first.xls", "A15", "text:beside a run"},
      {"mulblank_first.xls", "C15", "empty:"},
      // Two records for A1: the later one counts.
      {"cell_twice.xls", "A1", "text:second"},
      {"cell_twice.xls", "B1", "number:1"},
      // FORMULA records under the old id 0x0406, with their cached results (Gnumeric's).
      {"formula_0406.xls", "B1", "number:42"},
      {"formula_0406.xls", "C1", "text:text 21"},  // the text follows in a STRING record
      {"formula_0406.xls", "D1", "bool:True"},
      {"formula_0406.xls", "E1", "error:#DIV/0!"},
      {"formula_0406.xls", "A2", "text:plain"},
      // BIFF5 with the minor version 0x0580 in every BOF.
      {"biff5_0580.xls", "A1", "text:biff5 text"},
      {"biff5_0580.xls", "B1", "number:2.25"},
      {"biff5_0580.xls", "A2", "text:second row"},
      // The active tab is an Excel 4 macro sheet.
      {"macro_active.xlsm", "A1", "text:macro text"},
      {"macro_active.xlsm", "A2", "number:12.5"},
      {"macro_active.xlsm", "B3", "bool:True"},
      // Rows 10, 5, 1; and a large part of 3,000 rows written backwards.
      {"backwards.xlsx", "A1", "text:row1"},
      {"backwards.xlsx", "C5", "number:5.5"},
      {"backwards.xlsx", "B10", "bool:True"},
      {"backwards_large.xlsx", "A1", "text:text 1"},
      {"backwards_large.xlsx", "D2", "text:more text in row 2"},
      {"backwards_large.xlsx", "E3000", "number:9000"},
      // A negative serial is no date (Excel shows ####): its text is the plain number.
      {"negative_dates.xls", "A1", "date:-5"},
      {"negative_dates.xls", "A2", "date:-0.5"},
      {"negative_dates.xls", "A3", "date:2023/03/15"},
      {"negative_dates.xlsx", "A1", "date:-5"},
      {"negative_dates.xlsx", "A2", "date:-0.5"},
      {"negative_dates_1904.xlsx", "A1", "date:-5"},
      {"negative_dates_1904.xlsx", "A3", "date:2027/03/16"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aloneAt(fixture(std::string("reading/") + c.file), c.address), c.expected) << c.file << " " << c.address;
}

TEST(ReaderCases, AnActiveMacroSheetIsTheActiveSheetButNoWorksheet) {
  Application app;
  auto book = app.open(fixture("reading/macro_active.xlsm"));
  ASSERT_TRUE(book) << book.error().reason;
  EXPECT_EQ((*book)->activeSheet()->name(), "Macro1");
  EXPECT_EQ((*book)->worksheets(), std::vector<std::string>{"Sheet"});
  auto sheet = (*book)->activeSheet();
  EXPECT_FALSE(sheet->setText("A1", "new")) << "write-back stays limited to worksheets";
}

TEST(ReaderCases, WriteBackReplacesTheRecordThatTheReadFound) {
  // A1 is held twice; the read shows the later record, so the write must replace that one, or
  // the saved file would still show the old text while the run reported success.
  test::TempDir dir;
  const auto path = dir / "cell_twice.xls";
  std::filesystem::copy_file(fixture("reading/cell_twice.xls"), path);
  {
    Application app;
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    ASSERT_TRUE((*book)->activeSheet()->setText("A1", "new"));
    ASSERT_TRUE((*book)->save());
  }
  EXPECT_EQ(aloneAt(path, "A1"), "text:new");
  const std::set<std::string> expected = {"Twice\tA1\ttext\tnew", "Twice\tB1\tnumber\t1", "Twice\tB3\tnumber\t2"};
  EXPECT_EQ(test::xls::xlrdCells(path), expected);
}

#ifdef TABLINOR_CLI
// A write-back into the xlwt file whose row 10 comes first: A1 must be found and rewritten, and
// nothing else may change, as xlrd sees the saved file.
TEST(ReaderCases, WriteBackIntoRowsOutOfOrderRewritesTheRightCellOnly) {
  test::TempDir dir;
  const auto original = fixture("reading/out_of_order.xls");
  const auto copy = dir / "books" / "out_of_order.xls";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(original, copy);
  const std::string command = "TABLINOR_HOME=" + test::xls::shellQuote((dir / "home").string()) + " " +
                              test::xls::shellQuote(TABLINOR_CLI) + " -e xls -c 'A1,row,ROW,データ置換' " +
                              test::xls::shellQuote(copy.parent_path().string());
  std::string out;
  ASSERT_EQ(test::runCommand(command, &out), 0) << out;
  EXPECT_NE(out.find("ROW1"), std::string::npos) << out;

  std::set<std::string> expected = test::xls::xlrdCells(original);
  ASSERT_EQ(expected.erase("Data\tA1\ttext\trow1"), 1u);
  expected.insert("Data\tA1\ttext\tROW1");
  EXPECT_EQ(test::xls::xlrdCells(copy), expected);
}
#endif
