#include "listout/saved_list.h"

#include "common/atomic_file.h"
#include "common/cp932.h"

namespace tablinor::listout {
namespace {

constexpr std::string_view kFullWidthComma = "，";
constexpr std::string_view kIdeographicSpace = "　";

std::string commasToFullWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ',') out += kFullWidthComma;
    else out += c;
  }
  return out;
}

// The replacements of a cell value; none produces a character that a later one changes. A CR
// is dropped: it comes before the LF of a CR LF (inside a quoted csv field, or "_x000D_" in
// xlsx), and that LF already becomes "　".
std::string treatedValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\r') continue;
    if (c == '\n') out += kIdeographicSpace;
    else if (c == ',') out += kFullWidthComma;
    else out += c;
  }
  return out;
}

// A file name keeps its spaces and commas, but a line break in it (possible on Linux) must not
// split the row either.
std::string treatedFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += kIdeographicSpace;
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
std::string guardedField(std::string text) {
  if (text.empty()) return text;
  const char first = text.front();
  const bool formulaStart =
      first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  if (formulaStart && !isPlainDecimalNumber(text)) text.insert(text.begin(), '\'');
  return text;
}

const std::string& item(const ListRow& row, std::size_t index) {
  static const std::string empty;
  return index < row.size() ? row[index] : empty;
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
  const auto field = [&](std::string_view text) {
    line += text;
    line += ',';
  };
  field(item(row, 0));
  field(guardedField(treatedFileName(item(row, 1))));
  if (details) {
    field(guardedField(item(row, 2)));
    field(item(row, 3));
  }
  field(guardedField(item(row, 4)));
  for (std::size_t k = 1; k <= cellCount; ++k) field(guardedField(treatedValue(item(row, 4 + k))));
  line += "\r\n";
  return line;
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
