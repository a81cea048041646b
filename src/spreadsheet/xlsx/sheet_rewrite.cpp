#include "spreadsheet/xlsx/sheet_rewrite.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "spreadsheet/package/start_tag.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/xlsx/cell_text.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/sheet_positions.h"
#include "spreadsheet/xlsx/sheet_reader.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::optional<CellRange> parseRange(std::string_view text) {
  const size_t colon = text.find(':');
  auto first = parseCellRef(text.substr(0, colon));
  if (!first) return std::nullopt;
  if (colon == std::string_view::npos) return CellRange{*first, *first};
  auto last = parseCellRef(text.substr(colon + 1));
  if (!last || last->row < first->row || last->column < first->column) return std::nullopt;
  return CellRange{*first, *last};
}

bool contains(const CellRange& range, CellRef cell) {
  return cell.row >= range.first.row && cell.row <= range.last.row && cell.column >= range.first.column &&
         cell.column <= range.last.column;
}

std::string rangeText(const CellRange& range) {
  return range.isSingleCell() ? formatCell(range.first) : formatCell(range.first) + ":" + formatCell(range.last);
}

bool isTrue(std::string_view v) { return v == "1" || v == "true"; }

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// The character data of a written string, with xml:space where leading or trailing
// whitespace must survive.
std::string inlineString(std::string_view prefix, std::string_view text) {
  const std::string is = qualified(prefix, "is");
  const std::string t = qualified(prefix, "t");
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string out = "<" + is + "><" + t;
  if (space(text.front()) || space(text.back())) out += " xml:space=\"preserve\"";
  out += ">";
  appendEscapedCellText(out, text);
  out += "</" + t + "></" + is + ">";
  return out;
}

class SheetRewriter final : public package::XmlHandler {
 public:
  SheetRewriter(std::span<const CellText> texts, EarlyStop earlyStop, package::Deflater* output, std::string part)
      : texts_(texts), output_(output), parser_(*this, std::move(part)), earlyStop_(earlyStop) {}

  package::XmlParser& xml() { return parser_; }

  // Appends the next piece of the part; it is parsed right after.
  void received(std::string_view bytes) { pending_.append(bytes); }

  // Writes out what no later event can change.
  Result<void> flush() {
    const std::int64_t safe = state_ == State::InTarget ? targetStart_ : lastEventEnd_;
    return emitUpTo(std::min<std::int64_t>(safe, base_ + static_cast<std::int64_t>(pending_.size())));
  }

  // After an early stop: everything not yet written goes out unchanged.
  Result<void> emitRest() { return emitUpTo(base_ + static_cast<std::int64_t>(pending_.size())); }

  // Whether the part still needs parsing (not stopped after the last edit and its checks).
  bool finishedEarly() const { return state_ == State::Stopped; }

  Result<void> finalCheck() const {
    if (next_ < texts_.size())
      return makeError(ErrorCode::Damaged, parser_.partName() + ": the sheet has no cell data to write into");
    for (const auto& [si, master] : editedMasters_) {
      const auto users = dependents_.find(si);
      if (users != dependents_.end() && users->second > 0)
        return makeError(
            ErrorCode::Refused,
            "cell " + formatCell(master) + " holds a shared formula that other cells use; it cannot be overwritten");
    }
    return {};
  }

  bool formulaReplaced() const { return formulaReplaced_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    const std::int64_t at = parser_.byteIndex();
    const std::int64_t end = at + parser_.byteCount();
    lastEventEnd_ = std::max(lastEventEnd_, end);
    if (depth_ == 1) return checkEncoding();
    if (state_ == State::InTarget && depth_ == 5 && name.local == "extLst") extStart_ = at;
    if (!isMainNamespace(name.ns)) return;
    if (depth_ == 2 && name.local == "dimension") return dimension(at, end);
    if (depth_ == 2 && name.local == "cols" && state_ == State::BeforeData) state_ = State::InColumns;
    if (depth_ == 3 && state_ == State::InColumns && name.local == "col") return column(attributes);
    if (depth_ == 2 && name.local == "sheetData") return sheetDataStart(name, at, end);
    if (!inData()) return;
    if (depth_ == 3 && name.local == "row") return rowStart(name, attributes, at, end);
    if (depth_ == 4 && name.local == "c") return cellStart(name, attributes, at, end);
    if (depth_ == 5 && name.local == "f" && inCell()) return formula(attributes);
  }

