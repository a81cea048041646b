#include "listout/saved_list.h"

#include "common/atomic_file.h"
#include "common/cp932.h"

namespace tablinor::listout {
namespace {

constexpr std::string_view kFullWidthComma = "，";
constexpr std::string_view kIdeographicSpace = "　";

// The replacements of a cell value; none produces a character that a later one changes. A CR
// is dropped: it comes before the LF of a CR LF (inside a quoted csv field, or "_x000D_" in
// xlsx), and that LF already becomes "　".
void appendTreatedValue(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\r') continue;
    if (c == '\n') out += kIdeographicSpace;
    else if (c == ',') out += kFullWidthComma;
    else out += c;
  }
}

// A file name keeps its spaces and commas, but a line break in it (possible on Linux) must not
// split the row either.
void appendTreatedFileName(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += kIdeographicSpace;
    else out += c;
  }
}

void appendAsItIs(std::string& out, std::string_view text) { out += text; }

std::string commasToFullWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ',') out += kFullWidthComma;
    else out += c;
  }
  return out;
}

// "-54821", "1.5E-07", "+3", ".5": an optional sign, digits with at most one decimal point, an
// optional exponent.
bool isPlainDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// Spreadsheet programs opening the list would take a field starting with "=", "+", "-", "@",
// TAB or CR for a formula (even a DDE command such as =cmd|'/C calc'!A0): a "'" before it
// keeps it text. Plain numbers stay as they are.
bool needsGuard(std::string_view field) {
  if (field.empty()) return false;
  const char first = field.front();
  const bool formulaStart =
      first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  return formulaStart && !isPlainDecimalNumber(field);
}

std::string guardedField(std::string text) {
  if (needsGuard(text)) text.insert(text.begin(), '\'');
  return text;
}

// Appends `text` as `treat` writes it, guarded, and the field's ",".
template <class Treat>
void appendGuardedField(std::string& line, std::string_view text, Treat treat) {
  const std::size_t start = line.size();
  treat(line, text);
  if (needsGuard(std::string_view(line).substr(start))) line.insert(start, 1, '\'');
  line += ',';
}

// One row line from `item(k)`, the text of sub-item k (0 the running number).
template <class Item>
void appendRowLine(std::string& line, Item item, std::size_t cellCount, bool details) {
  line += item(0);
  line += ',';
  appendGuardedField(line, item(1), appendTreatedFileName);
  if (details) {
    appendGuardedField(line, item(2), appendAsItIs);
    line += item(3);
    line += ',';
  }
  appendGuardedField(line, item(4), appendAsItIs);
  for (std::size_t k = 1; k <= cellCount; ++k) appendGuardedField(line, item(4 + k), appendTreatedValue);
  line += "\r\n";
}

}  // namespace

ListRow listRowOf(const extract::ResultRow& row, std::size_t cellCount) {
  ListRow out{row.number, row.fileName, row.extension, row.modified, row.sheet};
  out.reserve(5 + cellCount);
  for (std::size_t k = 0; k < cellCount; ++k) out.push_back(k < row.values.size() ? row.values[k] : std::string());
  return out;
}

std::string savedListHeader(const std::vector<std::string>& headers, bool details) {
  std::string line;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!details && (i == 2 || i == 3)) continue;
    line += guardedField(commasToFullWidth(headers[i]));
    line += ',';
  }
  line += "\r\n";
  return line;
}

std::string savedListRow(const ListRow& row, std::size_t cellCount, bool details) {
  std::string line;
  appendRowLine(
      line, [&](std::size_t k) { return k < row.size() ? std::string_view(row[k]) : std::string_view(); }, cellCount,
      details);
  return line;
}

void appendSavedListRow(std::string& line, const extract::ResultRow& row, std::size_t cellCount, bool details) {
  appendRowLine(
      line,
      [&](std::size_t k) -> std::string_view {
        switch (k) {
          case 0: return row.number;
          case 1: return row.fileName;
          case 2: return row.extension;
          case 3: return row.modified;
          case 4: return row.sheet;
          default: return k - 5 < row.values.size() ? std::string_view(row.values[k - 5]) : std::string_view();
        }
      },
      cellCount, details);
}

std::string savedListText(const std::vector<std::string>& headers, const std::vector<ListRow>& rows,
                          std::size_t cellCount, bool details) {
  std::string text = savedListHeader(headers, details);
  for (const ListRow& row : rows) text += savedListRow(row, cellCount, details);
  return text;
}

std::string encodedSavedList(std::string_view utf8Text, Encoding encoding) {
  return encoding == Encoding::Cp932 ? cp932::encodeText(utf8Text) : std::string(utf8Text);
}

bool needsUtf8Fallback(std::string_view utf8Text) { return !cp932::fromUtf8(utf8Text).has_value(); }

Result<void> writeSavedList(const std::filesystem::path& path, std::string_view utf8Text, Encoding encoding) {
  return writeWholeFile(path, encodedSavedList(utf8Text, encoding));
}

}  // namespace tablinor::listout
