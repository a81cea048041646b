// Where rows and cells of a sheet part are: at their r= reference when they have one, otherwise
// one past the previous row (or the previous cell of the row). Shared by reading and writing,
// so both place a cell without r= in the same spot.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "spreadsheet/xlsx/cell_text.h"

namespace tablinor::spreadsheet::xlsx {

class SheetPositions {
 public:
  // A <row> with the given r= (or none): its one-based number. Records whether numbers ever go
  // down (or repeat), which makes "past the last wanted row" meaningless.
  std::int64_t startRow(const char* r) {
    std::int64_t number = row_ + 1;
    if (r) {
      std::int64_t parsed = 0;
      std::string_view s(r);
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
      if (ec == std::errc() && end == s.data() + s.size() && parsed > 0) number = parsed;
    }
    if (number <= row_) ordered_ = false;
    row_ = number;
    column_ = -1;
    return number;
  }

  // A <c> with the given r= (or none) inside the current row: its zero-based row and column,
  // nullopt when it lies beyond the sheet's limits.
  std::optional<CellRef> startCell(const char* r) {
    if (r) {
      if (auto ref = parseCellRef(r)) {
        if (ref->row + 1 == row_ && static_cast<std::int64_t>(ref->column) <= column_) ordered_ = false;
        column_ = ref->column;
        return ref;
      }
    }
    ++column_;
    if (row_ < 1 || row_ > kMaxRows || column_ >= kMaxColumns) return std::nullopt;
    return CellRef{static_cast<std::uint32_t>(row_ - 1), static_cast<std::uint32_t>(column_)};
  }

  std::int64_t row() const { return row_; }
  // False once a row or cell came at or before one already seen.
  bool ordered() const { return ordered_; }

 private:
  std::int64_t row_ = 0;      // one-based number of the current row; 0 before the first
  std::int64_t column_ = -1;  // zero-based column of the previous cell in the row
  bool ordered_ = true;
};

}  // namespace tablinor::spreadsheet::xlsx
