// The one place where number formats are classified: does a number with this format hold a
// date or time? Serves every format (xls FORMAT/XF and xlsx numFmts/cellXfs).
#pragma once

#include <string_view>

namespace tablinor::spreadsheet {

// Built-in format ids that are dates or times: 14-22, 45-47, and the Japanese ids 27-36, 50-58.
bool isBuiltInDateFormat(int formatId);

// A custom format code is a date when it holds y, m, d, h, s, e or g outside quoted text,
// escapes (\x, _x, *x) and brackets; the elapsed-time brackets [h], [mm], [ss] count, locale
// and colour brackets do not; "E+"/"E-" is scientific notation; "General" is no date.
bool isDateFormatCode(std::string_view code);

// The classification of one cell format: a custom code, when the workbook defines one for the
// id, wins over the built-in meaning of the id.
inline bool isDateFormat(int formatId, const std::string_view* customCode) {
  return customCode ? isDateFormatCode(*customCode) : isBuiltInDateFormat(formatId);
}

}  // namespace tablinor::spreadsheet