  void endElement(const package::XmlName& name) override {
    const std::int64_t at = parser_.byteIndex();
    const int count = parser_.byteCount();
    // The end of an empty element <x/> is the end of its start tag, the last event.
    const std::int64_t end = count > 0 ? at + count : lastEventEnd_;
    const std::int64_t insertAt = count > 0 ? at : -1;
    lastEventEnd_ = std::max(lastEventEnd_, end);
    const int depth = depth_--;
    if (state_ == State::InTarget && depth == 5 && name.local == "extLst") {
      extension_ = bytes(extStart_, end);
      return;
    }
    if (!isMainNamespace(name.ns)) return;
    if (depth == 2 && name.local == "cols" && state_ == State::InColumns) state_ = State::BeforeData;
    if (!inData()) return;
    if (depth == 4 && name.local == "c") return cellEnd(end);
    if (depth == 3 && name.local == "row") return rowEnd(insertAt);
    if (depth == 2 && name.local == "sheetData") return sheetDataEnd(insertAt);
  }

 private:
  // Where the splice stands in the part. The part is passed in this order: before the cell
  // data (the column styles within it), the data, then stopped; inside the data, rows and
  // cells are entered and left again.
  // The elements are those of ECMA-376 Part 1: "18.3.1.80 sheetData (Sheet Data)", its
  // "18.3.1.73 row (Row)" children and their "18.3.1.4 c (Cell)" children.
  enum class State {
    BeforeData,         // before <sheetData>
    InColumns,          // inside <cols>: the column styles new cells take
    InData,             // inside <sheetData>, outside any row that gets new cells
    InCell,             // inside a cell of a row that gets no new cells
    InEditedRow,        // inside a row that gets new cells, between its cells
    InCellOfEditedRow,  // inside a cell of such a row that is not a target
    InTarget,           // inside a target cell: its bytes are held back until its end
    DataWritten,        // <sheetData/> was opened and filled; only its end event is left
    Stopped,            // past </sheetData>, or ended early by the reader's rule
  };

  bool inData() const {
    switch (state_) {
      case State::BeforeData:
      case State::InColumns:
      case State::Stopped: return false;
      default: return true;
    }
  }
  bool inCell() const {
    return state_ == State::InCell || state_ == State::InCellOfEditedRow || state_ == State::InTarget;
  }

  struct ColumnStyle {
    std::uint32_t first, last;  // zero-based columns
    std::string style;
  };

  void refuse(ErrorCode code, const std::string& reason) { parser_.fail(makeError(code, reason)); }

  // The declaration on the root element: cells are written as UTF-8 bytes.
  void checkEncoding() {
    std::string encoding = parser_.declaredEncoding();
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8")
      refuse(ErrorCode::Unsupported, "the sheet is not stored as UTF-8");
  }

  std::string_view bytes(std::int64_t from, std::int64_t to) const {
    return std::string_view(pending_).substr(static_cast<size_t>(from - base_), static_cast<size_t>(to - from));
  }

  Result<void> emitUpTo(std::int64_t position) {
    if (position <= base_) return {};
    const auto n = static_cast<size_t>(position - base_);
    if (output_)
      if (auto ok = output_->add(std::string_view(pending_).substr(0, n)); !ok) return ok;
    pending_.erase(0, n);
    base_ = position;
    return {};
  }

  void emit(std::string_view text) {
    if (!output_ || text.empty()) return;
    if (auto ok = output_->add(text); !ok) parser_.fail(ok.error());
  }

  // Writes everything before `position`, then `replacement` in place of [position, end).
  void splice(std::int64_t position, std::int64_t end, std::string_view replacement) {
    if (auto ok = emitUpTo(position); !ok) return parser_.fail(ok.error());
    emit(replacement);
    pending_.erase(0, static_cast<size_t>(end - base_));
    base_ = end;
  }

  void insert(std::int64_t position, std::string_view text) {
    if (text.empty()) return;
    splice(position, position, text);
  }

  // Refuses a target inside a multi-cell array formula or a data table.
  bool blocked(CellRef cell) {
    for (const auto& [range, what] : blockers_)
      if (contains(range, cell)) {
        refuse(ErrorCode::Refused, "cell " + formatCell(cell) + " is part of " + what + " " + rangeText(range) +
                                       "; it cannot be overwritten");
        return true;
      }
    return false;
  }

