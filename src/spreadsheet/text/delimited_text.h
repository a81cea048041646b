// csv and txt workbooks: one sheet of text cells separated by a delimiter (comma or tab), with
// double-quote quoting. Parsing works on the file's raw bytes, which is safe for CP932 because
// its trail bytes never take the values of the delimiter, the quote, CR or LF; every field
// keeps its byte span, so a write-back replaces exactly one span and leaves all else as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/cell_address.h"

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
  std::string lineEnd = "\r\n";  // the file's own line end, CR LF when it has none
  bool endsWithLineEnd = false;
  bool unclosedQuote = false;  // the last field opens a quote that never closes
};

// Splits the whole of `bytes` into rows and fields (a write-back's view of the file).
ParsedText parseDelimited(std::string_view bytes, char delimiter);

// The field's text in the file's encoding: quotes removed, doubled quotes made single.
std::string unquoteField(std::string_view raw);

// The field as written to the file: quoted only where the text holds the delimiter, a quote,
// CR or LF.
std::string quoteField(std::string_view text, char delimiter);

// Reads the fields of a delimited text fed in pieces, by the rules of parseDelimited, keeping
// only the raw bytes (quotes included) of the cells asked for. Memory is bounded by those
// fields: every other byte is looked at once and dropped. Once the last cell asked for is
// complete, done() is true and no more input is needed.
class FieldStream {
 public:
  FieldStream(char delimiter, std::span<const CellRef> wanted);
  // Every field instead of chosen ones: `field` hears the raw bytes of each field that holds
  // any, as it ends, within the rows and columns a sheet has; memory is bounded by one field.
  using FieldHandler = std::function<void(CellRef cell, std::string_view raw)>;
  FieldStream(char delimiter, FieldHandler field);

  // Feeds the next bytes of the text; ignored once done().
  void feed(std::string_view bytes);
  // The end of the text: completes the field being read.
  void finish();
  bool done() const { return state_ == State::Done; }
  // Whether a wanted field grew past the ceiling on a cell's text; the stream is then done.
  bool tooLong() const { return tooLong_; }

  // The raw bytes of wanted[i]; empty for a cell past the end of its row or of the text.
  const std::string& raw(std::size_t i) const { return slots_[slotOf_[i]]; }

 private:
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr, Done };
  void findRowColumns();
  void startField();
  void endField();
  void endRow();
  void handField();

  char delimiter_;
  std::map<std::uint32_t, std::map<std::uint32_t, std::size_t>> slotByCell_;  // row, column
  std::vector<std::string> slots_;
  std::vector<std::size_t> slotOf_;
  std::uint32_t lastRow_ = 0;
  std::uint32_t lastColumnOfLastRow_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  const std::map<std::uint32_t, std::size_t>* rowColumns_ = nullptr;  // wanted cells of this row
  std::string* capture_ = nullptr;                                    // the wanted field being read, if it is one
  FieldHandler field_;                                                // for a stream of every field
  std::string current_;                                               // the field being read, then
  bool stops_[256] = {};  // bytes that end an unquoted field: delimiter, CR, LF
  State state_ = State::FieldStart;
  bool tooLong_ = false;
};

}  // namespace tablinor::spreadsheet::text
