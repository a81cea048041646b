// Cell references as sheet parts write them in r= (read for every cell of a part).
#include <gtest/gtest.h>

#include "spreadsheet/xlsx/cell_text.h"

using tablinor::spreadsheet::CellRef;
using tablinor::spreadsheet::xlsx::parseCellRef;

TEST(CellRef, ReferencesWithinTheSheetLimitsAndNothingElse) {
  const struct {
    const char* text;
    std::optional<CellRef> ref;  // zero-based row, column
  } cases[] = {
      {"A1", CellRef{0, 0}},
      {"b12", CellRef{11, 1}},
      {"Z9", CellRef{8, 25}},
      {"AA10", CellRef{9, 26}},
      {"J100000", CellRef{99999, 9}},
      {"XFD1048576", CellRef{1048575, 16383}},
      {"xFd1", CellRef{0, 16383}},
      // Past the last column or row, four letters or eight digits.
      {"XFE1", std::nullopt},
      {"A1048577", std::nullopt},
      {"AAAA1", std::nullopt},
      {"A10000000", std::nullopt},
      {"A0", std::nullopt},
      {"A01", std::nullopt},
      {"", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"A1x", std::nullopt},
      {"A 1", std::nullopt},
      {"$A$1", std::nullopt},
      {"@1", std::nullopt},
      {"[1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ref = parseCellRef(c.text);
    ASSERT_EQ(ref.has_value(), c.ref.has_value()) << c.text;
    if (ref) {
      EXPECT_EQ(ref->row, c.ref->row) << c.text;
      EXPECT_EQ(ref->column, c.ref->column) << c.text;
    }
  }
}
