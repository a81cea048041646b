#include "spreadsheet/text/delimited_text.h"

#include <algorithm>
#include <limits>

#include "common/cancellation.h"
#include "spreadsheet/cell_text_limit.h"

namespace tablinor::spreadsheet::text {

ParsedText parseDelimited(std::string_view s, char delimiter) {
  ParsedText parsed;
  bool lineEndSeen = false;
  size_t pos = 0;
  while (pos < s.size()) {
    if (stopRequested()) break;  // the caller sees the stop on its token and drops the result
    RowSpan row;
    row.begin = pos;
    while (true) {
      FieldSpan field;
      field.begin = pos;
      bool quoted = pos < s.size() && s[pos] == '"';
      if (quoted) {
        ++pos;
        parsed.unclosedQuote = true;
        while (pos < s.size()) {
          if (s[pos] == '"') {
            if (pos + 1 < s.size() && s[pos + 1] == '"') {
              pos += 2;
              continue;
            }
            ++pos;
            parsed.unclosedQuote = false;
            break;
          }
          ++pos;
        }
      }
      // Unquoted text, or what follows a closing quote, runs to the next delimiter or line end.
      while (pos < s.size() && s[pos] != delimiter && s[pos] != '\n' && s[pos] != '\r') ++pos;
      field.end = pos;
      row.fields.push_back(field);
      if (pos < s.size() && s[pos] == delimiter) {
        ++pos;
        continue;
      }
      break;
    }
    row.end = pos;
    parsed.rows.push_back(std::move(row));
    if (pos >= s.size()) break;
    size_t terminator = (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ? 2 : 1;
    if (!lineEndSeen) {
      parsed.lineEnd = std::string(s.substr(pos, terminator));
      lineEndSeen = true;
    }
    pos += terminator;
  }
  parsed.endsWithLineEnd = !s.empty() && (s.back() == '\n' || s.back() == '\r');
  return parsed;
}

std::string unquoteField(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return std::string(raw);
  std::string out;
  size_t pos = 1;
  while (pos < raw.size()) {
    if (raw[pos] == '"') {
      if (pos + 1 < raw.size() && raw[pos + 1] == '"') {
        out += '"';
        pos += 2;
        continue;
      }
      // Text after the closing quote belongs to the field, as spreadsheet programs read it.
      out.append(raw.substr(pos + 1));
      return out;
    }
    out += raw[pos++];
  }
  return out;
}

std::string quoteField(std::string_view text, char delimiter) {
  if (text.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

FieldStream::FieldStream(char delimiter, std::span<const CellRef> wanted) : delimiter_(delimiter) {
  for (const CellRef& cell : wanted) {
    auto [it, added] = slotByCell_[cell.row].try_emplace(cell.column, slots_.size());
    if (added) slots_.emplace_back();
    slotOf_.push_back(it->second);
  }
  if (slotByCell_.empty()) {
    state_ = State::Done;
    return;
  }
  lastRow_ = slotByCell_.rbegin()->first;
  lastColumnOfLastRow_ = slotByCell_.rbegin()->second.rbegin()->first;
  stops_[static_cast<unsigned char>(delimiter)] = stops_[static_cast<unsigned char>('\r')] =
      stops_[static_cast<unsigned char>('\n')] = true;
  findRowColumns();
  startField();
}

FieldStream::FieldStream(char delimiter, FieldHandler field) : delimiter_(delimiter), field_(std::move(field)) {
  lastRow_ = std::numeric_limits<std::uint32_t>::max();
  lastColumnOfLastRow_ = std::numeric_limits<std::uint32_t>::max();
  stops_[static_cast<unsigned char>(delimiter)] = stops_[static_cast<unsigned char>('\r')] =
      stops_[static_cast<unsigned char>('\n')] = true;
  startField();
}

void FieldStream::handField() {
  if (!field_ || current_.empty()) return;
  if (row_ < kMaxRows && column_ < kMaxColumns) field_(CellRef{row_, column_}, current_);
  current_.clear();
}

void FieldStream::findRowColumns() {
  const auto row = slotByCell_.find(row_);
  rowColumns_ = row == slotByCell_.end() ? nullptr : &row->second;
}

void FieldStream::startField() {
  capture_ = nullptr;
  if (field_) {
    current_.clear();
    capture_ = &current_;
    return;
  }
  if (!rowColumns_) return;
  const auto cell = rowColumns_->find(column_);
  if (cell != rowColumns_->end()) capture_ = &slots_[cell->second];
}

void FieldStream::endField() {
  handField();
  ++column_;
  if (row_ == lastRow_ && column_ > lastColumnOfLastRow_) {
    state_ = State::Done;
    return;
  }
  state_ = State::FieldStart;
  startField();
}

void FieldStream::endRow() {
  handField();
  ++row_;
  column_ = 0;
  if (row_ > lastRow_) {
    state_ = State::Done;
    return;
  }
  findRowColumns();
  startField();
}

void FieldStream::feed(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size() && state_ != State::Done) {
    // A wanted field grows by at most the bytes of a piece between two looks; its raw bytes hold
    // its text and the two quotes around it.
    if (capture_ && capture_->size() > kMaxCellTextBytes + 2) {
      tooLong_ = true;
      state_ = State::Done;
      break;
    }
    const char c = s[pos];
    switch (state_) {
      case State::AfterCr:
        state_ = State::FieldStart;
        if (c == '\n') {
          ++pos;
          continue;
        }
        [[fallthrough]];
      case State::FieldStart:
        if (c == '"') {
          if (capture_) *capture_ += c;
          state_ = State::Quoted;
          ++pos;
          continue;
        }
        state_ = State::Unquoted;
        [[fallthrough]];
      case State::Unquoted: {
        size_t stop = pos;
        while (stop < s.size() && !stops_[static_cast<unsigned char>(s[stop])]) ++stop;
        if (capture_) capture_->append(s.substr(pos, stop - pos));
        pos = stop;
        if (pos == s.size()) break;
        const char end = s[pos++];
        if (end == delimiter_) {
          endField();
        } else {
          endRow();
          if (state_ != State::Done) state_ = end == '\r' ? State::AfterCr : State::FieldStart;
        }
        break;
      }
      case State::Quoted: {
        const size_t quote = std::min(s.find('"', pos), s.size());
        if (capture_) capture_->append(s.substr(pos, quote - pos));
        pos = quote;
        if (pos == s.size()) break;
        if (capture_) *capture_ += '"';
        ++pos;
        state_ = State::QuoteInQuoted;
        break;
      }
      case State::QuoteInQuoted:
        if (c == '"') {
          if (capture_) *capture_ += c;
          ++pos;
          state_ = State::Quoted;
        } else {
          state_ = State::Unquoted;
        }
        break;
      case State::Done: break;
    }
  }
}

void FieldStream::finish() {
  if (state_ != State::Done) handField();
  state_ = State::Done;
}

}  // namespace tablinor::spreadsheet::text
