#include <gtest/gtest.h>

#include "spreadsheet/cell_address.h"

using namespace tablinor::spreadsheet;

TEST(CellAddress, AcceptedForms) {
  const struct {
    const char* text;
    CellRef first, last;
  } cases[] = {
      {"A1", {0, 0}, {0, 0}},        {"b3", {2, 1}, {2, 1}},      {"$B$3", {2, 1}, {2, 1}},
      {"B$3", {2, 1}, {2, 1}},       {"$b3", {2, 1}, {2, 1}},     {"XFD1048576", {1048575, 16383}, {1048575, 16383}},
      {"A1:C4", {0, 0}, {3, 2}},     {"C4:A1", {0, 0}, {3, 2}},   {"$A$1:$A$1", {0, 0}, {0, 0}},
      {"B:C", {0, 1}, {1048575, 2}}, {"2:5", {1, 0}, {4, 16383}},
  };
  for (const auto& c : cases) {
    auto r = parseAddress(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->first, c.first) << c.text;
    EXPECT_EQ(r->last, c.last) << c.text;
  }
  EXPECT_TRUE(parseAddress("A1:A1")->isSingleCell());
  EXPECT_FALSE(parseAddress("A1:A2")->isSingleCell());
}

TEST(CellAddress, RejectedForms) {
  for (const char* text :
       {"",          "A",   "1",   "A0",   "A01", "XFE1", "A1048577", " A1",  "A1 ",      "A1,B2", "R1C1",
        "Sheet1!A1", "A1:", ":A1", "A1:B", "1A",  "$",    "$$A1",     "Ａ１", "A1:B2:C3", "AAAA1"})
    EXPECT_FALSE(parseAddress(text)) << text;
}

TEST(CellAddress, SheetReferences) {
  auto plain = parseSheetReference("Sheet1!$B$3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->sheet, "Sheet1");
  EXPECT_EQ(plain->range.first, (CellRef{2, 1}));
  auto quoted = parseSheetReference("='It''s 見積'!A1:B2");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->sheet, "It's 見積");
  EXPECT_FALSE(quoted->range.isSingleCell());
  for (const char* text : {"$B$3", "'open!A1", "Sheet1!", "Sheet1!#REF!", "SUM(A1)"})
    EXPECT_FALSE(parseSheetReference(text)) << text;
}

TEST(CellAddress, Letters) {
  EXPECT_EQ(formatCell({0, 0}), "A1");
  EXPECT_EQ(formatCell({9, 26}), "AA10");
  EXPECT_EQ(columnLetters(16383), "XFD");
}
