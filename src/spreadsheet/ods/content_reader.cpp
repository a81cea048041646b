#include "spreadsheet/ods/content_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "spreadsheet/cell_text_limit.h"
#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/iso_date.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::ods {
namespace {

using package::findAttribute;
using package::XmlHandler;
using package::XmlName;
using package::XmlParser;

// Positions beyond any sheet's size, still far from overflowing.
constexpr std::uint64_t kRepeatLimit = std::uint64_t{1} << 32;

struct Wanted {
  CellRef cell;
  std::size_t slot;  // into the results
};

// What one cell element says, gathered while it is read.
struct CellContent {
  std::string style;  // table:style-name
  std::string valueType;
  std::string value;        // office:value, date-value, time-value or boolean-value
  std::string stringValue;  // office:string-value
  bool hasStringValue = false;
  bool hasFormula = false;
  std::string formula;  // table:formula, kept only by a visit
  bool rich = false;    // text:span or text:a inside a paragraph
  std::string extType;  // calcext:value-type, LibreOffice's own record of the result type
  std::string text;     // the paragraphs, joined with line feeds
  bool anyParagraph = false;
};

bool isErrorText(std::string_view text) {
  static constexpr std::string_view kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                 "#NAME?", "#NUM!",   "#N/A",    "#NA"};
  if (std::find(std::begin(kErrors), std::end(kErrors), text) != std::end(kErrors)) return true;
  // LibreOffice's own error codes: "Err:502".
  if (text.size() == 7 && text.starts_with("Err:"))
    return std::all_of(text.begin() + 4, text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;
}

std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

Result<Value> valueOf(const CellContent& c, const std::string& part) {
  const std::string& type = c.valueType;
  auto damaged = [&](const char* what) {
    return makeError(ErrorCode::Damaged, part + ": a " + std::string(what) + " cell holds \"" + c.value + "\"");
  };
  if (type == "float" || type == "percentage" || type == "currency") {
    const auto number = parseNumber(c.value);
    if (!number) return damaged("number");
    // A formula's boolean result as LibreOffice stores it (a boolean converted from xlsx, =TRUE(),
    // a comparison): the number 1 or 0, shown as TRUE or FALSE, which the stored text records.
    if (c.hasFormula && ((*number == 1 && c.text == "TRUE") || (*number == 0 && c.text == "FALSE")))
      return Value::boolean(*number == 1);
    return Value::number(*number);
  }
  if (type == "date") {
    const auto serial = package::parseIsoDate(c.value);
    if (!serial) return damaged("date");
    return Value::date(*serial);
  }
  if (type == "time") {
    const auto days = parseDuration(c.value);
    if (!days) return damaged("time");
    return Value::date(*days);
  }
  if (type == "boolean") {
    if (c.value == "true" || c.value == "1") return Value::boolean(true);
    if (c.value == "false" || c.value == "0") return Value::boolean(false);
    return damaged("boolean");
  }
  if (type == "string") {
    // Error results are stored as their display text with a formula. LibreOffice also marks
    // them, and then its mark decides (a formula may return the text "#N/A"); without the mark
    // (Gnumeric) such a text is taken for the error it nearly always is.
    const bool error = c.extType.empty() ? c.hasFormula && isErrorText(c.text) : c.extType == "error";
    if (error) return Value::error(c.text);
    return Value::text(c.hasStringValue && !c.stringValue.empty() ? c.stringValue : c.text);
  }
  if (type.empty() || type == "void") {
    // An error result as older writers store it: no value type, the error text as paragraph.
    if (c.hasFormula && isErrorText(c.text)) return Value::error(c.text);
    return c.anyParagraph && type.empty() ? Value::text(c.text) : Value::empty();
  }
  return makeError(ErrorCode::Damaged, part + ": unknown value type \"" + type + "\"");
}

class CellScanner final : public XmlHandler {
 public:
  CellScanner(std::string tableName, std::vector<Wanted> wanted, std::size_t slots, std::string part)
      : tableName_(std::move(tableName)),
        wanted_(std::move(wanted)),
        values_(slots, Result<Value>(Value::empty())),
        numberStyles_(slots),
        parser_(*this, std::move(part)) {
    for (const auto& w : wanted_) lastRow_ = std::max<std::uint64_t>(lastRow_, w.cell.row);
  }
  // A visit of every cell instead of chosen ones: each row's cells that hold a value are handed
  // to `visit` as the row ends, once for each row it repeats.
  // `rowsVisited`: row elements a parse before this one has visited already (it handed the
  // document back after them), passed over without a visit.
  CellScanner(std::string tableName, const CellVisitor& visit, const StylesSource& styles, std::string part,
              std::uint64_t rowsVisited)
      : CellScanner(std::move(tableName), {}, 0, std::move(part)) {
    visit_ = &visit;
    styles_ = &styles;
    lastRow_ = kMaxRows;
    rowsToPass_ = rowsVisited;
  }
  std::uint64_t rowsEnded() const { return rowsEnded_; }
  XmlParser& xml() { return parser_; }
  std::vector<Result<Value>>& values() { return values_; }
  // By slot: the cell style of a number, for what its data style makes of it; empty otherwise.
  const std::vector<std::string>& numberStyles() const { return numberStyles_; }
  bool sawTable() const { return tableDepth_ > 0; }

