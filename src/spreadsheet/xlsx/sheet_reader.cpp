#include "spreadsheet/xlsx/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/cancellation.h"
#include "spreadsheet/cell_text_limit.h"
#include "spreadsheet/package/iso_date.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/xlsx/cell_text.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/shared_formula.h"
#include "spreadsheet/xlsx/sheet_positions.h"
#include "spreadsheet/xlsx/sheet_prefilter.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

std::uint64_t keyOf(CellRef cell) { return (std::uint64_t{cell.row} << 14) | cell.column; }

// What the part says about one wanted cell, before shared strings and styles are looked up.
struct RawCell {
  bool found = false;
  std::string type;
  long style = -1;
  std::string value;    // <v>
  std::string inline_;  // <is>, runs joined
  bool hasInline = false;
};

// A <c> tag's r, t and s (each null when absent), read in one pass over its attributes.
struct CellTagAttributes {
  const char* r = nullptr;
  const char* t = nullptr;
  const char* s = nullptr;
};
CellTagAttributes cellTagAttributes(const char** attributes) {
  CellTagAttributes found;
  for (const char** a = attributes; *a; a += 2) {
    if (a[0][0] == '\0' || a[0][1] != '\0') continue;
    if (a[0][0] == 'r') found.r = a[1];
    if (a[0][0] == 't') found.t = a[1];
    if (a[0][0] == 's') found.s = a[1];
  }
  return found;
}

// The value of the attribute without a namespace named by the one letter `name`: as the parsers
// give such a name, alone, where a namespace would come first with a separator.
const char* plainAttribute(const char** attributes, char name) {
  for (const char** a = attributes; *a; a += 2)
    if (a[0][0] == name && a[0][1] == '\0') return a[1];
  return nullptr;
}

class CellScanner final : public package::XmlHandler {
 public:
  CellScanner(std::vector<std::uint64_t> keys, EarlyStop rule, std::string part)
      : keys_(std::move(keys)), raw_(keys_.size()), rule_(rule), parser_(*this, std::move(part)) {}

  package::XmlParser& parser() { return parser_; }
  bool contradicted() const { return rule_.contradicted(); }
  std::vector<RawCell>& raw() { return raw_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    // Inside a cell not wanted nothing is taken: most elements of a large part end here.
    if (depth_ > 4 && !cell_ && !inInline_) return;
    if (!isMainNamespace(name.ns)) return;
    if (!inData_) {
      if (depth_ == 2 && name.local == "sheetData") inData_ = true;
      return;
    }
    if (depth_ == 3 && name.local == "row") {
      const char* r = plainAttribute(attributes, 'r');
      const std::int64_t row = positions_.startRow(r);
      if (rule_.atRow(r, row, positions_)) parser_.stop();
    } else if (depth_ == 4 && name.local == "c") {
      cell_ = nullptr;
      const auto [r, t, s] = cellTagAttributes(attributes);
      const auto ref = positions_.startCell(r);
      rule_.atCell(r, ref, positions_);
      if (!ref) return;
      const auto key = keyOf(*ref);
      const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
      if (it == keys_.end() || *it != key) return;
      cell_ = &raw_[static_cast<size_t>(it - keys_.begin())];
      *cell_ = RawCell{};
      cell_->found = true;
      if (t) cell_->type = t;
      if (s) {
        long style = 0;
        std::string_view sv(s);
        auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), style);
        if (ec == std::errc() && end == sv.data() + sv.size() && style >= 0) cell_->style = style;
      }
    } else if (cell_ && depth_ == 5 && name.local == "v") {
      capture_ = &cell_->value;
    } else if (cell_ && depth_ == 5 && name.local == "is") {
      cell_->hasInline = true;
      inInline_ = true;
    } else if (inInline_ && name.local == "rPh") {
      ++phonetic_;
    } else if (inInline_ && phonetic_ == 0 && name.local == "t") {
      capture_ = &cell_->inline_;
    }
  }

  void endElement(const package::XmlName& name) override {
    --depth_;
    // Outside a wanted cell every end but the sheet data's changes nothing: most ends stop here.
    if (!inData_ || (depth_ != 1 && !cell_ && !inInline_ && !capture_ && phonetic_ == 0) || !isMainNamespace(name.ns))
      return;
    if (depth_ == 1 && name.local == "sheetData") {
      parser_.stop();
    } else if (depth_ == 3 && name.local == "c") {
      cell_ = nullptr;
      inInline_ = false;
      phonetic_ = 0;
      capture_ = nullptr;
    } else if (name.local == "rPh" && phonetic_ > 0) {
      --phonetic_;
    } else if (name.local == "v" || name.local == "t") {
      capture_ = nullptr;
    } else if (depth_ == 4 && name.local == "is") {
      inInline_ = false;
    }
  }

  void characters(std::string_view text) override {
    if (!capture_) return;
    if (capture_->size() + text.size() > kMaxCellTextBytes) return parser_.fail(cellTextTooLong());
    capture_->append(text);
  }

 private:
  std::vector<std::uint64_t> keys_;  // sorted, unique
  std::vector<RawCell> raw_;         // by position in keys_
  EarlyStop rule_;
  package::XmlParser parser_;
  SheetPositions positions_;
  int depth_ = 0;
  bool inData_ = false;
  RawCell* cell_ = nullptr;
  std::string* capture_ = nullptr;
  bool inInline_ = false;
  int phonetic_ = 0;
};