  std::string newCellStyle(std::uint32_t column) const {
    if (!rowStyle_.empty()) return rowStyle_;
    for (const auto& c : columnStyles_)
      if (column >= c.first && column <= c.last) return c.style;
    return {};
  }

  // A new cell for texts_[i] (nothing for an empty text: the cell stays missing, which reads as
  // the empty text).
  std::string newCell(size_t i, std::string_view prefix) {
    const CellText& edit = texts_[i];
    if (blocked(edit.cell) || edit.text.empty()) return {};
    std::string out = "<" + qualified(prefix, "c") + " r=\"" + formatCell(edit.cell) + "\"";
    const std::string style = newCellStyle(edit.cell.column);
    if (!style.empty()) out += " s=\"" + style + "\"";
    out += " t=\"inlineStr\">" + inlineString(prefix, edit.text) + "</" + qualified(prefix, "c") + ">";
    return out;
  }

  // New rows for every text before row `beforeRow` (zero-based), in order.
  std::string newRows(std::uint32_t beforeRow) {
    std::string out;
    const std::string saved = rowStyle_;
    rowStyle_.clear();
    while (next_ < texts_.size() && texts_[next_].cell.row < beforeRow) {
      const std::uint32_t row = texts_[next_].cell.row;
      std::string cells;
      for (; next_ < texts_.size() && texts_[next_].cell.row == row; ++next_) cells += newCell(next_, dataPrefix_);
      if (cells.empty()) continue;
      const std::string rowName = qualified(dataPrefix_, "row");
      out += "<" + rowName + " r=\"" + std::to_string(row + 1) + "\">" + cells + "</" + rowName + ">";
    }
    rowStyle_ = saved;
    return out;
  }

  void dimension(std::int64_t at, std::int64_t end) {
    auto tag = package::StartTag::parse(bytes(at, end));
    const auto* ref = tag ? tag->find("ref") : nullptr;
    if (!ref) return;
    auto range = parseRange(ref->value);
    if (!range) return;
    CellRange widened = *range;
    for (const auto& edit : texts_) {
      if (edit.text.empty()) continue;
      widened.first.row = std::min(widened.first.row, edit.cell.row);
      widened.first.column = std::min(widened.first.column, edit.cell.column);
      widened.last.row = std::max(widened.last.row, edit.cell.row);
      widened.last.column = std::max(widened.last.column, edit.cell.column);
    }
    if (widened.first == range->first && widened.last == range->last) return;
    splice(at, end, tag->rebuild({}, "ref", rangeText(widened), "", tag->selfClosing()));
  }

  void column(const char** attributes) {
    const char* min = package::findAttribute(attributes, {}, "min");
    const char* max = package::findAttribute(attributes, {}, "max");
    const char* style = package::findAttribute(attributes, {}, "style");
    if (!min || !max || !style) return;
    std::uint32_t first = 0, last = 0;
    std::string_view a(min), b(max);
    if (std::from_chars(a.data(), a.data() + a.size(), first).ec != std::errc() ||
        std::from_chars(b.data(), b.data() + b.size(), last).ec != std::errc() || first == 0 || last < first)
      return;
    columnStyles_.push_back(ColumnStyle{first - 1, last - 1, style});
  }

  void sheetDataStart(const package::XmlName& name, std::int64_t at, std::int64_t end) {
    state_ = State::InData;
    dataPrefix_ = std::string(name.prefix);
    auto tag = package::StartTag::parse(bytes(at, end));
    if (!tag) return refuse(ErrorCode::Damaged, "the sheet's cell data cannot be rewritten");
    if (!tag->selfClosing()) return;
    // <sheetData/>: open it, put every new row in, close it.
    std::string replacement = tag->rebuild({}, "", "", "", false) + newRows(kMaxRows);
    replacement += "</" + std::string(tag->name()) + ">";
    splice(at, end, replacement);
    state_ = State::DataWritten;
  }

  void sheetDataEnd(std::int64_t insertAt) {
    if (state_ != State::DataWritten && insertAt >= 0) insert(insertAt, newRows(kMaxRows));
    stop();
  }

  void stop() {
    state_ = State::Stopped;
    parser_.stop();
  }