  void startElement(const XmlName& name, const char** attributes) override {
    ++depth_;
    // The path office:document-content / office:body / office:spreadsheet / table:table: the
    // parse is given the asked table as the spreadsheet's first.
    if (spreadsheetDepth_ == 0 && depth_ == 3 && name.ns == kOfficeNs && name.local == "spreadsheet")
      spreadsheetDepth_ = depth_;
    if (skipDepth_ > 0) return;
    if (!inTable_) {
      if (spreadsheetDepth_ > 0 && depth_ == spreadsheetDepth_ + 1 && isTable(name, "table") && tableDepth_ == 0) {
        const char* tableName = findAttribute(attributes, kTableNs, "name");
        if (!tableName || tableName_ != tableName)
          return parser_.fail(
              makeError(ErrorCode::Damaged, "content.xml: the sheet's table is not where it was found"));
        inTable_ = true;
        tableDepth_ = depth_;
      }
      return;
    }
    if (cell_ || cellDepth_ > 0) return contentStart(name, attributes);
    if (isTable(name, "table-row")) return rowStart(attributes);
    if (isTable(name, "table-column") && rowDepth_ == 0) return columnStart(attributes);
    if (rowDepth_ > 0 && depth_ == rowDepth_ + 1 && isCellElement(name)) return cellStart(name, attributes);
  }

  void endElement(const XmlName& name) override {
    const int depth = depth_--;
    if (skipDepth_ > 0) {
      if (depth == skipDepth_) skipDepth_ = 0;
      return;
    }
    if (!inTable_) return;
    if (depth == tableDepth_) {
      parser_.stop();
      return;
    }
    if (cellDepth_ > 0) {
      if (depth == cellDepth_) return cellEnd();
      if (cell_ && depth == cellDepth_ + 1 && name.ns == kTextNs) inParagraph_ = false;
      return;
    }
    if (depth == rowDepth_) {
      if (visit_ && ++rowsEnded_ > rowsToPass_) visitRow();
      else rowCells_.clear();
      nextRow_ += rowRepeat_;
      rowDepth_ = 0;
      active_.clear();
    }
  }

  void characters(std::string_view text) override {
    if (!cell_ || !inParagraph_ || skipDepth_ > 0) return;
    // Whitespace only shrinks as it collapses: the text grows by at most the bytes given.
    if (cell_->text.size() + text.size() > kMaxCellTextBytes) return parser_.fail(cellTextTooLong());
    // Whitespace in paragraphs collapses: tabs and line ends count as spaces, a space after a
    // space or at the start of the paragraph is dropped (text:s holds the spaces that count).
    for (char ch : text) {
      const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
      if (space) {
        if (paragraphStart_ || lastWasSpace_) continue;
        cell_->text += ' ';
        lastWasSpace_ = true;
      } else {
        cell_->text += ch;
        lastWasSpace_ = false;
      }
      paragraphStart_ = false;
    }
  }

