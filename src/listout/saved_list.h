// The saved list: the result list as comma-separated text. A header line and one line per row,
// every field followed by "," (no quoting), every line ended by CR LF; the extension and time
// columns only with the details toggle on. Written in CP932, or UTF-8 with a BOM when CP932
// cannot hold the text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extract/scan_host.h"

namespace tablinor::listout {

// One row as the result list holds it: its text (the running number), then sub-items 1 to n
// (file name, extension, time, sheet name, the value of each cell specification). Missing
// trailing sub-items count as empty.
using ListRow = std::vector<std::string>;

// The list row of a result row, sub-items 1 to 4 + cellCount (values beyond the row's own empty).
ListRow listRowOf(const extract::ResultRow& row, std::size_t cellCount);

// Every text field of the list (not the running number or the time) that a spreadsheet program
// would take for a formula — one starting with "=", "+", "-", "@", TAB or CR that is not a
// plain decimal number such as -54821 or 1.5E-07 — gets a "'" before it. Only the saved list
// does this: the window and the command-line tool's jsonl show the texts as they are.

// The header line with its CR LF: every header text (as shown, sort marker included) with ","
// replaced by "，", each followed by ","; columns 3 and 4 only when `details`.
std::string savedListHeader(const std::vector<std::string>& headers, bool details);

// One row line with its CR LF: number, file name (a line feed in it replaced by "　", a CR
// dropped), [extension, time,] sheet name; the `cellCount` values with every half-width space
// and CR removed, every line feed replaced by "　" and every "," by "，".
std::string savedListRow(const ListRow& row, std::size_t cellCount, bool details);
// The same line for listRowOf(row, cellCount), appended to `line` without a copy of the row.
void appendSavedListRow(std::string& line, const extract::ResultRow& row, std::size_t cellCount, bool details);

// The whole saved list in UTF-8: the header, then the rows in the order given.
std::string savedListText(const std::vector<std::string>& headers, const std::vector<ListRow>& rows,
                          std::size_t cellCount, bool details);

enum class Encoding {
  Cp932,  // CP932, or the whole file as UTF-8 with a BOM when CP932 cannot hold the text
  Utf8,   // UTF-8 without a BOM
};

// The bytes of `utf8Text` in `encoding`.
std::string encodedSavedList(std::string_view utf8Text, Encoding encoding);

// True when Encoding::Cp932 writes `utf8Text` as UTF-8 with a BOM, CP932 lacking a character.
bool needsUtf8Fallback(std::string_view utf8Text);

// Writes the text as the whole file through a temporary file and a rename, so that on a failure
// a list saved before stays as it was; the reason is returned.
Result<void> writeSavedList(const std::filesystem::path& path, std::string_view utf8Text, Encoding encoding);

}  // namespace tablinor::listout
