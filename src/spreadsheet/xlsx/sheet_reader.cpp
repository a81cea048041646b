#include "spreadsheet/xlsx/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "spreadsheet/cell_text_limit.h"
#include "spreadsheet/package/iso_date.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/xlsx/cell_text.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/shared_formula.h"
#include "spreadsheet/xlsx/sheet_positions.h"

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
      const char* r = nullptr;
      const char* t = nullptr;
      const char* s = nullptr;
      for (const char** a = attributes; *a; a += 2) {
        if (a[0][0] == '\0' || a[0][1] != '\0') continue;
        if (a[0][0] == 'r') r = a[1];
        if (a[0][0] == 't') t = a[1];
        if (a[0][0] == 's') s = a[1];
      }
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
  CellVisitScanner(const CellSources& sources, const CellVisitor& visit, std::string part, std::uint64_t skip)
      : sources_(sources), visit_(visit), part_(part), parser_(*this, std::move(part)), skip_(skip) {}

  package::XmlParser& parser() { return parser_; }
  std::uint64_t cellsEnded() const { return ended_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    if (depth_ > 4 && !inCell_) return;
    if (!isMainNamespace(name.ns)) return;
    if (!inData_) {
      if (depth_ == 2 && name.local == "sheetData") inData_ = true;
      return;
    }
    if (depth_ == 3 && name.local == "row") {
      positions_.startRow(plainAttribute(attributes, 'r'));
    } else if (depth_ == 4 && name.local == "c") {
      const char* r = nullptr;
      const char* t = nullptr;
      const char* s = nullptr;
      for (const char** a = attributes; *a; a += 2) {
        if (a[0][0] == '\0' || a[0][1] != '\0') continue;
        if (a[0][0] == 'r') r = a[1];
        if (a[0][0] == 't') t = a[1];
        if (a[0][0] == 's') s = a[1];
      }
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
      parser_.stop();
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
    if (!visit_(cell_)) parser_.stop();
  }

  const CellSources& sources_;
  const CellVisitor& visit_;
  const std::string part_;
  package::XmlParser parser_;
  SheetPositions positions_;
  const std::uint64_t skip_;
  std::uint64_t ended_ = 0;  // cells ended, those passed over included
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

}  // namespace tablinor::spreadsheet::xlsx
