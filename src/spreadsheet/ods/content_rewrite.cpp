#include "spreadsheet/ods/content_rewrite.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/start_tag.h"
#include "spreadsheet/package/xml_parser.h"

namespace tablinor::spreadsheet::ods {
namespace {

using package::findAttribute;
using package::splitName;
using package::StartTag;
using package::XmlName;
using package::XmlParser;

constexpr std::uint64_t kRepeatLimit = std::uint64_t{1} << 32;

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// The tag `tag` written again without the attributes named in `drop`, with `append` (raw, each
// with its leading space) at the end.
std::string rebuiltTag(const StartTag& tag, const std::vector<std::string>& drop, std::string_view append,
                       bool selfClose) {
  std::string out = "<";
  out += tag.name();
  for (const auto& a : tag.attributes())
    if (std::find(drop.begin(), drop.end(), a.name) == drop.end()) out += a.whole;
  out += append;
  out += selfClose ? "/>" : ">";
  return out;
}

std::string repeatAttribute(const std::string& name, std::uint64_t count) {
  return count == 1 ? std::string() : " " + name + "=\"" + std::to_string(count) + "\"";
}

// One line of a text as the content of a paragraph: markup characters as entities, tabs as
// elements, and every space that whitespace collapsing would drop (at the start, after a space
// or tab, and at the end) as a space element.
std::string lineContent(std::string_view line, const std::string& textPrefix) {
  std::string out;
  const std::string space = "<" + qualified(textPrefix, "s");
  bool literalBefore = false;  // the previous character is a literal non-space one
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ') {
      std::size_t run = 1;
      while (i + run < line.size() && line[i + run] == ' ') ++run;
      std::size_t counted = run;
      if (literalBefore && i + run < line.size()) {
        out += ' ';
        --counted;
      }
      if (counted == 1) out += space + "/>";
      else if (counted > 1) out += space + " " + qualified(textPrefix, "c") + "=\"" + std::to_string(counted) + "\"/>";
      i += run;
      literalBefore = false;
      continue;
    }
    if (c == '\t') {
      out += "<" + qualified(textPrefix, "tab") + "/>";
      literalBefore = false;
    } else {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
      literalBefore = true;
    }
    ++i;
  }
  return out;
}

// `text` as paragraphs, one per line as office programs write them (LibreOffice does not read
// text:line-break in a cell as a line end). CR LF and a lone CR end a line as LF does.
std::string paragraphs(std::string_view text, const std::string& textPrefix) {
  const std::string p = qualified(textPrefix, "p");
  std::string out;
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string content = lineContent(text.substr(0, end), textPrefix);
    out += content.empty() ? "<" + p + "/>" : "<" + p + ">" + content + "</" + p + ">";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1));
  }
  return out;
}

// One child of a cell that is being replaced: paragraphs go, everything else (annotations,
// shapes, detective data) stays.
struct ChildSpan {
  std::int64_t begin, end;
  bool isText;
};

// A cell element of a row that holds a target column.
struct CellSpan {
  std::uint64_t first = 0, repeat = 1;  // columns
  std::int64_t begin = 0, tagEnd = 0, endTagBegin = 0, end = 0;
  bool selfClosing = false;
  std::vector<std::string> valueAttributes;  // qualified names of what the text replaces
  std::string extPrefix;                     // of calcext:value-type, when the cell has it
  std::vector<ChildSpan> children;
};

struct RowSpan {
  std::uint64_t first = 0, repeat = 1;
  std::int64_t begin = 0, tagEnd = 0;
  bool selfClosing = false;
  std::string prefix;                            // of the table namespace, as the row is written
  std::size_t targetsBegin = 0, targetsEnd = 0;  // into the targets
  std::vector<CellSpan> cells;
  std::uint64_t width = 0;  // columns covered by its cells
};

struct Splice {
  std::int64_t begin, end;
  std::string text;
};

struct MatrixRange {
  std::uint64_t firstRow, lastRow, firstColumn, lastColumn;
};

class ContentRewriter final : public package::XmlHandler {
 public:
  ContentRewriter(std::string_view xml, std::size_t table, std::string_view tableName, std::span<const CellText> texts,
                  bool checkOnly)
      : xml_(xml),
        table_(static_cast<long>(table)),
        tableName_(tableName),
        texts_(texts),
        checkOnly_(checkOnly),
        parser_(*this, "content.xml") {
    for (const auto& t : texts_) lastRow_ = std::max<std::uint64_t>(lastRow_, t.cell.row);
  }

