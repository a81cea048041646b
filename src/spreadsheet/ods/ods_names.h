// The namespaces and small attribute forms of OpenDocument spreadsheets shared by the reader and
// the rewriter of content.xml.
#pragma once

#include <cstdint>
#include <string_view>

#include "spreadsheet/package/xml_parser.h"

namespace tablinor::spreadsheet::ods {

inline constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kDrawNs = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kCalcExtNs = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
inline constexpr std::string_view kSpreadsheetMimeType = "application/vnd.oasis.opendocument.spreadsheet";

inline bool isTable(const package::XmlName& name, std::string_view local) {
  return name.ns == kTableNs && name.local == local;
}

inline bool isCellElement(const package::XmlName& name) {
  return name.ns == kTableNs && (name.local == "table-cell" || name.local == "covered-table-cell");
}

// Elements that hold rows, directly or through groups: rows are numbered through all of them in
// document order.
inline bool isRowContainer(const package::XmlName& name) {
  return name.ns == kTableNs &&
         (name.local == "table-row-group" || name.local == "table-header-rows" || name.local == "table-rows");
}

// A number-rows-repeated or number-columns-repeated value: 1 when absent or not a positive
// number; never above `limit`, so that hostile repeats cannot overflow a position.
inline std::uint64_t repeatCount(const char* value, std::uint64_t limit) {
  if (!value || !*value) return 1;
  std::uint64_t n = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 1;
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    if (n > limit) return limit;
  }
  return n == 0 ? 1 : n;
}

}  // namespace tablinor::spreadsheet::ods