 private:
  // Columns come before the rows; each may name the style of its cells that name none.
  void columnStart(const char** attributes) {
    const std::uint64_t repeat =
        repeatCount(findAttribute(attributes, kTableNs, "number-columns-repeated"), kRepeatLimit);
    const char* style = findAttribute(attributes, kTableNs, "default-cell-style-name");
    columnsEnd_ += repeat;
    if (style) columnStyles_.push_back({columnsEnd_, style});
    else columnStyles_.push_back({columnsEnd_, {}});
  }

  const std::string& columnStyle(std::uint64_t column) const {
    static const std::string none;
    const auto it = std::upper_bound(columnStyles_.begin(), columnStyles_.end(), column,
                                     [](std::uint64_t c, const auto& range) { return c < range.first; });
    return it == columnStyles_.end() ? none : it->second;
  }

  void rowStart(const char** attributes) {
    rowDepth_ = depth_;
    const char* rowStyle = findAttribute(attributes, kTableNs, "default-cell-style-name");
    rowStyle_ = rowStyle ? rowStyle : "";
    rowStart_ = nextRow_;
    rowRepeat_ = repeatCount(findAttribute(attributes, kTableNs, "number-rows-repeated"), kRepeatLimit);
    if (rowStart_ > lastRow_) {
      parser_.stop();
      return;
    }
    nextColumn_ = 0;
    active_.clear();
    for (std::size_t i = 0; i < wanted_.size(); ++i)
      if (wanted_[i].cell.row >= rowStart_ && wanted_[i].cell.row < rowStart_ + rowRepeat_) active_.push_back(i);
  }

  void cellStart(const XmlName&, const char** attributes) {
    cellDepth_ = depth_;
    const std::uint64_t first = nextColumn_;
    const std::uint64_t repeat =
        repeatCount(findAttribute(attributes, kTableNs, "number-columns-repeated"), kRepeatLimit);
    nextColumn_ += repeat;
    matching_.clear();
    for (const std::size_t i : active_)
      if (wanted_[i].cell.column >= first && wanted_[i].cell.column < first + repeat) matching_.push_back(i);
    if (visit_) {
      cellColumn_ = first;
      cellRepeat_ = repeat;
    } else if (matching_.empty()) {
      return;
    }
    content_ = CellContent{};
    cell_ = &content_;
    // A cell covered by a merged area is read for what the file stores there, as xlsx keeps
    // the value of a merged-away cell.
    if (const char* style = findAttribute(attributes, kTableNs, "style-name")) content_.style = style;
    if (const char* t = findAttribute(attributes, kOfficeNs, "value-type")) content_.valueType = t;
    for (const char* attribute : {"value", "date-value", "time-value", "boolean-value"})
      if (const char* v = findAttribute(attributes, kOfficeNs, attribute)) {
        content_.value = v;
        break;
      }
    if (const char* s = findAttribute(attributes, kOfficeNs, "string-value")) {
      content_.stringValue = s;
      content_.hasStringValue = true;
    }
    const char* formula = findAttribute(attributes, kTableNs, "formula");
    content_.hasFormula = formula != nullptr;
    if (visit_ && formula) content_.formula = formula;
    if (const char* ext = findAttribute(attributes, kCalcExtNs, "value-type")) content_.extType = ext;
  }