  Result<std::string> run() {
    auto parsed = parser_.feed(xml_, true);
    if (!parsed) return parsed.error();
    if (failure_) return *failure_;
    if (checkOnly_) return std::string();
    if (!tableSeen_) return makeError(ErrorCode::Damaged, "content.xml: the sheet's table is missing");
    std::string out;
    out.reserve(xml_.size() + 256 * texts_.size());
    std::int64_t at = 0;
    for (const auto& splice : splices_) {
      out.append(xml_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(splice.begin - at)));
      out += splice.text;
      at = splice.end;
    }
    out.append(xml_.substr(static_cast<std::size_t>(at)));
    return out;
  }

  void startElement(const XmlName& name, const char** attributes) override {
    ++depth_;
    if (failure_) return;
    const std::int64_t at = parser_.byteIndex();
    const std::int64_t end = at + parser_.byteCount();
    lastStartEnd_ = end;
    if (depth_ == 1) return root(name, at, end);
    if (spreadsheetDepth_ == 0 && depth_ == 3 && name.ns == kOfficeNs && name.local == "spreadsheet")
      spreadsheetDepth_ = depth_;
    if (!inTable_) {
      if (spreadsheetDepth_ > 0 && depth_ == spreadsheetDepth_ + 1 && isTable(name, "table") &&
          ++tableIndex_ == table_) {
        const char* stored = findAttribute(attributes, kTableNs, "name");
        if (!stored || tableName_ != stored)
          return fail(makeError(ErrorCode::Damaged, "content.xml: the sheet's table is not where it was found"));
        inTable_ = tableSeen_ = true;
        tableDepth_ = depth_;
        tableTablePrefix_ = std::string(name.prefix);
        tableSelfClosing_ = xml_[static_cast<std::size_t>(end - 2)] == '/';
      }
      return;
    }
    if (cellDepth_ > 0) {
      if (cell_ && depth_ == cellDepth_ + 1)
        cell_->children.push_back(
            ChildSpan{at, end, name.ns == kTextNs && (name.local == "p" || name.local == "h" || name.local == "list")});
      return;
    }
    if (isTable(name, "table-row")) return rowStart(name, attributes, at, end);
    if (rowDepth_ > 0 && depth_ == rowDepth_ + 1 && isCellElement(name)) return cellStart(name, attributes, at, end);
  }

  void endElement(const XmlName& name) override {
    const std::int64_t at = parser_.byteIndex();
    const int count = parser_.byteCount();
    const int depth = depth_--;
    if (failure_ || !inTable_) return;
    // The end of an empty element <x/> is the end of its start tag, the last event.
    const std::int64_t end = count > 0 ? at + count : lastStartEnd_;
    if (depth == tableDepth_) return tableEnd(count > 0 ? at : -1);
    if (cellDepth_ > 0) {
      if (depth == cellDepth_) {
        if (cell_) {
          cell_->endTagBegin = count > 0 ? at : end;
          cell_->end = end;
        }
        cellDepth_ = 0;
        cell_ = nullptr;
      } else if (cell_ && depth == cellDepth_ + 1) {
        cell_->children.back().end = end;
      }
      return;
    }
    if (depth == tableDepth_ + 1 && (isTable(name, "table-row") || isRowContainer(name) ||
                                     (name.ns == kTableNs && name.local.find("column") != std::string_view::npos)))
      lastRowEnd_ = end;
    if (depth == rowDepth_) rowEnd(count > 0 ? at : end, end);
  }

 private:
  void fail(Error error) {
    if (!failure_) failure_ = std::move(error);
    parser_.stop();
  }

  void root(const XmlName& name, std::int64_t at, std::int64_t end) {
    std::string encoding = parser_.declaredEncoding();
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8")
      return fail(makeError(ErrorCode::Unsupported, "content.xml is not stored as UTF-8"));
    officePrefix_ = std::string(name.prefix);
    const auto tag = StartTag::parse(xml_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)));
    if (tag)
      for (const auto& a : tag->attributes())
        if (a.name.starts_with("xmlns:") && a.value == kTextNs) textPrefix_ = std::string(a.name.substr(6));
    if (name.ns != kOfficeNs || officePrefix_.empty() || textPrefix_.empty())
      fail(makeError(ErrorCode::Unsupported, "content.xml does not declare its namespaces as office programs do"));
  }

  void rowStart(const XmlName& name, const char** attributes, std::int64_t at, std::int64_t end) {
    rowDepth_ = depth_;
    row_ = RowSpan{};
    row_.first = nextRow_;
    row_.repeat = repeatCount(findAttribute(attributes, kTableNs, "number-rows-repeated"), kRepeatLimit);
    row_.begin = at;
    row_.tagEnd = end;
    row_.selfClosing = xml_[static_cast<std::size_t>(end - 2)] == '/';
    row_.prefix = std::string(name.prefix);
    nextColumn_ = 0;
    if (checkOnly_ && row_.first > lastRow_) return parser_.stop();
    while (nextTarget_ < texts_.size() && texts_[nextTarget_].cell.row < row_.first) ++nextTarget_;
    row_.targetsBegin = row_.targetsEnd = nextTarget_;
    while (row_.targetsEnd < texts_.size() && texts_[row_.targetsEnd].cell.row < row_.first + row_.repeat)
      ++row_.targetsEnd;
  }

  bool holdsTargetColumn(std::uint64_t first, std::uint64_t repeat) const {
    for (std::size_t i = row_.targetsBegin; i < row_.targetsEnd; ++i)
      if (texts_[i].cell.column >= first && texts_[i].cell.column < first + repeat) return true;
    return false;
  }

  void cellStart(const XmlName& name, const char** attributes, std::int64_t at, std::int64_t end) {
    cellDepth_ = depth_;
    const std::uint64_t first = nextColumn_;
    const std::uint64_t repeat =
        repeatCount(findAttribute(attributes, kTableNs, "number-columns-repeated"), kRepeatLimit);
    nextColumn_ += repeat;
    const std::uint64_t spannedColumns =
        repeatCount(findAttribute(attributes, kTableNs, "number-matrix-columns-spanned"), kRepeatLimit);
    const std::uint64_t spannedRows =
        repeatCount(findAttribute(attributes, kTableNs, "number-matrix-rows-spanned"), kRepeatLimit);
    // A repeated anchor stands for several matrices: the range covering them all is refused.
    if (spannedColumns * spannedRows > 1)
      matrices_.push_back(MatrixRange{row_.first, row_.first + row_.repeat + spannedRows - 2, first,
                                      first + repeat + spannedColumns - 2});
    if (!holdsTargetColumn(first, repeat)) return;
    for (std::size_t i = row_.targetsBegin; i < row_.targetsEnd; ++i) {
      const CellRef target = texts_[i].cell;
      if (target.column < first || target.column >= first + repeat) continue;
      if (name.local == "covered-table-cell")
        return fail(makeError(ErrorCode::Refused,
                              "cell " + formatCell(target) + " is covered by a merged cell; it cannot take a text"));
      for (const auto& m : matrices_)
        if (target.row >= m.firstRow && target.row <= m.lastRow && target.column >= m.firstColumn &&
            target.column <= m.lastColumn)
          return fail(makeError(
              ErrorCode::Refused,
              "cell " + formatCell(target) + " is part of a matrix (array) formula; it cannot be overwritten"));
    }
    if (checkOnly_) return;
    CellSpan cell;
    cell.first = first;
    cell.repeat = repeat;
    cell.begin = at;
    cell.tagEnd = end;
    cell.selfClosing = xml_[static_cast<std::size_t>(end - 2)] == '/';
    for (const char** a = attributes; *a; a += 2) {
      const XmlName attribute = splitName(*a);
      static constexpr std::string_view kOffice[] = {"value-type",    "value",        "date-value", "time-value",
                                                     "boolean-value", "string-value", "currency"};
      static constexpr std::string_view kTable[] = {"formula", "number-columns-repeated",
                                                    "number-matrix-columns-spanned", "number-matrix-rows-spanned"};
      const bool valueAttribute = (attribute.ns == kOfficeNs && std::find(std::begin(kOffice), std::end(kOffice),
                                                                          attribute.local) != std::end(kOffice)) ||
                                  (attribute.ns == kTableNs && std::find(std::begin(kTable), std::end(kTable),
                                                                         attribute.local) != std::end(kTable)) ||
                                  (attribute.ns == kCalcExtNs && attribute.local == "value-type");
      if (valueAttribute) cell.valueAttributes.push_back(qualified(attribute.prefix, attribute.local));
      if (attribute.ns == kCalcExtNs && attribute.local == "value-type") cell.extPrefix = std::string(attribute.prefix);
    }
    row_.cells.push_back(std::move(cell));
    cell_ = &row_.cells.back();
  }

  std::string_view bytes(std::int64_t begin, std::int64_t end) const {
    return xml_.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  }

  // A copy of a row or cell element standing for `count` repeats.
  std::string repeated(std::int64_t begin, std::int64_t tagEnd, std::int64_t end, bool selfClosing,
                       const std::string& repeatName, std::uint64_t count) const {
    const auto tag = StartTag::parse(bytes(begin, tagEnd));
    std::string out = rebuiltTag(*tag, {repeatName}, repeatAttribute(repeatName, count), selfClosing);
    if (!selfClosing) out += bytes(tagEnd, end);
    return out;
  }

  // The cell holding `text`; an empty text leaves an empty cell (no value, no paragraph), as the
  // spreadsheet application did when given the empty text.
  std::string newCell(const CellSpan& cell, std::string_view text) const {
    const auto tag = StartTag::parse(bytes(cell.begin, cell.tagEnd));
    std::string append;
    if (!text.empty()) {
      append = " " + qualified(officePrefix_, "value-type") + "=\"string\"";
      if (!cell.extPrefix.empty()) append += " " + qualified(cell.extPrefix, "value-type") + "=\"string\"";
    }
    const bool keepsChildren =
        std::any_of(cell.children.begin(), cell.children.end(), [](const ChildSpan& child) { return !child.isText; });
    if (text.empty() && !keepsChildren) return rebuiltTag(*tag, cell.valueAttributes, {}, true);
    std::string out = rebuiltTag(*tag, cell.valueAttributes, append, false);
    const std::string paragraph = text.empty() ? std::string() : paragraphs(text, textPrefix_);
    // The paragraph takes the place of the first one it replaces; kept children stay in order.
    bool placed = false;
    std::int64_t at = cell.tagEnd;
    for (const auto& child : cell.children) {
      if (child.isText) {
        out += bytes(at, child.begin);
        if (!placed) out += paragraph;
        placed = true;
        at = child.end;
      }
    }
    if (!cell.selfClosing) out += bytes(at, cell.endTagBegin);
    if (!placed) out += paragraph;
    out += "</" + std::string(tag->name()) + ">";
    return out;
  }

  // The cell element `cell` split around the targets of row `row` that it holds.
  std::string splitCell(const CellSpan& cell, std::uint64_t row, std::size_t begin, std::size_t end) const {
    std::string out;
    const std::string repeatName = qualified(row_.prefix, "number-columns-repeated");
    std::uint64_t column = cell.first;
    for (std::size_t i = begin; i < end; ++i) {
      const CellRef target = texts_[i].cell;
      if (target.row != row || target.column < cell.first || target.column >= cell.first + cell.repeat) continue;
      if (target.column > column)
        out += repeated(cell.begin, cell.tagEnd, cell.end, cell.selfClosing, repeatName, target.column - column);
      out += newCell(cell, texts_[i].text);
      column = target.column + 1;
    }
    if (column < cell.first + cell.repeat)
      out +=
          repeated(cell.begin, cell.tagEnd, cell.end, cell.selfClosing, repeatName, cell.first + cell.repeat - column);
    return out;
  }

  // New cells after the last one of a row: empty ones up to each target, then the target.
  std::string appendedCells(const std::string& prefix, std::uint64_t width, std::uint64_t row, std::size_t begin,
                            std::size_t end) const {
    std::string out;
    std::uint64_t column = width;
    const std::string cellName = qualified(prefix, "table-cell");
    for (std::size_t i = begin; i < end; ++i) {
      const CellRef target = texts_[i].cell;
      // An empty text needs no new cell: a missing cell reads as the empty text.
      if (target.row != row || target.column < width || texts_[i].text.empty()) continue;
      if (target.column > column)
        out += "<" + cellName + repeatAttribute(qualified(prefix, "number-columns-repeated"), target.column - column) +
               "/>";
      out += "<" + cellName + " " + qualified(officePrefix_, "value-type") + "=\"string\">" +
             paragraphs(texts_[i].text, textPrefix_) + "</" + cellName + ">";
      column = target.column + 1;
    }
    return out;
  }

  void rowEnd(std::int64_t endTagBegin, std::int64_t end) {
    rowDepth_ = 0;
    nextRow_ = row_.first + row_.repeat;
    row_.width = nextColumn_;
    if (row_.targetsBegin == row_.targetsEnd || checkOnly_) return;
    const std::string repeatName = qualified(row_.prefix, "number-rows-repeated");
    const auto tag = StartTag::parse(bytes(row_.begin, row_.tagEnd));
    const std::string endTag = "</" + std::string(tag->name()) + ">";
    std::string out;
    std::uint64_t row = row_.first;
    for (std::size_t i = row_.targetsBegin; i < row_.targetsEnd;) {
      const std::uint64_t target = texts_[i].cell.row;
      std::size_t j = i;
      while (j < row_.targetsEnd && texts_[j].cell.row == target) ++j;
      if (target > row) out += repeated(row_.begin, row_.tagEnd, end, row_.selfClosing, repeatName, target - row);
      out += rebuiltTag(*tag, {repeatName}, {}, false);
      std::int64_t at = row_.tagEnd;
      for (const auto& cell : row_.cells) {
        bool holds = false;
        for (std::size_t k = i; k < j; ++k)
          holds = holds || (texts_[k].cell.column >= cell.first && texts_[k].cell.column < cell.first + cell.repeat);
        if (!holds) continue;
        out += bytes(at, cell.begin);
        out += splitCell(cell, target, i, j);
        at = cell.end;
      }
      if (!row_.selfClosing) out += bytes(at, endTagBegin);
      out += appendedCells(row_.prefix, row_.width, target, i, j);
      out += endTag;
      row = target + 1;
      i = j;
    }
    if (row < row_.first + row_.repeat)
      out += repeated(row_.begin, row_.tagEnd, end, row_.selfClosing, repeatName, row_.first + row_.repeat - row);
    splices_.push_back(Splice{row_.begin, end, std::move(out)});
    nextTarget_ = row_.targetsEnd;
    // The rest of the part is copied as it is.
    if (nextTarget_ >= texts_.size()) parser_.stop();
  }

  void tableEnd(std::int64_t endTagBegin) {
    inTable_ = false;
    parser_.stop();
    if (checkOnly_ || nextTarget_ >= texts_.size()) return;
    if (tableSelfClosing_)
      return fail(makeError(ErrorCode::Unsupported, "content.xml: the sheet's table is empty and cannot take a cell"));
    // Rows after the table's last one: empty ones up to each target row.
    const std::string& prefix = tableTablePrefix_;
    const std::string rowName = qualified(prefix, "table-row");
    std::string out;
    std::uint64_t row = nextRow_;
    for (std::size_t i = nextTarget_; i < texts_.size();) {
      const std::uint64_t target = texts_[i].cell.row;
      std::size_t j = i;
      bool anyText = false;
      while (j < texts_.size() && texts_[j].cell.row == target) anyText = anyText || !texts_[j++].text.empty();
      if (!anyText) {
        i = j;
        continue;
      }
      if (target > row)
        out += "<" + rowName + repeatAttribute(qualified(prefix, "number-rows-repeated"), target - row) + "><" +
               qualified(prefix, "table-cell") + "/></" + rowName + ">";
      out += "<" + rowName + ">" + appendedCells(prefix, 0, target, i, j) + "</" + rowName + ">";
      row = target + 1;
      i = j;
    }
    if (out.empty()) return;
    const std::int64_t at = lastRowEnd_ > 0 ? lastRowEnd_ : endTagBegin;
    splices_.push_back(Splice{at, at, std::move(out)});
  }

  std::string_view xml_;
  long table_;
  std::string_view tableName_;
  std::span<const CellText> texts_;
  bool checkOnly_;
  XmlParser parser_;
  std::optional<Error> failure_;
  std::uint64_t lastRow_ = 0;
  std::string officePrefix_, textPrefix_, tableTablePrefix_;
  int depth_ = 0, spreadsheetDepth_ = 0, tableDepth_ = 0, rowDepth_ = 0, cellDepth_ = 0;
  long tableIndex_ = -1;
  bool inTable_ = false, tableSeen_ = false, tableSelfClosing_ = false;
  std::int64_t lastStartEnd_ = 0, lastRowEnd_ = 0;
  std::uint64_t nextRow_ = 0, nextColumn_ = 0;
  std::size_t nextTarget_ = 0;
  RowSpan row_;
  CellSpan* cell_ = nullptr;
  std::vector<MatrixRange> matrices_;
  std::vector<Splice> splices_;
};

}  // namespace

Result<void> checkCellText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return makeError(ErrorCode::Refused, "the text holds a control character that an OpenDocument file cannot hold");
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF))
      return makeError(ErrorCode::Refused, "the text holds U+FFFE or U+FFFF, which an OpenDocument file cannot hold");
  }
  return {};
}

Result<std::string> rewriteContent(std::string_view xml, std::size_t table, std::string_view tableName,
                                   std::span<const CellText> texts, bool checkOnly) {
  ContentRewriter rewriter(xml, table, tableName, texts, checkOnly);
  return rewriter.run();
}

}  // namespace tablinor::spreadsheet::ods
