#include "extract/cell_search.h"

#include <algorithm>
#include <map>

#include "extract/row_text.h"

namespace tablinor::extract {
namespace {

using spreadsheet::Value;

// A formula as the user writes it: "=" and the formula, without the namespace prefix an ods
// file puts before it ("of:=SUM([.A1:.A3])").
std::string formulaText(std::string_view stored) {
  const std::size_t colon = stored.find(':');
  if (colon != std::string_view::npos && colon + 1 < stored.size() && stored[colon + 1] == '=' &&
      std::all_of(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
    stored.remove_prefix(colon + 1);
  if (stored.starts_with('=')) return std::string(stored);
  return "=" + std::string(stored);
}

// Why a hit that is not a plain text cell is not rewritten: a replace changes texts, never
// what a cell computes or counts.
HitNote notRewritten(const spreadsheet::SheetCell& cell) {
  if (cell.hasFormula) return HitNote::Formula;
  switch (cell.value.kind()) {
    case Value::Kind::Number: return HitNote::Number;
    case Value::Kind::Date: return HitNote::Date;
    case Value::Kind::Boolean: return HitNote::Boolean;
    case Value::Kind::Error: return HitNote::ErrorValue;
    default: return HitNote::None;
  }
}

// A hit while its sheet is searched, with what the replace needs to know of the cell.
struct SheetHit {
  CellHit hit;
  HitNote refusal;  // why it is not rewritten; None for a text cell
  bool richText = false;
};

}  // namespace

Result<CellSearch> CellSearch::make(SearchSettings settings) {
  auto matcher = TextMatcher::make(settings.match);
  if (!matcher) return matcher.error();
  // Every character the text of a number ("1.5E-07", "-3") or a date ("2024/01/31 09:05:00")
  // can hold.
  const bool numbers = matcher->canMatchWithin("0123456789.-+E");
  const bool dates = matcher->canMatchWithin("0123456789/: ");
  auto trueHit = matcher->matches("True");
  auto falseHit = matcher->matches("False");
  if (!trueHit) return trueHit.error();
  if (!falseHit) return falseHit.error();
  std::optional<std::string> literal;
  if (settings.prefilter && settings.match.mode != MatchMode::RegularExpression && !settings.formulas && !numbers &&
      !dates && !*trueHit && !*falseHit)
    literal = settings.match.foldCaseAndWidth ? foldCaseAndWidth(settings.match.pattern) : settings.match.pattern;
  return CellSearch(std::make_shared<const Shared>(
      Shared{std::move(settings), std::move(*matcher), numbers, dates, *trueHit, *falseHit, std::move(literal)}));
}

bool CellSearch::searches(const std::string& path, std::string_view targetText) {
  return fileKind(extensionOf(path), targetText) == FileKind::Workbook;
}

FileFindings CellSearch::read(spreadsheet::Application& app, const std::string& path) const {
  const SearchSettings& settings = shared_->settings;
  const TextMatcher& matcher = shared_->matcher;
  FileFindings out;
  out.path = path;
  auto opened = app.open(path);
  if (!opened) {
    out.error = opened.error().reason;
    return out;
  }
  spreadsheet::Workbook& book = **opened;

  std::vector<spreadsheet::Worksheet> sheets;
  switch (settings.sheetMode) {
    case SheetMode::All:
      for (const std::string& name : book.worksheets())
        if (auto sheet = book.worksheet(name)) sheets.push_back(*sheet);
      break;
    case SheetMode::Active:
    case SheetMode::Named: {
      auto sheet = settings.sheetMode == SheetMode::Active ? book.activeSheet() : book.worksheet(settings.sheetName);
      if (sheet) sheets.push_back(*sheet);
      else out.error = sheet.error().reason;
      break;
    }
  }

  for (spreadsheet::Worksheet& sheet : sheets) {
    // By cell: a cell that the file holds twice is what its later copy says (the value a read
    // gives), so a later copy that does not match takes an earlier hit back.
    std::map<spreadsheet::CellRef, SheetHit> hits;
    std::optional<Error> failure;
    std::string converted;  // the text of a value that is not a text
    const spreadsheet::CellVisitor visit = [&](const spreadsheet::SheetCell& cell) {
      auto noHit = [&] {
        if (!hits.empty()) hits.erase(cell.cell);
        return true;
      };
      std::string_view text;
      const Value::Kind kind = cell.value.kind();
      if (settings.formulas && cell.hasFormula) {
        if (cell.formula.empty()) {
          ++out.formulasWithoutText;
          return noHit();
        }
        converted = formulaText(cell.formula);
        text = converted;
      } else if (kind == Value::Kind::Text) {
        text = cell.value.str();
      } else if ((kind == Value::Kind::Number && !shared_->numbersMayMatch) ||
                 (kind == Value::Kind::Date && !shared_->datesMayMatch) ||
                 (kind == Value::Kind::Boolean &&
                  !(cell.value.boolean() ? shared_->trueMatches : shared_->falseMatches))) {
        return noHit();
      } else if (auto valueText = spreadsheet::textOf(cell.value)) {
        converted = std::move(*valueText);
        text = converted;
      } else {
        return noHit();
      }
      auto matched = matcher.matches(text);
      if (!matched) {
        failure = makeError(matched.error().code,
                            sheet.name() + "!" + spreadsheet::formatCell(cell.cell) + ": " + matched.error().reason);
        return false;
      }
      if (!*matched) return noHit();
      hits[cell.cell] =
          SheetHit{CellHit{sheet.name(), spreadsheet::formatCell(cell.cell), std::string(text), std::nullopt, {}, {}},
                   notRewritten(cell), cell.richText};
      return true;
    };
    Result<void> visited;
    if (shared_->literal) {
      const spreadsheet::TextPrefilter filter{*shared_->literal, settings.match.foldCaseAndWidth,
                                              [&matcher](std::string_view text) {
                                                auto matched = matcher.matches(text);
                                                return !matched || *matched;
                                              },
                                              [&] {
                                                hits.clear();
                                                failure.reset();
                                              }};
      visited = sheet.visitCellsHolding(filter, visit);
    } else {
      visited = sheet.visitCells(visit);
    }
    // A chart sheet that a workbook opens on has no cells, as its list row has no values.
    if (!visited && visited.error().code != ErrorCode::Unsupported && out.error.empty())
      out.error = visited.error().reason;
    if (failure && out.error.empty()) out.error = failure->reason;

    for (auto& [ref, found] : hits) {
      CellHit& hit = found.hit;
      if (settings.replacement) {
        if (found.refusal != HitNote::None) {
          hit.note = found.refusal;
        } else if (auto after = matcher.replaced(hit.text, *settings.replacement); !after) {
          hit.note = HitNote::ReplaceFailed;
          hit.noteDetail = after.error().reason;
        } else if (*after == hit.text) {
          hit.note = HitNote::Unchanged;
        } else if (auto set = sheet.setText(hit.cell, *after); !set) {
          hit.note = HitNote::CellRefused;
          hit.noteDetail = set.error().reason;
        } else {
          hit.after = std::move(*after);
          if (found.richText) hit.note = HitNote::LosesFormatting;
        }
      }
      out.hits.push_back(std::move(hit));
    }
  }
  book.close();
  return out;
}

std::vector<PendingWrite> writesOf(const FileFindings& findings) {
  std::vector<PendingWrite> writes;
  for (const CellHit& hit : findings.hits)
    if (hit.after) writes.push_back(PendingWrite{findings.path, hit.sheet, hit.cell, hit.text, *hit.after});
  return writes;
}

}  // namespace tablinor::extract