  void contentStart(const XmlName& name, const char** attributes) {
    if (!cell_) return;
    if (depth_ == cellDepth_ + 1) {
      if (name.ns == kTextNs && (name.local == "p" || name.local == "h")) {
        if (content_.anyParagraph) content_.text += '\n';
        if (content_.text.size() > kMaxCellTextBytes) return parser_.fail(cellTextTooLong());
        content_.anyParagraph = true;
        inParagraph_ = true;
        paragraphStart_ = true;
        lastWasSpace_ = false;
      } else {
        skipDepth_ = depth_;  // annotations, shapes, lists, detective data: not the cell's text
      }
      return;
    }
    if (!inParagraph_) return;
    // Space elements can multiply a small part into a huge text.
    if (content_.text.size() > kMaxCellTextBytes) return parser_.fail(cellTextTooLong());
    if (name.ns == kTextNs && name.local == "s") {
      const std::uint64_t count = repeatCount(findAttribute(attributes, kTextNs, "c"), 65535);
      content_.text.append(count, ' ');
      paragraphStart_ = lastWasSpace_ = false;
    } else if (name.ns == kTextNs && name.local == "tab") {
      content_.text += '\t';
      paragraphStart_ = lastWasSpace_ = false;
    } else if (name.ns == kTextNs && name.local == "line-break") {
      content_.text += '\n';
      paragraphStart_ = lastWasSpace_ = false;
    } else if (name.ns == kTextNs && (name.local == "span" || name.local == "a")) {
      content_.rich = true;
    } else if ((name.ns == kTextNs && (name.local == "note" || name.local == "ruby-text")) || name.ns == kDrawNs ||
               name.ns == kOfficeNs) {
      skipDepth_ = depth_;
    }
  }

  void cellEnd() {
    cellDepth_ = 0;
    if (!cell_) return;
    auto value = valueOf(content_, parser_.partName());
    const bool number = value && value->kind() == Value::Kind::Number;
    if (visit_) {
      if (!value) return parser_.fail(value.error());
      // The style that decides whether a number shows as a boolean: the cell's, the row's, or
      // (left empty here) each column's own.
      if (!value->isEmpty() && cellColumn_ < kMaxColumns)
        rowCells_.push_back(
            RowCell{cellColumn_, std::min<std::uint64_t>(cellRepeat_, kMaxColumns - cellColumn_), number,
                    !content_.style.empty() ? content_.style : rowStyle_,
                    SheetCell{CellRef{}, std::move(*value), content_.hasFormula, content_.formula, content_.rich}});
      cell_ = nullptr;
      inParagraph_ = false;
      return;
    }
    for (const std::size_t i : matching_) {
      values_[wanted_[i].slot] = value;
      numberStyles_[wanted_[i].slot] = !number                   ? std::string()
                                       : !content_.style.empty() ? content_.style
                                       : !rowStyle_.empty()      ? rowStyle_
                                                                 : columnStyle(wanted_[i].cell.column);
    }
    cell_ = nullptr;
    inParagraph_ = false;
  }

  // The cells of the current row element that hold a value, each with its column repeat.
  struct RowCell {
    std::uint64_t column, repeat;
    bool number;
    std::string style;  // the cell's or the row's; empty: each column's default
    SheetCell cell;
  };

  void visitRow() {
    if (rowCells_.empty()) return;
    const std::uint64_t rows = rowStart_ < kMaxRows ? std::min<std::uint64_t>(rowRepeat_, kMaxRows - rowStart_) : 0;
    for (std::uint64_t r = 0; r < rows && !parser_.stopRequested(); ++r)
      for (RowCell& c : rowCells_)
        for (std::uint64_t k = 0; k < c.repeat; ++k) {
          c.cell.cell = CellRef{static_cast<std::uint32_t>(rowStart_ + r), static_cast<std::uint32_t>(c.column + k)};
          const std::string& style = !c.number ? c.style : !c.style.empty() ? c.style : columnStyle(c.column + k);
          if (c.number && !style.empty()) {
            auto known = (*styles_)();
            if (!known) return parser_.fail(known.error());
            // A visit meets many styles: read once whole rather than again for each.
            if (auto all = (*known)->learnAll(); !all) return parser_.fail(all.error());
            auto boolean = (*known)->showsBoolean(style);
            if (!boolean) return parser_.fail(boolean.error());
            if (*boolean) {
              SheetCell shown = c.cell;
              shown.value = Value::boolean(c.cell.value.number() != 0);
              if (!(*visit_)(shown)) return parser_.stop();
              continue;
            }
          }
          if (!(*visit_)(c.cell)) return parser_.stop();
        }
    rowCells_.clear();
  }

