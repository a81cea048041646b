// Cell addresses as a job names them: "B3", "$B$3", "b3"; "A1:C4", "A:C" and "2:5" as ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tablinor::spreadsheet {

inline constexpr std::uint32_t kMaxRows = 1048576;   // rows 1..kMaxRows
inline constexpr std::uint32_t kMaxColumns = 16384;  // columns A..XFD

// One cell, zero-based. Invariant: row < kMaxRows, column < kMaxColumns.
struct CellRef {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  friend auto operator<=>(const CellRef&, const CellRef&) = default;
};

// A rectangle of cells, corners inclusive, first <= last in both directions.
struct CellRange {
  CellRef first;
  CellRef last;
  bool isSingleCell() const { return first == last; }
};

// Parses an A1-style address or range ("$" allowed before column and row, letters in any case).
// nullopt for anything else (names, R1C1, unions, sheet prefixes, spaces).
std::optional<CellRange> parseAddress(std::string_view text);

// A defined name's formula that refers to cells of one sheet: "Sheet1!$B$3",
// "'My sheet'!B3:C4" (a doubled quote inside quotes is one quote), optionally with a leading "=".
struct SheetReference {
  std::string sheet;
  CellRange range;
};
std::optional<SheetReference> parseSheetReference(std::string_view formula);

// "A1" form of a cell, for messages and writers.
std::string formatCell(CellRef cell);

// Column letters of a zero-based column ("A", "AB", ...).
std::string columnLetters(std::uint32_t column);

}  // namespace tablinor::spreadsheet