  void rowStart(const package::XmlName& name, const char** attributes, std::int64_t at, std::int64_t end) {
    const char* r = package::findAttribute(attributes, {}, "r");
    const std::int64_t number = positions_.startRow(r);
    const bool mayStop = earlyStop_.atRow(r, number, positions_);
    if (!positions_.ordered())
      return refuse(ErrorCode::Refused, "the sheet's rows are out of order; cells cannot be placed in it safely");
    if (mayStop && next_ == texts_.size() && guardRow_ >= 0 && number > guardRow_) return stop();
    if (number > kMaxRows) return;
    const auto row = static_cast<std::uint32_t>(number - 1);
    insert(at, newRows(row));
    rowEnd_ = next_;
    while (rowEnd_ < texts_.size() && texts_[rowEnd_].cell.row == row) ++rowEnd_;
    if (rowEnd_ == next_) return;

    rowPrefix_ = std::string(name.prefix);
    auto tag = package::StartTag::parse(bytes(at, end));
    if (!tag) return refuse(ErrorCode::Damaged, "a row of the sheet cannot be rewritten");
    rowStyle_.clear();
    const auto* style = tag->find("s");
    const auto* custom = tag->find("customFormat");
    if (style && custom && isTrue(custom->value)) rowStyle_ = std::string(style->value);

    const std::string spans = widenedSpans(*tag);
    if (tag->selfClosing()) {
      // <row .../>: open it, put the new cells in, close it.
      std::string cells;
      for (; next_ < rowEnd_; ++next_) cells += newCell(next_, rowPrefix_);
      if (!cells.empty())
        splice(at, end,
               tag->rebuild({}, spans.empty() ? "" : "spans", spans, "", false) + cells + "</" +
                   std::string(tag->name()) + ">");
      rowStyle_.clear();
      return;
    }
    if (!spans.empty()) splice(at, end, tag->rebuild({}, "spans", spans, "", false));
    state_ = State::InEditedRow;
  }

  // The row's spans ("first:last" column runs, one-based) grown to take in the new cells of
  // the row's texts (next_ to rowEnd_); empty when the row has none or they stay as they are.
  std::string widenedSpans(const package::StartTag& tag) const {
    const auto* current = tag.find("spans");
    if (!current) return {};
    std::uint32_t low = kMaxColumns, high = 0;
    std::string_view v = current->value;
    bool parsed = true;
    while (!v.empty() && parsed) {
      std::uint32_t a = 0, b = 0;
      const size_t colon = v.find(':');
      const size_t space = v.find(' ');
      parsed = colon != std::string_view::npos && colon < space &&
               std::from_chars(v.data(), v.data() + colon, a).ec == std::errc() &&
               std::from_chars(v.data() + colon + 1, v.data() + std::min(space, v.size()), b).ec == std::errc();
      low = std::min(low, a);
      high = std::max(high, b);
      v = space == std::string_view::npos ? std::string_view{} : v.substr(space + 1);
    }
    std::uint32_t newLow = low, newHigh = high;
    for (size_t i = next_; i < rowEnd_; ++i)
      if (!texts_[i].text.empty()) {
        newLow = std::min(newLow, texts_[i].cell.column + 1);
        newHigh = std::max(newHigh, texts_[i].cell.column + 1);
      }
    if (!parsed || (newLow == low && newHigh == high)) return {};
    return std::to_string(newLow) + ":" + std::to_string(newHigh);
  }

  void rowEnd(std::int64_t insertAt) {
    if (state_ != State::InEditedRow) return;
    state_ = State::InData;
    std::string cells;
    for (; next_ < rowEnd_; ++next_) cells += newCell(next_, rowPrefix_);
    if (insertAt >= 0) insert(insertAt, cells);
    rowStyle_.clear();
  }

  void cellStart(const package::XmlName& name, const char** attributes, std::int64_t at, std::int64_t end) {
    const char* r = package::findAttribute(attributes, {}, "r");
    const auto ref = positions_.startCell(r);
    earlyStop_.atCell(r, ref, positions_);
    if (!positions_.ordered() || (ref && r && static_cast<std::int64_t>(ref->row) + 1 != positions_.row()))
      return refuse(ErrorCode::Refused, "the sheet's cells are out of order; cells cannot be placed in it safely");
    if (!ref) return;
    cell_ = *ref;
    if (state_ != State::InEditedRow) {
      state_ = State::InCell;
      return;
    }
    state_ = State::InCellOfEditedRow;
    std::string cells;
    for (; next_ < rowEnd_ && texts_[next_].cell.column < ref->column; ++next_) cells += newCell(next_, rowPrefix_);
    insert(at, cells);
    if (next_ < rowEnd_ && texts_[next_].cell == *ref) {
      if (blocked(*ref)) return;
      state_ = State::InTarget;
      targetStart_ = at;
      targetTag_ = std::string(bytes(at, end));
      targetPrefix_ = std::string(name.prefix);
      targetFormula_ = false;
      extension_.clear();
      target_ = next_++;
    }
  }