  std::string tableName_;
  std::vector<Wanted> wanted_;
  int depth_ = 0;                      // of the current element, 1 for the root
  int spreadsheetDepth_ = 0;           // 0 until office:spreadsheet starts
  std::vector<Result<Value>> values_;  // by slot; empty until found
  std::vector<std::string> numberStyles_;
  XmlParser parser_;
  std::uint64_t lastRow_ = 0;
  bool inTable_ = false;
  int tableDepth_ = 0;
  int rowDepth_ = 0;
  int cellDepth_ = 0;
  int skipDepth_ = 0;
  std::uint64_t nextRow_ = 0, rowStart_ = 0, rowRepeat_ = 1, nextColumn_ = 0;
  std::vector<std::size_t> active_;    // wanted cells in the current row element
  std::vector<std::size_t> matching_;  // wanted cells in the current cell element
  std::string rowStyle_;               // the current row's default cell style
  // Default cell styles of the columns: (end of a run of columns, style), in column order.
  std::vector<std::pair<std::uint64_t, std::string>> columnStyles_;
  std::uint64_t columnsEnd_ = 0;
  CellContent content_;
  CellContent* cell_ = nullptr;
  const CellVisitor* visit_ = nullptr;
  const StylesSource* styles_ = nullptr;  // with visit_
  std::uint64_t cellColumn_ = 0, cellRepeat_ = 1;
  std::vector<RowCell> rowCells_;
  std::uint64_t rowsEnded_ = 0, rowsToPass_ = 0;
  bool inParagraph_ = false, paragraphStart_ = false, lastWasSpace_ = false;
};

// Reads digits with an optional fraction followed by `unit`; advances `s`.
bool durationPart(std::string_view& s, char unit, double& out) {
  out = 0;
  std::size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == ',')) ++i;
  if (i == 0 || i >= s.size() || s[i] != unit) return false;
  std::string digits(s.substr(0, i));
  std::replace(digits.begin(), digits.end(), ',', '.');
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  s.remove_prefix(i + 1);
  return true;
}

// Feeds `scanner` the prolog, then content.xml from the table's start, so that the table is the
// first one its parse meets; the tables before it are not parsed.
Result<void> feedTable(const package::ZipArchive& zip, const ContentPart& content, const TableDirectory& directory,
                       std::size_t table, CellScanner& scanner) {
  auto stream = ContentStream::open(zip, content, directory.offsets[table]);
  if (!stream) return stream.error();
  auto status = scanner.xml().feed(directory.prolog, false);
  if (const auto kept = stream->kept()) {
    if (status && *status == XmlParser::Status::Done) status = scanner.xml().feed(*kept, true);
  } else {
    bool atEnd = false;
    while (status && *status == XmlParser::Status::Done && !atEnd) {
      char chunk[64 * 1024];
      auto got = stream->read(chunk, sizeof chunk);
      if (!got) return got.error();
      atEnd = *got == 0;
      status = scanner.xml().feed(std::string_view(chunk, *got), atEnd);
    }
  }
  if (!status) return status.error();
  if (!scanner.sawTable()) return makeError(ErrorCode::Damaged, "content.xml: the sheet's table cannot be read");
  return {};
}

// The same bytes through the fast scanner (package/xml_scanner.h). False when it handed the
// document back: the caller then feeds a fresh scanner with feedTable.
Result<bool> scanTable(const package::ZipArchive& zip, const ContentPart& content, const TableDirectory& directory,
                       std::size_t table, CellScanner& scanner) {
  auto stream = ContentStream::open(zip, content, directory.offsets[table]);
  if (!stream) return stream.error();
  const std::string& prolog = directory.prolog;
  std::size_t prologAt = 0;
  auto read = [&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    if (prologAt < prolog.size()) {
      const std::size_t n = std::min(capacity, prolog.size() - prologAt);
      std::memcpy(buffer, prolog.data() + prologAt, n);
      prologAt += n;
      return n;
    }
    return stream->read(buffer, capacity);
  };
  // No bigger buffer than the document needs: most are small. Kept bytes come at once, and the
  // asked rows are mostly near the table's start: a smaller buffer is filled at less cost.
  const std::uint64_t chunk = stream->kept() ? 16 * 1024 : 256 * 1024;
  const std::uint64_t size = prolog.size() + stream->remaining();
  package::FastXmlScanner fast(scanner, scanner.xml(),
                               static_cast<std::size_t>(std::min(chunk, std::max<std::uint64_t>(size, 1))));
  auto outcome = fast.scan(read);
  if (!outcome) return outcome.error();
  if (*outcome == package::FastXmlScanner::Outcome::HandedBack) return false;
  if (!scanner.sawTable()) return makeError(ErrorCode::Damaged, "content.xml: the sheet's table cannot be read");
  return true;
}

}  // namespace

