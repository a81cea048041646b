#include <gtest/gtest.h>

#include "spreadsheet/package/iso_date.h"

using tablinor::spreadsheet::package::parseIsoDate;

TEST(IsoDate, DatesAndTimesAsSerialsOfThe1900System) {
  const struct {
    const char* text;
    std::optional<double> serial;
  } cases[] = {
      {"1900-01-01", 1},
      {"1900-02-28", 59},
      {"1900-03-01", 61},
      {"1899-12-31", 0},
      {"2024-02-29", 45351},
      {"2023-12-31T12:00:00", 45291.5},
      {"9999-12-31", 2958465},
      {"T06:00:00Z", 0.25},
      {"18:00:00+09:00", 0.75},
      // Days the calendar does not have, the 1900 system's phantom leap day among them.
      {"1900-02-29", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2100-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-03-05x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIsoDate(c.text), c.serial) << c.text;
}
