#include "spreadsheet/value.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tablinor::spreadsheet {
namespace {

// Days from 1970-01-01 to the civil date (Howard Hinnant's algorithm), inverted.
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

std::string numberText(double number) {
  if (!std::isfinite(number)) return {};
  if (number == 0) return "0";  // also -0
  char buf[64];
  if (std::fabs(number) < 1e15 && number == std::floor(number)) {
    std::snprintf(buf, sizeof buf, "%.0f", number);
  } else {
    std::snprintf(buf, sizeof buf, "%.15G", number);
  }
  return buf;
}

std::string dateText(double serial) {
  // The calendar ends at 9999/12/31 (serial 2958465); outside it, or before 1900/01/00, a
  // date has no calendar form and shows as its number.
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return numberText(serial);
  const std::int64_t seconds = std::llround(serial * 86400.0);
  std::int64_t day = seconds / 86400;
  const std::int64_t secondOfDay = seconds % 86400;
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  if (day == 0) return time;

  int y;
  unsigned m, d;
  if (day == 60) {
    // The 1900 system's phantom leap day.
    y = 1900, m = 2, d = 29;
  } else {
    // Serial 61 is 1900/03/01; below 60 the serials are one day ahead of a true calendar.
    const std::int64_t unixDay = day - (day < 60 ? 25568 : 25569);
    civilFromDays(unixDay, y, m, d);
  }
  char buf[40];
  if (secondOfDay == 0) {
    std::snprintf(buf, sizeof buf, "%04d/%02u/%02u", y, m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %s", y, m, d, time);
  }
  return buf;
}

std::optional<std::string> textOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Empty: return std::string();
    case Value::Kind::Text: return value.str();
    case Value::Kind::Number: return numberText(value.number());
    case Value::Kind::Date: return dateText(value.number());
    case Value::Kind::Boolean: return std::string(value.boolean() ? "True" : "False");
    case Value::Kind::Error:
    case Value::Kind::Block: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tablinor::spreadsheet
