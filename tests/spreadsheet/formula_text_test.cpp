// Formula texts of the cells whose files keep them otherwise than as text: xls tokens rendered
// as Excel's formula bar shows them, xlsx cells that follow a shared formula. Expected texts
// are what the formulas were written as; the differential tests compare every rendered text
// with what openpyxl reads of LibreOffice's xlsx of the same file (or of the xlsx itself).
#include <gtest/gtest.h>

#include <algorithm>

#include "spreadsheet/formula_test_support.h"
#include "support/test_support.h"

using namespace tablinor;

namespace {

// One row of an expectation table. Sheet and cell together are the key looked up among the
// rendered texts, so the cell is spelled as formatCell spells it, and a text carries the leading
// "=" that formulasOf puts before each formula.
struct Expected {
  const char* sheet;
  const char* cell;
  const char* text;  // nullptr: a formula cell without text
};

// Opens the file once and looks up each case without normalisation, so spaces and number spellings
// count. Formulas of cells not listed go unnoticed. A failing ASSERT returns from this helper
// alone; the calling test goes on.
void expectFormulas(const std::filesystem::path& file, const std::vector<Expected>& cases) {
  const auto opened = test::formulasOf(file);
  ASSERT_TRUE(opened) << file;
  const auto& read = *opened;
  for (const Expected& c : cases) {
    SCOPED_TRACE(file.filename().string() + " " + c.sheet + "!" + c.cell);
    const auto found = read.rendered.find({c.sheet, c.cell});
    // A null text asks for two things: no rendered formula, and an entry among the bare ones. The
    // second tells a formula cell without text from a cell that has no formula at all.
    if (!c.text) {
      // gtest evaluates the streamed message only on failure, when found points at an entry; on a
      // pass it is end() and must not be dereferenced.
      EXPECT_EQ(found, read.rendered.end()) << found->second;
      EXPECT_NE(std::find(read.bare.begin(), read.bare.end(), std::string(c.sheet) + "!" + c.cell), read.bare.end());
      continue;
    }
    // Must be an ASSERT, because the next line dereferences found. It leaves the function, so the
    // cases after a missing formula are not tried.
    ASSERT_NE(found, read.rendered.end()) << "no formula text";
    EXPECT_EQ(found->second, c.text);
  }
}

// What openpyxl read of LibreOffice's conversion (or of the file itself) against what this
// program renders: every rendered text equals the independent one, normalised where the writers
// differ; a formula the independent reader gives for a cell must have been rendered.
void expectSameAsIndependent(const std::filesystem::path& file, const std::filesystem::path& tsv) {
  const auto opened = test::formulasOf(file);
  ASSERT_TRUE(opened) << file;
  const auto& read = *opened;
  std::size_t compared = 0;
  // The .tsv drives the loop: each line is looked up by sheet and cell, while its file column only
  // goes into the trace.
  for (const auto& line : test::readFormulaTsv(tsv)) {
    SCOPED_TRACE(line.file + " " + line.sheet + "!" + line.cell + " " + line.text);
    const auto found = read.rendered.find({line.sheet, line.cell});
    ASSERT_NE(found, read.rendered.end()) << "no formula text";
    // Both sides are normalised, so "=IF(A1,,2)" gains a 0 for its missing argument and equals
    // "=IF(A1,0,2)", and 1.5E+020 becomes 1.5E+20. The raw rendered text is streamed as well,
    // since gtest itself prints just the normalised strings.
    EXPECT_EQ(test::normalisedFormula(found->second), test::normalisedFormula(line.text)) << found->second;
    ++compared;
  }
  // Without this an empty .tsv would pass, the loop having compared nothing.
  EXPECT_GT(compared, 0u);
}

TEST(FormulaText, XlsTokensOfEveryKindAsTheFormulaBarShowsThem) {
  // Layout is checked too: F4 keeps the spaces of "A1 + B1" and F3 its unary plus. Relative
  // references of a shared formula move with the cell: I10 is nine rows below I1, so A$1:A1
  // becomes A$1:A10, the $ pinning the first row. 'Other sheet' is quoted for its space, while
  // Sheet3 and データ stand without quotes.
  expectFormulas(test::fixture("formulas/source.xls"), {
                                                           {"Data", "C1", "=SUM(A1:B3)*2"},
                                                           {"Data", "C2", "=IF(A1>0,\"yes\",\"no\")"},
                                                           {"Data", "C3", "='Other sheet'!$A$1"},
                                                           {"Data", "C4", "=Sheet3!A2+Sheet3!$B$3:$C$4"},
                                                           {"Data", "C5", "=-A1^2"},
                                                           {"Data", "C6", "=(A1+B1)*(A2-B2)/4"},
                                                           {"Data", "C7", "=A1&\"x\"\"y\""},
                                                           {"Data", "C8", "=A1<>B1"},
                                                           {"Data", "C9", "=TRUE"},
                                                           {"Data", "C10", "=#N/A"},
                                                           {"Data", "D1", "=ROUND(B1,1)"},
                                                           {"Data", "D2", "=VLOOKUP(A2,A1:B10,2,FALSE)"},
                                                           {"Data", "D3", "=CHOOSE(2,A1,A2,A3)"},
                                                           {"Data", "D4", "=SUM(A1:A10 B1:B10)"},
                                                           {"Data", "D5", "=SUM((A1:A2,B1:B2))"},
                                                           {"Data", "D6", "=A1%"},
                                                           {"Data", "D7", "=1.5E+20*0.1"},
                                                           {"Data", "D8", "=SUM({1,2;3,4})+COUNTA({\"a\",TRUE})"},
                                                           {"Data", "D9", "=Rate*2"},
                                                           {"Data", "D10", "=NOW()"},
                                                           {"Data", "E2", "=SUM(Data!A1:A3)"},
                                                           {"Data", "E3", "=SUM('Other sheet'!A1:A3,Sheet3!A1)"},
                                                           {"Data", "E4", "=PI()"},
                                                           {"Data", "E5", "=IF(A1,,2)"},
                                                           {"Data", "E6", "=AVERAGE(A:A)"},
                                                           {"Data", "E8", "=IFERROR(1/0,0)"},
                                                           {"Data", "E9", "=12345678901234"},
                                                           {"Data", "E10", "=0.25"},
                                                           {"Data", "F3", "=+A1"},
                                                           {"Data", "F4", "=A1 + B1"},
                                                           {"Data", "F5", "=データ!A1*2"},
                                                           {"Data", "F6", "=SUM(Sheet3!A1:A3)/LEN(\"日本語\")"},
                                                           {"Data", "F7", "=Local*2"},
                                                           {"Data", "F9", "=SUM(B:B)"},
                                                           // Shared formulas (SHRFMLA): the master and cells below it.
                                                           {"Data", "H1", "=A1*2+$B$1"},
                                                           {"Data", "H7", "=A7*2+$B$1"},
                                                           {"Data", "I1", "=SUM(A$1:A1)"},
                                                           {"Data", "I10", "=SUM(A$1:A10)"},
                                                           {"Data", "K4", "='Other sheet'!A4+1"},
                                                           // An array formula: every cell of its range shows it.
                                                           {"Data", "J1", "=A1:A3*2"},
                                                           {"Data", "J3", "=A1:A3*2"},
                                                       });
}

TEST(FormulaText, XlsFromXlwt) {
  // C5 expects the exponent form 2.5E-10 literally, since expectFormulas does not reconcile number
  // spellings.
  expectFormulas(test::fixture("formulas/xlwt.xls"), {
                                                         {"Data", "B1", "=SUM(A1:A3)*2"},
                                                         {"Data", "B2", "=IF(A1>0,\"yes\",\"no\")"},
                                                         {"Data", "B3", "=Second!$A$1+Second!A2"},
                                                         {"Data", "B4", "=SUM(Second!A1:A3)"},
                                                         {"Data", "B5", "=-A1+A2*A3/A4-(A5&\"x\")"},
                                                         {"Data", "C1", "=ROUND(PI(),3)"},
                                                         {"Data", "C3", "=A1<=A2"},
                                                         {"Data", "C5", "=2.5E-10"},
                                                     });
}

TEST(FormulaText, XlsxCellsAfterASharedFormulaGetItShifted) {
  // C4 lies three rows below C1, so A1 becomes A4 and A$1:B1 becomes A$1:B4, while $A$1 and the
  // "A1" inside the string stay. D5 and E5 are one column apart: A5, B$1 and A:A against B5, C$1
  // and B:B, with $B6 in both. H1 already refers to the last row of a sheet, 1048576, so one row
  // further down no valid reference is left.
  expectFormulas(test::fixture("formulas/shared.xlsx"), {
                                                            {"Sheet1", "C1", "=A1+$A$1+SUM(A$1:B1)+Other!A1&\"A1\""},
                                                            {"Sheet1", "C4", "=A4+$A$1+SUM(A$1:B4)+Other!A4&\"A1\""},
                                                            {"Sheet1", "E1", "=B1*C$1+'Other'!$B2+SUM(B:B)"},
                                                            {"Sheet1", "D5", "=A5*B$1+'Other'!$B6+SUM(A:A)"},
                                                            {"Sheet1", "E5", "=B5*C$1+'Other'!$B6+SUM(B:B)"},
                                                            {"Sheet1", "F3", "=IF(A3>0,ROW(),0)"},
                                                            {"Sheet1", "G3", "=A2+1"},
                                                            {"Sheet1", "H1", "=A1048576+1"},
                                                            {"Sheet1", "H2", nullptr},  // A1048577 is off the sheet
                                                        });
}

TEST(FormulaText, EveryRenderedTextIsWhatAnIndependentReaderReads) {
  struct Case {
    const char* file;
    const char* independent;
  } cases[] = {
      {"source.xls", "lo-source.tsv"},
      {"xlwt.xls", "lo-xlwt.tsv"},
  };
  // A failed ASSERT inside the helper does not end this loop, so the second file is still
  // compared; the trace tells which one failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    expectSameAsIndependent(test::fixture("formulas") / c.file, test::fixture("formulas") / c.independent);
  }
  // openpyxl shifts shared formulas itself; the cell whose reference leaves the sheet is left
  // out of the comparison (openpyxl writes A1048577 there).
  const auto opened = test::formulasOf(test::fixture("formulas/shared.xlsx"));
  ASSERT_TRUE(opened);
  const auto& read = *opened;
  std::size_t compared = 0;
  for (const auto& line : test::readFormulaTsv(test::fixture("formulas/openpyxl-shared.tsv"))) {
    // Skipped before counting, so the total below leaves it out. The cell has no rendered text,
    // and the ASSERT would end the test at it.
    if (line.cell == "H2") continue;
    SCOPED_TRACE(line.sheet + "!" + line.cell);
    const auto found = read.rendered.find({line.sheet, line.cell});
    ASSERT_NE(found, read.rendered.end());
    // Compared verbatim, unlike the xls files: both readers start from the same xlsx, with no
    // LibreOffice conversion between them.
    EXPECT_EQ(found->second, line.text);
    ++compared;
  }
  // An exact count, where the helper only asks for more than zero: lines lost from or added to the
  // .tsv show up here, and the number has to follow a deliberate change of the fixture.
  EXPECT_EQ(compared, 23u);
}

}  // namespace
