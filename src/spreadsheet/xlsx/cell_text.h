// The small text forms of SpreadsheetML: cell references ("B12"), the _xHHHH_ escapes of
// strings and the escaped text of a written string cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/cell_address.h"

namespace tablinor::spreadsheet::xlsx {

// "B12" -> row 11, column 1 (ECMA-376 Part 1, the simple type ST_CellRef). nullopt for anything
// else or beyond the sheet's limits. Read for every cell of a part: inline, one pass, no second
// look at a byte.
inline std::optional<CellRef> parseCellRef(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint32_t column = 0;
  const char* const lettersEnd = p + std::min<std::size_t>(text.size(), 4);
  for (; p != lettersEnd; ++p) {
    // Either case: setting bit 5 turns 'A'..'Z' into 'a'..'z' and nothing else into a letter.
    const auto letter = static_cast<unsigned>((*p | 0x20) - 'a');
    if (letter >= 26) break;
    column = column * 26 + letter + 1;
  }
  if (p == text.data() || column > kMaxColumns || p == end || *p == '0') return std::nullopt;
  if (end - p > 7) return std::nullopt;
  std::uint32_t row = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) return std::nullopt;
    row = row * 10 + digit;
  }
  if (row > kMaxRows) return std::nullopt;
  return CellRef{row - 1, column - 1};
}

// Decodes _xHHHH_ escapes (a UTF-16 code unit each; pairs form one character); _x005F_ is "_"
// (ECMA-376 Part 1, 22.9.2.19 ST_Xstring). An escaped CR before a line feed is dropped: CR LF
// reads as the LF that spreadsheet programs show.
std::string decodeEscapes(std::string_view text);
// Whether `text` holds any _xHHHH_ escape (so that the common case is not copied).
bool hasEscape(std::string_view text);

// Appends `utf8` as the character data of an inline string: markup characters as entities, CR
// as &#13; (a raw CR would be read back as LF), other characters XML cannot hold as _xHHHH_,
// and a literal "_xHHHH_" protected as "_x005F_xHHHH_".
void appendEscapedCellText(std::string& out, std::string_view utf8);

}  // namespace tablinor::spreadsheet::xlsx
