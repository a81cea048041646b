/*
 * Rebuilds the formulas of cells that share a master's text. SharedFormulas stores each master
 * under its index, and a following cell gets that text through shiftFormula, moved by the distance
 * between the two cells. shiftFormula walks the text once from left to right, copies what is not a
 * reference and rewrites each relative part it recognizes. Masters must be passed in before the
 * cells that follow them. With a master "A1+$C$1" in B2, a follower in B4 is 2 rows away and gets
 * "A3+$C$1".
 */
#include "spreadsheet/xlsx/shared_formula.h"

#include <array>

namespace tablinor::spreadsheet::xlsx {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The characters of a name, a number or a reference; bytes of UTF-8 sequences count as letters.
bool isWordChar(char c) {
  return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// One part of a reference: a column ("$AB") or a row ("$12"), its value one-based.
struct Part {
  bool absolute = false;
  std::int64_t value = 0;
};

// Reads letters as a base-26 number without a zero: "AB" gives 1 * 26 + 2 = 28. Three letters can
// still reach 18278 ("ZZZ"), hence the check against the limit at the end.
std::optional<Part> columnPart(std::string_view s) {
  Part p;
  if (!s.empty() && s[0] == '$') {
    p.absolute = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 3) return std::nullopt;
  for (const char c : s) {
    if (!isLetter(c)) return std::nullopt;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so both cases give the same
    // value.
    p.value = p.value * 26 + ((c | 0x20) - 'a' + 1);
  }
  if (p.value > kMaxColumns) return std::nullopt;
  return p;
}

std::optional<Part> rowPart(std::string_view s) {
  Part p;
  if (!s.empty() && s[0] == '$') {
    p.absolute = true;
    s.remove_prefix(1);
  }
  // Rows count from 1 and have no leading zero, so "A0" and "A01" are not references and stay as
  // text.
  if (s.empty() || s.size() > 7 || s[0] == '0') return std::nullopt;
  for (const char c : s) {
    if (!isDigit(c)) return std::nullopt;
    p.value = p.value * 10 + (c - '0');
  }
  if (p.value > kMaxRows) return std::nullopt;
  return p;
}

// "A1" split into its column and row parts.
std::optional<std::pair<Part, Part>> cellParts(std::string_view s) {
  // A leading '$' belongs to the column and must be stepped over before counting letters; one
  // before the row stays with the row. "$A$1" splits into "$A" and "$1".
  std::size_t split = s.starts_with('$') ? 1 : 0;
  while (split < s.size() && isLetter(s[split])) ++split;
  if (split == 0 || split >= s.size()) return std::nullopt;
  auto column = columnPart(s.substr(0, split));
  auto row = rowPart(s.substr(split));
  if (!column || !row) return std::nullopt;
  return std::pair{*column, *row};
}

// False means that the part left the sheet, and the callers then give up the whole formula; the
// part has already been changed by then.
bool shifted(Part& p, std::int64_t by, std::int64_t limit) {
  if (p.absolute) return true;
  p.value += by;
  return p.value >= 1 && p.value <= limit;
}

std::string columnText(const Part& p) {
  // Part counts columns from one, while columnLetters is given a zero-based index.
  return (p.absolute ? "$" : "") + columnLetters(static_cast<std::uint32_t>(p.value - 1));
}
std::string rowText(const Part& p) { return (p.absolute ? "$" : "") + std::to_string(p.value); }

constexpr std::array<std::string_view, 8> kErrors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                     "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};

}  // namespace

std::optional<std::string> shiftFormula(std::string_view f, std::int64_t rows, std::int64_t columns) {
  std::string out;
  // The slack covers references that grow, as when "A9" becomes "A10".
  out.reserve(f.size() + 16);
  std::size_t i = 0;
  // The end of the run of word characters starting at `from`.
  auto wordEnd = [&](std::size_t from) {
    while (from < f.size() && isWordChar(f[from])) ++from;
    return from;
  };
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      // A string, or a quoted sheet name; the quote doubled inside stands for itself.
      std::size_t end = i + 1;
      for (;;) {
        if (end >= f.size()) return std::nullopt;
        if (f[end] == c) {
          if (end + 1 < f.size() && f[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // The quotes are copied along with the content, so text such as "A1" inside a string is
      // never shifted. After a quoted sheet name the loop goes on at '!', and the reference behind
      // it is handled as usual.
      out.append(f.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    if (c == '[') {
      // A structured reference or an external workbook's number, nested brackets and the
      // escaping apostrophe of table column names included.
      int depth = 0;
      std::size_t end = i;
      // In "Table1[[#This Row],[Price]]" the depth returns to 0 only at the last bracket. An
      // apostrophe skips the character after it, so an escaped bracket does not change the depth.
      for (; end < f.size(); ++end) {
        if (f[end] == '\'') {
          ++end;
          continue;
        }
        if (f[end] == '[') ++depth;
        if (f[end] == ']' && --depth == 0) break;
      }
      if (end >= f.size()) return std::nullopt;
      out.append(f.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    if (c == '#') {
      bool known = false;
      // An error value is copied whole, so its letters are not read as a word. Any other '#', such
      // as the one in "A1#", ends with nullopt.
      for (const std::string_view error : kErrors) {
        if (f.substr(i, error.size()) == error) {
          out.append(error);
          i += error.size();
          known = true;
          break;
        }
      }
      if (!known) return std::nullopt;
      continue;
    }
    if (!isWordChar(c)) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t end = wordEnd(i);
    const std::string_view word = f.substr(i, end - i);
    const char next = end < f.size() ? f[end] : '\0';
    // A run followed by ':', a second run and '!' names a range of sheets.
    if (next == ':') {
      const std::size_t secondEnd = wordEnd(end + 1);
      // Copies "Sheet1:Sheet3!" in one go; otherwise Sheet1, which is followed by ':' and not by
      // '!', would be tested as a reference.
      if (secondEnd > end + 1 && secondEnd < f.size() && f[secondEnd] == '!') {
        out.append(f.substr(i, secondEnd + 1 - i));
        i = secondEnd + 1;
        continue;
      }
    }
    // Function names, sheet names and table names stand before "(", "!" and "[".
    const bool named = next == '(' || next == '!' || next == '[';
    // "LOG10(" shows why the next character matters: LOG and 10 would pass as a column and a row.
    // In a range such as "A1:B2" each end comes through here on its own, and the ':' between them
    // is copied as a plain character.
    if (!named && !isDigit(word[0])) {
      if (auto cell = cellParts(word)) {
        if (!shifted(cell->first, columns, kMaxColumns) || !shifted(cell->second, rows, kMaxRows)) return std::nullopt;
        out += columnText(cell->first) + rowText(cell->second);
        i = end;
        continue;
      }
    }
    if (!named && next == ':') {
      // Whole columns ("A:C") or whole rows ("2:5").
      const std::size_t secondEnd = wordEnd(end + 1);
      // Both ends must be read together, because a lone "A" or "2" could be a name or a number.
      // Moved by 2 columns, "$A:C" becomes "$A:E"; moved by 3 rows, "2:5" becomes "5:8".
      const std::string_view second = f.substr(end + 1, secondEnd - end - 1);
      auto firstColumn = columnPart(word), secondColumn = columnPart(second);
      if (firstColumn && secondColumn) {
        if (!shifted(*firstColumn, columns, kMaxColumns) || !shifted(*secondColumn, columns, kMaxColumns))
          return std::nullopt;
        out += columnText(*firstColumn) + ":" + columnText(*secondColumn);
        i = secondEnd;
        continue;
      }
      auto firstRow = rowPart(word), secondRow = rowPart(second);
      if (firstRow && secondRow) {
        if (!shifted(*firstRow, rows, kMaxRows) || !shifted(*secondRow, rows, kMaxRows)) return std::nullopt;
        out += rowText(*firstRow) + ":" + rowText(*secondRow);
        i = secondEnd;
        continue;
      }
    }
    // What is left, such as a number, a defined name or a function name, is copied unchanged.
    out.append(word);
    i = end;
  }
  return out;
}

std::optional<std::string> SharedFormulas::formulaOf(std::string_view index, CellRef cell, std::string text) {
  // Empty text is what marks a follower; any other text makes the cell a master.
  if (!text.empty()) {
    auto& master = masters_[std::string(index)];
    master = Master{cell, text};
    return text;
  }
  const auto found = masters_.find(index);
  if (found == masters_.end()) return std::nullopt;
  // Widening to a signed 64-bit type before subtracting lets a follower above or to the left of
  // its master get a negative distance.
  return shiftFormula(found->second.text, std::int64_t{cell.row} - found->second.cell.row,
                      std::int64_t{cell.column} - found->second.cell.column);
}

}  // namespace tablinor::spreadsheet::xlsx
