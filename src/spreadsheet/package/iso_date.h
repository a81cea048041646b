// ISO 8601 dates and times as the XML formats store them (xlsx t="d" cells, OpenDocument
// office:date-value and office:time-value).
#pragma once

#include <optional>
#include <string_view>

namespace tablinor::spreadsheet::package {

// An ISO 8601 date or date-time ("2024-03-05", "2024-03-05T10:20:30Z", "10:20:30") as a serial
// of the 1900 date system. Time zones are ignored, as spreadsheets hold wall-clock time.
std::optional<double> parseIsoDate(std::string_view text);

}  // namespace tablinor::spreadsheet::package
