// The list saved as an .xlsx workbook, read back by openpyxl (tests/support/xlsx_cells.py): the
// header and rows as the list shows them, every cell a text cell, nothing taken for a formula.
#include "listout/list_workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

namespace {

// Every cell of the workbook as openpyxl reads it: "SHEET\tADDRESS\tKIND\tTEXT" lines.
std::string cellsOf(const std::filesystem::path& file) {
  // The script path is built from TABLINOR_SOURCE; without that variable the test has to run from
  // the project's root folder.
  const char* source = std::getenv("TABLINOR_SOURCE");
  std::string output;
  const int status = test::runCommand(std::string("/usr/bin/python3 '") + (source ? source : ".") +
                                          "/tests/support/xlsx_cells.py' '" + file.string() + "'",
                                      &output);
  // This text equals no expected cell list, so a failing script shows up as a mismatch in the
  // caller's comparison.
  if (status != 0) return "<openpyxl failed>";
  // If the output has no line feed, find gives npos, npos + 1 wraps to 0 and the whole output is
  // returned instead of throwing.
  return output.substr(output.find('\n') + 1);  // after the "== FILE" line
}

// Five fixed columns come first, then the value columns. The calls below pass 2 for the last two
// headers, B2 and "C3,-,/".
const std::vector<std::string> kHeaders{"No", "ファイル名▲", "拡張子", "更新日時", "シート名", "B2", "C3,-,/"};

}  // namespace

TEST(ListWorkbook, OpenpyxlReadsTheListAsTextCellsWithAndWithoutDetails) {
  TempDir dir;
  // The fields follow the header order. The third row ends after the time, and the expected lists
  // hold no cell at all for its missing fields, not empty ones.
  const std::vector<listout::ListRow> rows{
      {"     1", "見積 1.xlsx", "xlsx", "2026/12/01 09:30:00", "一覧", "00123", "=1+1"},
      {"     2", "b.csv", "csv", "2026/12/02 10:00:00", "b", "two\nlines, and \"quotes\"", "-54821"},
      {"     3", "readme.md", "md", "2026/12/03 11:00:00"},  // a plain file: no sheet, no values
  };
  // Without details the extension and time columns drop out and the later ones move left: the
  // sheet name goes from column E to C and the first value from F to D. The texts "00123", "=1+1"
  // and "-54821" must come back unchanged with kind text. The line feed inside a value appears as
  // a backslash and n, which keeps one line per cell.
  const struct {
    bool details;
    const char* cells;
  } cases[] = {
      {true,
       "リスト\tA1\ttext\tNo\nリスト\tB1\ttext\tファイル名▲\nリスト\tC1\ttext\t拡張子\nリスト\tD1\ttext\t更新日時\n"
       "リスト\tE1\ttext\tシート名\nリスト\tF1\ttext\tB2\nリスト\tG1\ttext\tC3,-,/\n"
       "リスト\tA2\ttext\t     1\nリスト\tB2\ttext\t見積 1.xlsx\nリスト\tC2\ttext\txlsx\n"
       "リスト\tD2\ttext\t2026/12/01 09:30:00\nリスト\tE2\ttext\t一覧\nリスト\tF2\ttext\t00123\n"
       "リスト\tG2\ttext\t=1+1\n"
       "リスト\tA3\ttext\t     2\nリスト\tB3\ttext\tb.csv\nリスト\tC3\ttext\tcsv\n"
       "リスト\tD3\ttext\t2026/12/02 10:00:00\nリスト\tE3\ttext\tb\n"
       "リスト\tF3\ttext\ttwo\\nlines, and \"quotes\"\nリスト\tG3\ttext\t-54821\n"
       "リスト\tA4\ttext\t     3\nリスト\tB4\ttext\treadme.md\nリスト\tC4\ttext\tmd\n"
       "リスト\tD4\ttext\t2026/12/03 11:00:00\n"},
      {false,
       "リスト\tA1\ttext\tNo\nリスト\tB1\ttext\tファイル名▲\nリスト\tC1\ttext\tシート名\nリスト\tD1\ttext\tB2\n"
       "リスト\tE1\ttext\tC3,-,/\n"
       "リスト\tA2\ttext\t     1\nリスト\tB2\ttext\t見積 1.xlsx\nリスト\tC2\ttext\t一覧\nリスト\tD2\ttext\t00123\n"
       "リスト\tE2\ttext\t=1+1\n"
       "リスト\tA3\ttext\t     2\nリスト\tB3\ttext\tb.csv\nリスト\tC3\ttext\tb\n"
       "リスト\tD3\ttext\ttwo\\nlines, and \"quotes\"\nリスト\tE3\ttext\t-54821\n"
       "リスト\tA4\ttext\t     3\nリスト\tB4\ttext\treadme.md\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    const auto file = dir / (c.details ? "details.xlsx" : "plain.xlsx");
    ASSERT_TRUE(listout::writeListWorkbook(file, kHeaders, rows, 2, c.details));
    EXPECT_EQ(cellsOf(file), c.cells);
  }
}

TEST(ListWorkbook, ATextLongerThanAnXlsxCellHoldsFailsAndLeavesAnEarlierListAsItWas) {
  TempDir dir;
  const auto file = dir / "list.xlsx";
  test::writeFile(file, "an earlier list");
  // One character over the limit. With details off, the first value lands in the fourth column,
  // below the header row, hence D2 in the expected reason.
  const std::vector<listout::ListRow> rows{{"     1", "a.csv", "csv", "", "a", std::string(32768, 'x'), ""}};
  auto written = listout::writeListWorkbook(file, kHeaders, rows, 2, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().reason, "cell D2 of the list is longer than the 32,767 characters an xlsx cell holds");
  // The earlier content is not even a workbook, so finding it unchanged shows that the failed call
  // did not touch the target.
  EXPECT_EQ(test::readFile(file), "an earlier list");

  // Exactly the limit, in characters not bytes, fits.
  const std::vector<listout::ListRow> fits{{"     1", "a.csv", "csv", "", "a", std::string(32767, 'x'), ""},
                                           {"     2", "b.csv", "csv", "", "b",
                                            [] {
                                              // Each of these letters takes three bytes in UTF-8,
                                              // so the text is 98,301 bytes long but 32,767
                                              // characters; a limit counted in bytes would refuse
                                              // it.
                                              std::string kana;
                                              for (int i = 0; i < 32767; ++i) kana += "あ";
                                              return kana;
                                            }(),
                                            ""}};
  // The same path still holds the earlier list, so this also checks that a successful write
  // replaces an existing file.
  EXPECT_TRUE(listout::writeListWorkbook(file, kHeaders, fits, 2, false));
}
