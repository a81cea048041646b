#include <gtest/gtest.h>

#include "spreadsheet/value.h"

using tablinor::spreadsheet::textOf;
using tablinor::spreadsheet::Value;

TEST(ValueText, NumbersAsTheirGeneralText) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {42, "42"},
      {-17, "-17"},
      {0.1, "0.1"},
      {1234567.891, "1234567.891"},
      {1e20, "1E+20"},
      {1.5e-7, "1.5E-07"},
      {999999999999999, "999999999999999"},
      {1e15, "1E+15"},
      {1.0 / 3, "0.333333333333333"},
      {-2.5, "-2.5"},
      {123456789012.5, "123456789012.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(Value::number(c.number)), c.text) << c.number;
}

TEST(ValueText, DatesInThe1900System) {
  const struct {
    double serial;
    const char* text;
  } cases[] = {
      {1, "1900/01/01"},
      {59, "1900/02/28"},
      {60, "1900/02/29"},
      {61, "1900/03/01"},
      {45291, "2023/12/31"},
      {45291.5, "2023/12/31 12:00:00"},
      {0.75, "18:00:00"},
      {0, "00:00:00"},
      // Rounded to the second, also across midnight.
      {45291.99999999, "2024/01/01"},
      {45291 + 1.0 / 86400 - 1e-9, "2023/12/31 00:00:01"},
      {2958465, "9999/12/31"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(Value::date(c.serial)), c.text) << c.serial;
}

TEST(ValueText, OtherKinds) {
  EXPECT_EQ(textOf(Value::text("見積 No.3")), "見積 No.3");
  EXPECT_EQ(textOf(Value::boolean(true)), "True");
  EXPECT_EQ(textOf(Value::boolean(false)), "False");
  EXPECT_EQ(textOf(Value::empty()), "");
  // Error values and blocks have no text at all, which is not the same as the empty text.
  EXPECT_EQ(textOf(Value::error("#DIV/0!")), std::nullopt);
  EXPECT_EQ(textOf(Value::block()), std::nullopt);
}

TEST(ValueText, DateSystems) {
  EXPECT_EQ(textOf(Value::dateInSystem(0, true)), "1904/01/01");
  EXPECT_EQ(textOf(Value::dateInSystem(0.5, true)), "1904/01/01 12:00:00");
  EXPECT_EQ(textOf(Value::dateInSystem(43830.25, true)), "2024/01/01 06:00:00");
  EXPECT_EQ(textOf(Value::dateInSystem(45292, false)), "2024/01/01");
  EXPECT_EQ(textOf(Value::dateInSystem(0.5, false)), "12:00:00");
}

TEST(ValueText, SerialDaysAndCalendarDatesConvertBothWays) {
  using tablinor::spreadsheet::CivilDate;
  using tablinor::spreadsheet::civilDateOfSerial;
  using tablinor::spreadsheet::serialOfCivilDate;
  // Every day of the calendar the 1900 system covers, each to its date and back; the phantom
  // 1900/02/29 has no true date to go back from.
  for (std::int64_t serial = 1; serial <= 2958465; ++serial) {
    if (serial == 60) continue;
    ASSERT_EQ(serialOfCivilDate(civilDateOfSerial(serial)), serial);
  }
  const CivilDate phantom = civilDateOfSerial(60);
  EXPECT_EQ(std::tuple(phantom.year, phantom.month, phantom.day), std::tuple(1900, 2u, 29u));
  const CivilDate last = civilDateOfSerial(2958465);
  EXPECT_EQ(std::tuple(last.year, last.month, last.day), std::tuple(9999, 12u, 31u));
  EXPECT_EQ(serialOfCivilDate({1899, 12, 31}), 0);
  EXPECT_EQ(serialOfCivilDate({1900, 3, 1}), 61);
}