std::optional<double> parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() != 'P') return std::nullopt;
  s.remove_prefix(1);
  double days = 0, part = 0;
  bool any = false;
  // Years and months have no fixed length: only zero ones are accepted.
  for (char unit : {'Y', 'M'})
    if (durationPart(s, unit, part)) {
      if (part != 0) return std::nullopt;
      any = true;
    }
  if (durationPart(s, 'D', part)) {
    days += part;
    any = true;
  }
  if (!s.empty()) {
    if (s.front() != 'T') return std::nullopt;
    s.remove_prefix(1);
    const struct {
      char unit;
      double perDay;
    } units[] = {{'H', 24}, {'M', 1440}, {'S', 86400}};
    for (const auto& u : units)
      if (durationPart(s, u.unit, part)) {
        days += part / u.perDay;
        any = true;
      }
    if (!s.empty()) return std::nullopt;
  }
  if (!any || !std::isfinite(days)) return std::nullopt;
  return negative ? -days : days;
}

Result<std::vector<Value>> readTableCells(const package::ZipArchive& zip, const ContentPart& content,
                                          const TableDirectory& directory, std::size_t table,
                                          std::span<const CellRef> cells, const StylesSource& styles) {
  if (table >= directory.offsets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
  std::vector<Wanted> wanted;
  wanted.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) wanted.push_back(Wanted{cells[i], i});
  auto scanner = std::make_unique<CellScanner>(directory.names[table], wanted, cells.size(), "content.xml");
  auto scanned = scanTable(zip, content, directory, table, *scanner);
  if (!scanned) return scanned.error();
  if (!*scanned) {
    scanner = std::make_unique<CellScanner>(directory.names[table], std::move(wanted), cells.size(), "content.xml");
    if (auto fed = feedTable(zip, content, directory, table, *scanner); !fed) return fed.error();
  }
  std::vector<Value> values;
  values.reserve(cells.size());
  for (auto& value : scanner->values()) {
    if (!value) return value.error();
    values.push_back(std::move(*value));
  }
  std::vector<std::string> asked;
  for (const std::string& style : scanner->numberStyles())
    if (!style.empty()) asked.push_back(style);
  if (asked.empty()) return values;
  auto known = styles();
  if (!known) return known.error();
  // One read of the style parts for every style asked.
  if (auto learned = (*known)->learn(asked); !learned) return learned.error();
  for (std::size_t slot = 0; slot < values.size(); ++slot) {
    const std::string& style = scanner->numberStyles()[slot];
    if (style.empty()) continue;
    auto boolean = (*known)->showsBoolean(style);
    if (!boolean) return boolean.error();
    if (*boolean) values[slot] = Value::boolean(values[slot].number() != 0);
  }
  return values;
}

Result<void> visitTableCells(const package::ZipArchive& zip, const ContentPart& content,
                             const TableDirectory& directory, std::size_t table, const CellVisitor& visit,
                             const StylesSource& styles) {
  if (table >= directory.offsets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
  CellScanner fast(directory.names[table], visit, styles, "content.xml", 0);
  auto scanned = scanTable(zip, content, directory, table, fast);
  if (!scanned) return scanned.error();
  if (*scanned) return {};
  CellScanner full(directory.names[table], visit, styles, "content.xml", fast.rowsEnded());
  return feedTable(zip, content, directory, table, full);
}

}  // namespace tablinor::spreadsheet::ods