// Reads the part with the fast scanner; when it hands the part back, expat reads it again from
// its start with a fresh handler and rule. Either way the same cells come out.
// The pass may end after the last wanted row only by EarlyStop's rule: a large part whose rows
// and cells so far are all numbered and ascending, starting at or above the first wanted row.
// Anything else is read to the end.
Result<std::unique_ptr<CellScanner>> scanPart(const package::ZipArchive& zip, zip_uint64_t index,
                                              const std::vector<std::uint64_t>& keys, std::int64_t firstRow,
                                              std::int64_t lastRow, bool mayStopEarly, std::string_view part) {
  auto entry = package::ZipEntryStream::open(zip, index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  const bool large = entry->remaining() > kWholeReadPartBytes;
  const EarlyStop rule(firstRow, lastRow, mayStopEarly && large);
  auto fast = std::make_unique<CellScanner>(keys, rule, std::string(part));
  // No bigger buffer than the entry needs: most parts are small.
  constexpr std::uint64_t kChunk = 256 * 1024;
  package::FastXmlScanner scanner(*fast, fast->parser(),
                                  static_cast<std::size_t>(std::min(kChunk, entry->remaining())));
  auto outcome = scanner.scan([&entry](char* buffer, std::size_t capacity) { return entry->read(buffer, capacity); });
  if (!outcome) return outcome.error();
  if (*outcome != package::FastXmlScanner::Outcome::HandedBack) return fast;
  auto again = package::ZipEntryStream::open(zip, index, package::kMaxSheetBytes);
  if (!again) return again.error();
  auto full = std::make_unique<CellScanner>(keys, rule, std::string(part));
  if (auto parsed = full->parser().parseEntry(*again); !parsed) return parsed.error();
  return full;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<double> parseNumber(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string decoded(std::string_view text) { return hasEscape(text) ? decodeEscapes(text) : std::string(text); }

Result<Value> valueOf(const RawCell& raw, const CellSources& sources, std::string_view part) {
  if (!raw.found) return Value::empty();
  const std::string& t = raw.type;
  if (t == "s") {
    const std::string_view text = trimmed(raw.value);
    if (text.empty()) return Value::empty();
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end != text.data() + text.size())
      return makeError(ErrorCode::Damaged, std::string(part) + ": a shared-string cell holds no index");
    if (auto loaded = sources.sharedStrings.load(index); !loaded) return loaded.error();
    const auto s = sources.sharedStrings.at(index);
    if (!s)
      return makeError(ErrorCode::Damaged,
                       std::string(part) + ": shared string " + std::to_string(index) + " does not exist");
    return Value::text(std::string(*s));
  }
  if (t == "inlineStr") return Value::text(decoded(raw.hasInline ? raw.inline_ : raw.value));
  if (t == "str") return Value::text(decoded(raw.value));
  if (t == "e") return raw.value.empty() ? Value::empty() : Value::error(std::string(trimmed(raw.value)));
  if (raw.value.empty() && !raw.hasInline) return Value::empty();
  if (t == "b") {
    const std::string_view b = trimmed(raw.value);
    if (b == "1" || b == "true") return Value::boolean(true);
    if (b == "0" || b == "false") return Value::boolean(false);
    return makeError(ErrorCode::Damaged, std::string(part) + ": a boolean cell holds \"" + std::string(b) + "\"");
  }
  if (t == "d") {
    if (auto serial = package::parseIsoDate(trimmed(raw.value))) return Value::date(*serial);
    return makeError(ErrorCode::Damaged, std::string(part) + ": a date cell holds \"" + raw.value + "\"");
  }
  if (!t.empty() && t != "n")
    return makeError(ErrorCode::Damaged, std::string(part) + ": unknown cell type \"" + t + "\"");
  const auto number = parseNumber(raw.value);
  if (!number) return makeError(ErrorCode::Damaged, std::string(part) + ": a number cell holds \"" + raw.value + "\"");
  if (raw.style >= 0) {
    auto styles = sources.dateStyles();
    if (!styles) return styles.error();
    if ((*styles)->isDate(static_cast<std::size_t>(raw.style))) return Value::dateInSystem(*number, sources.date1904);
  }
  return Value::number(*number);
}

// Whether an r= attribute names a row number outright.
bool explicitRow(const char* r) {
  if (!r) return false;
  std::int64_t number = 0;
  const std::string_view s(r);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
  return ec == std::errc() && end == s.data() + s.size() && number > 0;
}

}  // namespace

bool EarlyStop::atRow(const char* r, std::int64_t number, const SheetPositions& positions) {
  if (!explicitRow(r) || !positions.ordered()) contradicted_ = true;
  if (firstRow_ == 0) firstRow_ = number;
  return allowed_ && !contradicted_ && firstRow_ <= firstWanted_ && number > lastWanted_;
}

void EarlyStop::atCell(const char* r, const std::optional<CellRef>& ref, const SheetPositions& positions) {
  if (!r || !ref || std::int64_t{ref->row} + 1 != positions.row() || !positions.ordered()) contradicted_ = true;
}

Result<std::vector<Value>> readSheetCells(const package::ZipArchive& zip, std::string_view part,
                                          std::span<const CellRef> cells, const CellSources& sources,
                                          bool& mayStopEarly) {
  std::vector<std::uint64_t> keys;
  keys.reserve(cells.size());
  std::int64_t firstRow = kMaxRows + 1, lastRow = 0;
  for (const auto& cell : cells) {
    keys.push_back(keyOf(cell));
    firstRow = std::min<std::int64_t>(firstRow, std::int64_t{cell.row} + 1);
    lastRow = std::max<std::int64_t>(lastRow, std::int64_t{cell.row} + 1);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  const auto index = part.empty() ? std::nullopt : zip.locate(part);
  if (!index) return makeError(ErrorCode::Damaged, "the sheet's part " + std::string(part) + " is missing");
  auto scanned = scanPart(zip, *index, keys, firstRow, lastRow, mayStopEarly, part);
  if (!scanned) return scanned.error();
  CellScanner& scanner = **scanned;
  if (scanner.contradicted()) mayStopEarly = false;

  std::vector<Value> values;
  values.reserve(cells.size());
  for (const auto& cell : cells) {
    const auto at = std::lower_bound(keys.begin(), keys.end(), keyOf(cell)) - keys.begin();
    auto value = valueOf(scanner.raw()[static_cast<size_t>(at)], sources, part);
    if (!value) return value.error();
    values.push_back(std::move(*value));
  }
  return values;
}

namespace {

// The cells of a whole part, handed on one by one as each ends. A parse that the fast scanner
// hands back to expat starts over: the cells that ended before are passed over (`skip`),
// since both parsers give the same events up to the hand-back.
class CellVisitScanner final : public package::XmlHandler {
 public:
  // `joined`: the document is the part's head up to its <sheetData> start tag joined to the part
  // from one of its later rows on (visitSheetCellsHolding). The scanner then checks that the
  // join fell where it was meant to: the head's last start tag opens the sheet data, the next
  // one is a numbered row; and it reads past the sheet data to the end of the document, whose
  // structure then proves that the row lay directly in the sheet data.
  CellVisitScanner(const CellSources& sources, const CellVisitor& visit, std::string part, std::uint64_t skip,
                   bool joined = false)
      : sources_(sources),
        visit_(visit),
        part_(part),
        parser_(*this, std::move(part)),
        skip_(skip),
        joined_(joined),
        checkingJoin_(joined) {}

  package::XmlParser& parser() { return parser_; }
  std::uint64_t cellsEnded() const { return ended_; }
  std::uint64_t cellsGiven() const { return given_; }
  // The joined document did not join where it was meant to: nothing of it counts.
  bool joinRefused() const { return joinRefused_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    if (checkingJoin_ && !checkJoin(name, attributes)) return;
    if (dataEnded_) return;
    if (depth_ > 4 && !inCell_) return;
    if (!isMainNamespace(name.ns)) return;
    if (!inData_) {
      if (depth_ == 2 && name.local == "sheetData") inData_ = true;
      return;
    }
    if (depth_ == 3 && name.local == "row") {
      positions_.startRow(plainAttribute(attributes, 'r'));
    } else if (depth_ == 4 && name.local == "c") {
      const auto [r, t, s] = cellTagAttributes(attributes);
      ref_ = positions_.startCell(r);
      inCell_ = ref_.has_value();
      if (!inCell_) return;
      raw_.found = true;
      raw_.type.assign(t ? t : "");
      raw_.style = -1;
      raw_.value.clear();
      raw_.inline_.clear();
      raw_.hasInline = false;
      formula_.clear();
      hasFormula_ = false;
      sharedIndex_.reset();
      rich_ = false;
      if (s) {
        long style = 0;
        std::string_view sv(s);
        auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), style);
        if (ec == std::errc() && end == sv.data() + sv.size() && style >= 0) raw_.style = style;
      }
    } else if (inCell_ && depth_ == 5 && name.local == "v") {
      capture_ = &raw_.value;
    } else if (inCell_ && depth_ == 5 && name.local == "f") {
      hasFormula_ = true;
      capture_ = &formula_;
      sharedIndex_.reset();
      const char* t = nullptr;
      const char* si = nullptr;
      for (const char** a = attributes; *a; a += 2) {
        if (std::string_view(a[0]) == "t") t = a[1];
        if (std::string_view(a[0]) == "si") si = a[1];
      }
      if (t && si && std::string_view(t) == "shared") sharedIndex_ = si;
    } else if (inCell_ && depth_ == 5 && name.local == "is") {
      raw_.hasInline = true;
      inInline_ = true;
    } else if (inInline_ && depth_ == 6 && name.local == "r") {
      rich_ = true;
    } else if (inInline_ && name.local == "rPh") {
      ++phonetic_;
    } else if (inInline_ && phonetic_ == 0 && name.local == "t") {
      capture_ = &raw_.inline_;
    }
  }

  void endElement(const package::XmlName& name) override {
    --depth_;
    if (!inData_ || (depth_ != 1 && !inCell_) || !isMainNamespace(name.ns)) return;
    if (depth_ == 1 && name.local == "sheetData") {
      if (!joined_) return parser_.stop();
      inData_ = false;
      dataEnded_ = true;
    } else if (depth_ == 3 && name.local == "c") {
      inCell_ = false;
      inInline_ = false;
      phonetic_ = 0;
      capture_ = nullptr;
      cellEnd();
    } else if (name.local == "rPh" && phonetic_ > 0) {
      --phonetic_;
    } else if (name.local == "v" || name.local == "t" || name.local == "f") {
      capture_ = nullptr;
    } else if (depth_ == 4 && name.local == "is") {
      inInline_ = false;
    }
  }

  void characters(std::string_view text) override {
    if (capture_) capture_->append(text);
  }

 private:
  void cellEnd() {
    // Every shared formula's master is kept, those of cells passed over or without a value too.
    std::optional<std::string> formula;
    if (hasFormula_) {
      formula = decoded(formula_);
      if (sharedIndex_) formula = sharedFormulas_.formulaOf(*sharedIndex_, *ref_, std::move(*formula));
    }
    if (ended_++ < skip_) return;
    auto value = valueOf(raw_, sources_, part_);
    if (!value) return parser_.fail(value.error());
    if (value->isEmpty()) return;
    cell_.cell = *ref_;
    cell_.value = std::move(*value);
    cell_.hasFormula = hasFormula_;
    cell_.formula = formula.value_or("");
    cell_.richText = rich_;
    if (raw_.type == "s" && cell_.value.kind() == Value::Kind::Text) {
      std::size_t index = 0;
      const std::string_view text = trimmed(raw_.value);
      std::from_chars(text.data(), text.data() + text.size(), index);
      cell_.richText = sources_.sharedStrings.isRich(index);
    }
    ++given_;
    if (!visit_(cell_)) parser_.stop();
  }

  // The first start tags of a joined document: up to the sheet data's, which must be the main
  // namespace's unprefixed sheetData at depth 2 (the head ends with the first "<sheetData" of the
  // part), then a row with a number of its own, from which the positions of what follows are
  // as a read of the whole part has them.
  bool checkJoin(const package::XmlName& name, const char** attributes) {
    if (!inData_) {
      if (name.local != "sheetData") return true;
      if (depth_ == 2 && name.prefix.empty() && isMainNamespace(name.ns)) return true;
    } else if (depth_ == 3 && name.local == "row" && isMainNamespace(name.ns) &&
               explicitRow(plainAttribute(attributes, 'r'))) {
      checkingJoin_ = false;
      return true;
    }
    checkingJoin_ = false;
    joinRefused_ = true;
    parser_.stop();
    return false;
  }

  const CellSources& sources_;
  const CellVisitor& visit_;
  const std::string part_;
  package::XmlParser parser_;
  SheetPositions positions_;
  const std::uint64_t skip_;
  const bool joined_;
  bool checkingJoin_;
  bool joinRefused_ = false;
  bool dataEnded_ = false;   // of a joined document: what follows the sheet data is only checked
  std::uint64_t ended_ = 0;  // cells ended, those passed over included
  std::uint64_t given_ = 0;  // cells handed to the visitor
  int depth_ = 0;
  bool inData_ = false;
  bool inCell_ = false;
  bool inInline_ = false;
  int phonetic_ = 0;
  std::optional<CellRef> ref_;
  RawCell raw_;
  std::string formula_;
  bool hasFormula_ = false;
  std::optional<std::string> sharedIndex_;  // the si of a <f t="shared">
  SharedFormulas sharedFormulas_;
  bool rich_ = false;
  std::string* capture_ = nullptr;
  SheetCell cell_;
};

}  // namespace

