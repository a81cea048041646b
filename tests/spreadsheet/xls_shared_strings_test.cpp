// xls shared strings are found on demand: the strings before an asked one are passed over, only
// the asked ones decoded. Whatever the order and company of the asks, on one open workbook or a
// fresh one, each cell reads the text xlwt was given, across CONTINUE records and strings split
// between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xls_test_support.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

constexpr int kStrings = 3000;

// The text of row `i` (0-based), as the generator below writes it: lengths up to 600 bytes,
// Latin and Japanese (so 8-bit and 16-bit characters), many crossing a record boundary.
std::string writtenText(int i) {
  std::string s = std::to_string(i) + ":";
  for (int k = 0; k < i % 150; ++k) s += i % 3 == 0 ? "\xE3\x81\x82\xE3\x81\x84" : "abc";
  return s;
}

}  // namespace

TEST(XlsSharedStrings, EachTextReadsTheSameAloneInAnyOrderOrAllTogether) {
  test::TempDir dir;
  const auto path = dir / "strings.xls";
  const std::string script =
      "import sys, xlwt\n"
      "wb = xlwt.Workbook(encoding='utf-8')\n"
      "ws = wb.add_sheet('S')\n"
      "for i in range(" +
      std::to_string(kStrings) +
      "):\n"
      "    ws.write(i, 0, str(i) + ':' + ('\\u3042\\u3044' if i % 3 == 0 else 'abc') * (i % 150))\n"
      "wb.save(sys.argv[1])\n";
  test::writeFile(dir / "make.py", script);
  std::string out;
  ASSERT_EQ(test::runCommand("/usr/bin/python3 " + test::xls::shellQuote((dir / "make.py").string()) + " " +
                                 test::xls::shellQuote(path.string()) + " 2>&1",
                             &out),
            0)
      << out;

  Application app;
  const std::vector<int> order = {kStrings - 1, 0, 1500, kStrings - 2, 1, 1499, 7, kStrings - 1};
  {
    // One open workbook: asks one at a time, later ones before earlier ones.
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    auto sheet = (*book)->activeSheet();
    ASSERT_TRUE(sheet);
    for (int i : order) {
      auto value = sheet->value("A" + std::to_string(i + 1));
      ASSERT_TRUE(value) << i << ": " << value.error().reason;
      EXPECT_EQ(textOf(value.value()).value_or("?"), writtenText(i)) << "row " << i;
    }
  }
  // Fresh workbooks: each alone, then all in one batch.
  for (int i : order) {
    auto book = app.open(path);
    ASSERT_TRUE(book);
    auto value = (*book)->activeSheet()->value("A" + std::to_string(i + 1));
    ASSERT_TRUE(value) << i;
    EXPECT_EQ(textOf(value.value()).value_or("?"), writtenText(i)) << "row " << i << " alone";
  }
  auto book = app.open(path);
  ASSERT_TRUE(book);
  std::vector<std::string> cells;
  for (int i = kStrings - 1; i >= 0; --i) cells.push_back("A" + std::to_string(i + 1));
  const auto values = (*book)->activeSheet()->values(cells);
  for (int i = kStrings - 1, at = 0; i >= 0; --i, ++at) {
    ASSERT_TRUE(values[at]) << i;
    ASSERT_EQ(textOf(values[at].value()).value_or("?"), writtenText(i)) << "row " << i << " in the batch";
  }
}
