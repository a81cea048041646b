#include "spreadsheet/cell_address.h"

namespace tablinor::spreadsheet {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Column letters at `pos`; advances `pos`. nullopt when none or out of range.
std::optional<std::uint32_t> readColumn(std::string_view s, size_t& pos) {
  std::uint32_t column = 0;
  size_t start = pos;
  while (pos < s.size() && isLetter(s[pos])) {
    column = column * 26 + static_cast<std::uint32_t>((s[pos] | 0x20) - 'a' + 1);
    if (column > kMaxColumns) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return column - 1;
}

std::optional<std::uint32_t> readRow(std::string_view s, size_t& pos) {
  std::uint32_t row = 0;
  size_t start = pos;
  if (pos < s.size() && s[pos] == '0') return std::nullopt;  // no leading zeros, no row 0
  while (pos < s.size() && isDigit(s[pos])) {
    row = row * 10 + static_cast<std::uint32_t>(s[pos] - '0');
    if (row > kMaxRows) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return row - 1;
}

// One end of a range: a cell ("$A$1"), a whole column ("$A") or a whole row ("$1").
struct End {
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> row;
};

std::optional<End> readEnd(std::string_view s, size_t& pos) {
  End end;
  size_t save = pos;
  if (pos < s.size() && s[pos] == '$') ++pos;
  if (pos < s.size() && isLetter(s[pos])) {
    end.column = readColumn(s, pos);
    if (!end.column) return std::nullopt;
    save = pos;
    if (pos < s.size() && s[pos] == '$') ++pos;
  }
  if (pos < s.size() && isDigit(s[pos])) {
    end.row = readRow(s, pos);
    if (!end.row) return std::nullopt;
  } else {
    pos = save;  // a trailing "$" after the column belongs to nothing
  }
  if (!end.column && !end.row) return std::nullopt;
  return end;
}

}  // namespace

std::optional<CellRange> parseAddress(std::string_view s) {
  size_t pos = 0;
  auto a = readEnd(s, pos);
  if (!a) return std::nullopt;
  if (pos == s.size()) {
    if (!a->column || !a->row) return std::nullopt;  // "A" or "3" alone is no address
    CellRef c{*a->row, *a->column};
    return CellRange{c, c};
  }
  if (s[pos] != ':') return std::nullopt;
  ++pos;
  auto b = readEnd(s, pos);
  if (!b || pos != s.size()) return std::nullopt;
  const bool cells = a->column && a->row && b->column && b->row;
  const bool columns = a->column && !a->row && b->column && !b->row;
  const bool rows = !a->column && a->row && !b->column && b->row;
  if (!cells && !columns && !rows) return std::nullopt;
  CellRef first{a->row.value_or(0), a->column.value_or(0)};
  CellRef last{b->row.value_or(kMaxRows - 1), b->column.value_or(kMaxColumns - 1)};
  if (first.row > last.row) std::swap(first.row, last.row);
  if (first.column > last.column) std::swap(first.column, last.column);
  return CellRange{first, last};
}

std::optional<SheetReference> parseSheetReference(std::string_view f) {
  if (f.starts_with('=')) f.remove_prefix(1);
  SheetReference ref;
  size_t pos = 0;
  if (f.starts_with('\'')) {
    pos = 1;
    while (true) {
      if (pos >= f.size()) return std::nullopt;
      if (f[pos] == '\'') {
        if (pos + 1 < f.size() && f[pos + 1] == '\'') {
          ref.sheet += '\'';
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      ref.sheet += f[pos++];
    }
    if (pos >= f.size() || f[pos] != '!') return std::nullopt;
  } else {
    pos = f.find('!');
    if (pos == std::string_view::npos || pos == 0) return std::nullopt;
    ref.sheet = std::string(f.substr(0, pos));
  }
  auto range = parseAddress(f.substr(pos + 1));
  if (!range) return std::nullopt;
  ref.range = *range;
  return ref;
}

std::string columnLetters(std::uint32_t column) {
  std::string letters;
  std::uint32_t n = column + 1;
  while (n > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return letters;
}

std::string formatCell(CellRef cell) { return columnLetters(cell.column) + std::to_string(cell.row + 1); }

}  // namespace tablinor::spreadsheet