Result<void> visitSheetCells(const package::ZipArchive& zip, std::string_view part, const CellSources& sources,
                             const CellVisitor& visit) {
  const auto index = part.empty() ? std::nullopt : zip.locate(part);
  if (!index) return makeError(ErrorCode::Damaged, "the sheet's part " + std::string(part) + " is missing");
  auto entry = package::ZipEntryStream::open(zip, *index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  constexpr std::uint64_t kChunk = 256 * 1024;
  auto fast = std::make_unique<CellVisitScanner>(sources, visit, std::string(part), 0);
  package::FastXmlScanner scanner(*fast, fast->parser(),
                                  static_cast<std::size_t>(std::min(kChunk, entry->remaining())));
  auto outcome = scanner.scan([&entry](char* buffer, std::size_t capacity) { return entry->read(buffer, capacity); });
  if (!outcome) return outcome.error();
  if (*outcome != package::FastXmlScanner::Outcome::HandedBack) return {};
  auto again = package::ZipEntryStream::open(zip, *index, package::kMaxSheetBytes);
  if (!again) return again.error();
  CellVisitScanner full(sources, visit, std::string(part), fast->cellsEnded());
  if (auto parsed = full.parser().parseEntry(*again); !parsed) return parsed.error();
  return {};
}

namespace {

constexpr std::size_t kNoOffset = std::string_view::npos;

// Whether any shared string can be a hit; true also when the table cannot be read (the visit of
// the whole part then reports what a read reports).
bool anySharedStringMayHit(SharedStrings& strings, const TextPrefilter& filter) {
  if (!strings.load(std::numeric_limits<std::size_t>::max() / 2)) return true;
  for (std::size_t i = 0;; ++i) {
    const auto text = strings.at(i);
    if (!text) return false;
    if (!filter.mayHit || filter.mayHit(*text)) return true;
  }
}

// The search of a part's bytes for where its cells can first hold the literal. Holds the bytes
// from the last row start it passed on, so memory stays at one chunk and one row.
class HitSearch {
 public:
  enum class Found { Nothing, Row, Undecided };

  HitSearch(package::ZipEntryStream& entry, const TextAnchor& anchor) : entry_(entry), anchor_(anchor) {}

  // Nothing: no cell of the part can hold the literal. Row: the part's first cell that can lies
  // at or after head() + rest(), rest() beginning at a row start tag. Undecided: the bytes
  // alone cannot tell (markup a byte search cannot see through, a row bigger than what is
  // kept): the whole part is to be read.
  Result<Found> run() {
    auto head = readHead();
    if (!head) return head.error();
    if (!*head) return Found::Undecided;
    std::size_t searched = rowFrom_;
    bool rowSeen = false;
    for (;;) {
      const std::size_t limit =
          atEnd_ ? buffer_.size()
                 : std::max(searched, buffer_.size() > TextAnchor::kLookAhead ? buffer_.size() - TextAnchor::kLookAhead
                                                                              : std::size_t{0});
      if (limit > searched) {
        const std::string_view bytes(buffer_);
        const std::size_t hit = anchor_.first(bytes, searched, limit);
        // A comment, CDATA section or processing instruction before the hit could hide what
        // looks like a row start.
        if (firstDeclaration(bytes, searched, hit == kNoOffset ? limit : hit) != kNoOffset) return Found::Undecided;
        const std::size_t rowsFrom = searched >= 4 ? searched - 4 : 0;
        if (hit != kNoOffset) {
          const std::size_t row = lastRowStart(bytes, std::max(rowFrom_, rowsFrom), hit + 1);
          if (row != kNoOffset) rowFrom_ = row;
          else if (!rowSeen) return Found::Undecided;  // the hit may be in the first row: read it all
          return Found::Row;
        }
        if (const std::size_t row = lastRowStart(bytes, std::max(rowFrom_, rowsFrom), limit); row != kNoOffset) {
          rowFrom_ = row;
          rowSeen = true;
        }
        searched = limit;
      }
      if (atEnd_) return Found::Nothing;
      // Keep the last row start and the bytes not yet searched; one byte before them for a
      // "<!" that straddles.
      const std::size_t keep = rowSeen ? std::min(rowFrom_, searched - 1) : (searched > 0 ? searched - 1 : 0);
      buffer_.erase(0, keep);
      rowFrom_ = rowSeen ? rowFrom_ - keep : 0;
      searched -= keep;
      if (buffer_.size() > kMaxKept) return Found::Undecided;
      if (auto more = readMore(); !more) return more.error();
    }
  }

  const std::string& head() const { return head_; }
  std::string_view rest() const { return std::string_view(buffer_).substr(rowFrom_); }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;
  static constexpr std::size_t kMaxHead = 1024 * 1024;
  static constexpr std::size_t kMaxKept = 16 * 1024 * 1024;

  Result<void> readMore() {
    // No bigger buffer than the entry needs: most parts are small.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry_.remaining()));
    if (stopRequested()) return stoppedError();  // this thread's work is to stop, as the scanner polls it
    const std::size_t used = buffer_.size();
    buffer_.resize(used + chunk);
    auto n = entry_.read(buffer_.data() + used, chunk);
    if (!n) {
      buffer_.resize(used);
      return n.error();
    }
    buffer_.resize(used + *n);
    if (*n == 0) atEnd_ = true;
    return {};
  }

  // The part up to and including its first <sheetData> start tag, into head_; false when the
  // head is anything but plain elements (a DOCTYPE, a comment, a second declaration), the sheet
  // data is empty or not found in the first kMaxHead bytes.
  Result<bool> readHead() {
    std::size_t searched = 0;
    for (;;) {
      const std::string_view bytes(buffer_);
      const std::size_t start = bytes.find("<sheetData", searched);
      if (start != kNoOffset) {
        const std::size_t close = bytes.find('>', start);
        if (close != kNoOffset) {
          const std::string_view tag = bytes.substr(start, close + 1 - start);
          const char next = tag.size() > 10 ? tag[10] : '\0';
          if (tag.find_first_of("\"'") != kNoOffset || tag.ends_with("/>") ||
              !(next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '>'))
            return false;
          const std::size_t declarationAt = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
          for (std::size_t at = firstDeclaration(bytes, 0, start); at != kNoOffset;
               at = firstDeclaration(bytes, at + 1, start))
            if (at != declarationAt || !bytes.substr(at).starts_with("<?xml")) return false;
          head_.assign(bytes.substr(0, close + 1));
          buffer_.erase(0, close + 1);
          rowFrom_ = 0;
          return true;
        }
      } else {
        searched = buffer_.size() > 10 ? buffer_.size() - 10 : 0;
      }
      if (atEnd_ || buffer_.size() > kMaxHead) return false;
      if (auto more = readMore(); !more) return more.error();
    }
  }

  package::ZipEntryStream& entry_;
  const TextAnchor& anchor_;
  std::string head_;
  std::string buffer_;       // the bytes after the head, from rowFrom_ or a little before on
  std::size_t rowFrom_ = 0;  // in buffer_: the last row start passed, or the start
  bool atEnd_ = false;
};

}  // namespace

Result<void> visitSheetCellsHolding(const package::ZipArchive& zip, std::string_view part, const CellSources& sources,
                                    const TextPrefilter& filter, const CellVisitor& visit) {
  const auto whole = [&] { return visitSheetCells(zip, part, sources, visit); };
  const auto anchor = TextAnchor::of(filter.literal, filter.folded);
  if (!anchor || anySharedStringMayHit(sources.sharedStrings, filter)) return whole();
  const auto index = part.empty() ? std::nullopt : zip.locate(part);
  if (!index) return whole();
  auto entry = package::ZipEntryStream::open(zip, *index, package::kMaxSheetBytes);
  if (!entry) return whole();
  HitSearch search(*entry, *anchor);
  auto found = search.run();
  // A part that cannot be inflated to its end is the full read's to report, with the hits it
  // finds before the damage.
  if (!found) return stopRequested() ? found.error() : whole();
  if (*found == HitSearch::Found::Nothing) return {};
  if (*found == HitSearch::Found::Undecided) return whole();

  // The head, the kept bytes from the row on, then the rest of the entry as it inflates.
  CellVisitScanner joined(sources, visit, std::string(part), 0, true);
  const std::string& head = search.head();
  const std::string_view kept = search.rest();
  std::size_t served = 0;
  package::FastXmlScanner scanner(
      joined, joined.parser(),
      static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, head.size() + kept.size() + entry->remaining())));
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    if (served < head.size() + kept.size()) {
      const bool inHead = served < head.size();
      const std::string_view from = inHead ? std::string_view(head).substr(served) : kept.substr(served - head.size());
      const std::size_t n = std::min(capacity, from.size());
      std::memcpy(buffer, from.data(), n);
      served += n;
      return n;
    }
    return entry->read(buffer, capacity);
  });
  if (!outcome && stopRequested()) return outcome.error();
  const bool read =
      outcome && !joined.joinRefused() &&
      (*outcome == package::FastXmlScanner::Outcome::Done || *outcome == package::FastXmlScanner::Outcome::Stopped);
  if (read) return {};
  // Anything else (a damaged cell, markup the scanner leaves to expat, a join that did not fall
  // on a row of the sheet data) is the whole part's read to give, from its first cell.
  if (joined.cellsGiven() > 0 && filter.startOver) filter.startOver();
  return whole();
}

}  // namespace tablinor::spreadsheet::xlsx