  void formula(const char** attributes) {
    const char* t = package::findAttribute(attributes, {}, "t");
    const char* ref = package::findAttribute(attributes, {}, "ref");
    const char* si = package::findAttribute(attributes, {}, "si");
    const std::string_view type = t ? t : "normal";
    const auto range = ref ? parseRange(ref) : std::nullopt;
    if (state_ == State::InTarget) {
      targetFormula_ = true;
      if (type == "array" && ref && (!range || !range->isSingleCell()))
        return refuse(ErrorCode::Refused, "cell " + formatCell(cell_) + " holds an array formula over " + ref +
                                              "; it cannot be overwritten");
      if (type == "dataTable")
        return refuse(ErrorCode::Refused,
                      "cell " + formatCell(cell_) + " is part of a data table; it cannot be overwritten");
      if (type == "shared" && ref && si) {
        editedMasters_[si] = cell_;
        // Its dependents lie in its range: read at least that far.
        if (!range) guardRow_ = -1;
        else if (guardRow_ >= 0) guardRow_ = std::max<std::int64_t>(guardRow_, range->last.row + 1);
      }
      return;
    }
    if (type == "array" && range && !range->isSingleCell()) blockers_.emplace_back(*range, "an array formula over");
    if (type == "dataTable" && range) blockers_.emplace_back(*range, "a data table over");
    if (type == "shared" && si && !ref) ++dependents_[si];
  }

  void cellEnd(std::int64_t end) {
    switch (state_) {
      case State::InCell: state_ = State::InData; return;
      case State::InCellOfEditedRow: state_ = State::InEditedRow; return;
      case State::InTarget: state_ = State::InEditedRow; break;
      default: return;
    }
    if (targetFormula_) formulaReplaced_ = true;
    auto tag = package::StartTag::parse(targetTag_);
    if (!tag) return refuse(ErrorCode::Damaged, "cell " + formatCell(cell_) + " cannot be rewritten");
    const std::string& text = texts_[target_].text;
    const std::string close = "</" + std::string(tag->name()) + ">";
    std::string replacement;
    if (text.empty()) {
      // The value goes, the cell and its style stay.
      replacement = extension_.empty() ? tag->rebuild({"t", "cm", "vm"}, "", "", "", true)
                                       : tag->rebuild({"t", "cm", "vm"}, "", "", "", false) + extension_ + close;
    } else {
      replacement = tag->rebuild({"t", "cm", "vm"}, "", "", " t=\"inlineStr\"", false) +
                    inlineString(targetPrefix_, text) + extension_ + close;
    }
    splice(targetStart_, end, replacement);
  }

  std::span<const CellText> texts_;
  package::Deflater* output_;
  package::XmlParser parser_;

  std::string pending_;  // the part's bytes from base_ on, not yet written
  std::int64_t base_ = 0;
  std::int64_t lastEventEnd_ = 0;
  State state_ = State::BeforeData;

  SheetPositions positions_;
  EarlyStop earlyStop_;  // the reader's rule: the pass ends early only where a read would
  int depth_ = 0;
  std::string dataPrefix_;
  std::vector<ColumnStyle> columnStyles_;

  size_t next_ = 0;    // the first text not yet placed
  size_t rowEnd_ = 0;  // one past the last text of the current row
  std::string rowPrefix_;
  std::string rowStyle_;  // the style of new cells in the current row, if the row sets one

  CellRef cell_;
  size_t target_ = 0;
  std::int64_t targetStart_ = 0;  // the target cell's bytes are held from here
  std::string targetTag_;
  std::string targetPrefix_;
  bool targetFormula_ = false;
  std::int64_t extStart_ = 0;
  std::string extension_;
  bool formulaReplaced_ = false;

  std::vector<std::pair<CellRange, std::string>> blockers_;
  std::map<std::string, CellRef> editedMasters_;  // shared-formula groups whose master is a target
  std::map<std::string, size_t> dependents_;      // by group: cells using it that stay
  std::int64_t guardRow_ = 0;                     // one-based row to read to; -1: to the end
};

