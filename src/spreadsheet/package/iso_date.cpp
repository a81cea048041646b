/*
 * Takes a string view apart from the front, a date first and then a time, and adds both into one
 * serial: whole days from the date, a fraction of a day from the time. Each piece recognised is
 * cut off the view, so the next step starts at what is left. Leftovers that fit no step, and an
 * empty string, give nullopt.
 */
#include "spreadsheet/package/iso_date.h"

#include <chrono>

#include "spreadsheet/value.h"

namespace tablinor::spreadsheet::package {
namespace {

// Reads exactly `digits` leading digits and ignores what follows, so "2024-03" with 4 gives 2024.
// A sign or a blank fails, and `value` may then hold a partial number.
bool parseFixed(std::string_view s, size_t digits, int& value) {
  if (s.size() < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<double> parseIsoDate(std::string_view s) {
  double serial = 0;
  bool any = false;
  int y = 0, m = 0, d = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && parseFixed(s, 4, y) && parseFixed(s.substr(5), 2, m) &&
      parseFixed(s.substr(8), 2, d)) {
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                           std::chrono::day{static_cast<unsigned>(d)}};
    // The digits may have the right shape and still name no day, as in 2024-02-30.
    if (!date.ok()) return std::nullopt;
    serial = static_cast<double>(serialOfCivilDate(CivilDate{y, static_cast<unsigned>(m), static_cast<unsigned>(d)}));
    s.remove_prefix(10);
    any = true;
    if (!s.empty() && (s[0] == 'T' || s[0] == ' ')) s.remove_prefix(1);
    else if (!s.empty()) return std::nullopt;
  } else if (!s.empty() && s[0] == 'T') {
    s.remove_prefix(1);
  }
  if (!s.empty()) {
    int hh = 0, mm = 0, ss = 0;
    if (s.size() < 5 || s[2] != ':' || !parseFixed(s, 2, hh) || !parseFixed(s.substr(3), 2, mm)) return std::nullopt;
    s.remove_prefix(5);
    double fraction = 0;
    if (!s.empty() && s[0] == ':') {
      if (!parseFixed(s.substr(1), 2, ss)) return std::nullopt;
      s.remove_prefix(3);
      if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
        double scale = 0.1;
        size_t i = 1;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) fraction += (s[i] - '0') * scale;
        s.remove_prefix(i);
      }
    }
    // Hour 24 and second 60 pass, so "24:00" adds a full day, 1.0.
    if (hh > 24 || mm > 59 || ss > 60) return std::nullopt;
    // A trailing zone designator is ignored: Z, +hh:mm, -hh:mm, +hhmm.
    if (!s.empty() && s != "Z" && !((s[0] == '+' || s[0] == '-') && s.size() <= 6)) return std::nullopt;
    // "10:20:30" is 37230 seconds, about 0.4309 of a day.
    serial += (hh * 3600.0 + mm * 60.0 + ss + fraction) / 86400.0;
    any = true;
  }
  if (!any) return std::nullopt;
  return serial;
}

}  // namespace tablinor::spreadsheet::package
