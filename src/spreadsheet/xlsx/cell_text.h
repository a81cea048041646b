// The small text forms of SpreadsheetML: cell references ("B12"), the _xHHHH_ escapes of
// strings, ISO dates of t="d" cells, and the escaped text of a written string cell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/cell_address.h"

namespace tablinor::spreadsheet::xlsx {

// "B12" -> row 11, column 1 (ECMA-376 Part 1, the simple type ST_CellRef). nullopt for anything else or
// beyond the sheet's limits.
std::optional<CellRef> parseCellRef(std::string_view text);

// Decodes _xHHHH_ escapes (a UTF-16 code unit each; pairs form one character); _x005F_ is "_"
// (ECMA-376 Part 1, 22.9.2.19 ST_Xstring).
std::string decodeEscapes(std::string_view text);
// Whether `text` holds any _xHHHH_ escape (so that the common case is not copied).
bool hasEscape(std::string_view text);

// An ISO 8601 date or date-time ("2024-03-05", "2024-03-05T10:20:30Z", "10:20:30") as a serial
// of the 1900 date system. Time zones are ignored, as spreadsheets hold wall-clock time.
std::optional<double> parseIsoDate(std::string_view text);

// Appends `utf8` as the character data of an inline string: markup characters as entities, CR
// as &#13; (a raw CR would be read back as LF), other characters XML cannot hold as _xHHHH_,
// and a literal "_xHHHH_" protected as "_x005F_xHHHH_".
void appendEscapedCellText(std::string& out, std::string_view utf8);

}  // namespace tablinor::spreadsheet::xlsx