// One pass over the part: by the fast scanner (none when it hands the part back) or by expat.
Result<std::optional<RewrittenSheet>> rewritePass(const package::ZipArchive& zip, zip_uint64_t index,
                                                  const std::string& partName, std::span<const CellText> texts,
                                                  bool checkOnly, SheetPass pass) {
  auto entry = package::ZipEntryStream::open(zip, index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  std::optional<package::Deflater> deflater;
  if (!checkOnly) deflater.emplace();
  // The reader's rule (EarlyStop): past the last target the pass may end only where a read of
  // the targets would have ended, so no cell is placed on a part read only in part.
  const bool large = entry->remaining() > kWholeReadPartBytes;
  const EarlyStop earlyStop(texts.empty() ? 1 : std::int64_t{texts.front().cell.row} + 1,
                            texts.empty() ? 1 : std::int64_t{texts.back().cell.row} + 1, large);
  SheetRewriter rewriter(texts, earlyStop, deflater ? &*deflater : nullptr, partName);
  // No bigger buffer than the entry needs: most parts are small.
  const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry->remaining()));

  if (pass == SheetPass::Scanner) {
    package::FastXmlScanner scanner(rewriter, rewriter.xml(), chunk);
    std::optional<Error> outputFailure;
    auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
      // Every event of the bytes read so far has been delivered.
      if (auto ok = rewriter.flush(); !ok) {
        outputFailure = ok.error();
        return ok.error();
      }
      auto n = entry->read(buffer, capacity);
      if (n) rewriter.received(std::string_view(buffer, *n));
      return n;
    });
    if (outputFailure) return *outputFailure;
    if (!outcome) return outcome.error();
    if (*outcome == package::FastXmlScanner::Outcome::HandedBack) return std::optional<RewrittenSheet>();
  } else {
    std::string chunkBytes(chunk, '\0');
    bool first = true;
    for (;;) {
      auto n = entry->read(chunkBytes.data(), chunkBytes.size());
      if (!n) return n.error();
      const std::string_view piece(chunkBytes.data(), *n);
      if (first && (piece.starts_with("\xFF\xFE") || piece.starts_with("\xFE\xFF")))
        return makeError(ErrorCode::Unsupported, partName + ": the sheet is not stored as UTF-8");
      first = false;
      rewriter.received(piece);
      auto status = rewriter.xml().feed(piece, *n == 0);
      if (!status) return status.error();
      if (*status == package::XmlParser::Status::Stopped) break;
      if (auto ok = rewriter.flush(); !ok) return ok.error();
      if (*n == 0) break;
    }
  }
  if (auto ok = rewriter.finalCheck(); !ok) return ok.error();
  RewrittenSheet result;
  result.formulaReplaced = rewriter.formulaReplaced();
  if (checkOnly) return std::optional<RewrittenSheet>(std::move(result));
  if (auto ok = rewriter.emitRest(); !ok) return ok.error();
  if (rewriter.finishedEarly()) {
    // The rest of the part is copied as it is.
    std::string rest(kChunk, '\0');
    for (;;) {
      auto n = entry->read(rest.data(), rest.size());
      if (!n) return n.error();
      if (*n == 0) break;
      if (auto ok = deflater->add(std::string_view(rest.data(), *n)); !ok) return ok.error();
    }
  }
  auto part = deflater->finish();
  if (!part) return part.error();
  result.part = std::move(*part);
  return std::optional<RewrittenSheet>(std::move(result));
}

}  // namespace

Result<RewrittenSheet> rewriteSheet(const package::ZipArchive& zip, zip_uint64_t index, const std::string& partName,
                                    std::span<const CellText> texts, bool checkOnly, SheetPass pass) {
  if (pass == SheetPass::Scanner) {
    auto fast = rewritePass(zip, index, partName, texts, checkOnly, SheetPass::Scanner);
    if (!fast) return fast.error();
    if (*fast) return std::move(**fast);
  }
  // Handed back: expat reads the part again from its start, with a fresh rewriter.
  auto full = rewritePass(zip, index, partName, texts, checkOnly, SheetPass::Expat);
  if (!full) return full.error();
  return std::move(**full);
}

}  // namespace tablinor::spreadsheet::xlsx
