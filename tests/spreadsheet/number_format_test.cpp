#include <gtest/gtest.h>

#include "spreadsheet/number_format.h"

using namespace tablinor::spreadsheet;

TEST(NumberFormat, BuiltInIds) {
  for (int id : {14, 15, 22, 27, 36, 45, 47, 50, 58}) EXPECT_TRUE(isBuiltInDateFormat(id)) << id;
  for (int id : {0, 1, 2, 10, 13, 23, 26, 37, 44, 48, 49, 59, 164}) EXPECT_FALSE(isBuiltInDateFormat(id)) << id;
}

TEST(NumberFormat, CustomCodes) {
  const struct {
    const char* code;
    bool date;
  } cases[] = {
      {"yyyy/mm/dd", true},
      {"yyyy\"年\"m\"月\"d\"日\"", true},
      {"[$-411]ggge\"年\"m\"月\"d\"日\"", true},
      {"[$-F800]dddd, mmmm dd, yyyy", true},
      {"[h]:mm:ss", true},
      {"[mm]:ss", true},
      {"h:mm AM/PM", true},
      {"m/d", true},
      {"[Red]yyyy-mm-dd", true},
      {"General", false},
      {"0.00", false},
      {"#,##0\"円\"", false},
      {"0.00\"h\"", false},
      {"[Red]0.00", false},
      {"0.00E+00", false},
      {"##0.0E-0", false},
      {"\\d0", false},
      {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", false},
      {"@", false},
      {"[$-411]0", false},
      {"[>=100]0;0.0", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDateFormatCode(c.code), c.date) << c.code;
}

TEST(NumberFormat, CustomCodeWinsOverTheId) {
  std::string_view number = "0.00";
  EXPECT_FALSE(isDateFormat(14, &number));
  EXPECT_TRUE(isDateFormat(14, nullptr));
}
