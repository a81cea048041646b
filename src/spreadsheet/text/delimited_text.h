// csv and txt workbooks: one sheet of text cells separated by a delimiter (comma or tab), with
// double-quote quoting. Parsing works on the file's raw bytes, which is safe for CP932 because
// its trail bytes never take the values of the delimiter, the quote, CR or LF; every field
// keeps its byte span, so a write-back replaces exactly one span and leaves all else as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tablinor::spreadsheet::text {

struct FieldSpan {
  std::size_t begin = 0;  // raw bytes, quotes included
  std::size_t end = 0;
};

struct RowSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // end of the content, before the line end
  std::vector<FieldSpan> fields;
};

struct ParsedText {
  std::vector<RowSpan> rows;
  std::string lineEnd = "\r\n";   // the file's own line end, CR LF when it has none
  bool endsWithLineEnd = false;
  bool unclosedQuote = false;     // the last field opens a quote that never closes
};

// Splits `bytes` into rows and fields. Stops after `maxRows` rows (all rows by default).
ParsedText parseDelimited(std::string_view bytes, char delimiter,
                          std::size_t maxRows = static_cast<std::size_t>(-1));

// The field's text in the file's encoding: quotes removed, doubled quotes made single.
std::string unquoteField(std::string_view raw);

// The field as written to the file: quoted only where the text holds the delimiter, a quote,
// CR or LF.
std::string quoteField(std::string_view text, char delimiter);

}  // namespace tablinor::spreadsheet::text
