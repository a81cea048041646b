/*
 * Drives the cell search over small fixture files of four formats and checks hits, replacements
 * and the notes on cells left alone. Results are flattened to lines such as "sheet!cell=text", so
 * one comparison covers place, text and order. Each search case builds settings, makes a
 * CellSearch from them and reads one file with a fresh Application. A separate test compares
 * visiting cells with reading them by address in the same workbook, and the last two exercise
 * TextMatcher alone, without a workbook.
 */
#include "extract/cell_search.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::extract;
namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

fs::path findFixture(const std::string& name) { return tablinor::test::fixture("find/" + name); }

// "sheet!cell=text" of every hit, in order; the file's error as "error: ...".
Texts hitTexts(const FileFindings& findings) {
  // An error becomes one more line, so a file that fails unexpectedly shows up as a difference
  // from the expected hits.
  Texts out;
  // A formula hit shows two equals signs, the separator and the formula's own: D1 holding =B1*2
  // gives "データ!D1==B1*2".
  for (const auto& hit : findings.hits) out.push_back(hit.sheet + "!" + hit.cell + "=" + hit.text);
  if (!findings.error.empty()) out.push_back("error: " + findings.error);
  return out;
}

FileFindings find(const std::string& file, SearchSettings settings) {
  auto search = CellSearch::make(std::move(settings));
  EXPECT_TRUE(search) << search.error().reason;
  spreadsheet::Application app;
  return search->read(app, findFixture(file).string());
}

// Fields not set here keep their defaults, which the cases below rely on: part of a text is enough
// for a hit, case and width count, and formulas are searched by their result.
SearchSettings plain(std::string text, SheetMode mode = SheetMode::All) {
  SearchSettings settings;
  settings.match.pattern = std::move(text);
  settings.sheetMode = mode;
  return settings;
}

struct FindCase {
  const char* what;
  const char* file;
  SearchSettings settings;
  Texts hits;
  std::size_t formulasWithoutText = 0;
};

// This and the next three helpers take and return settings by value, so they can be nested around
// plain() and leave other cases untouched.
SearchSettings withFormulas(SearchSettings s) {
  s.formulas = true;
  return s;
}
SearchSettings folded(SearchSettings s) {
  s.match.foldCaseAndWidth = true;
  return s;
}
SearchSettings whole(SearchSettings s) {
  s.match.mode = MatchMode::WholeText;
  return s;
}
SearchSettings regex(SearchSettings s) {
  s.match.mode = MatchMode::RegularExpression;
  return s;
}

std::vector<FindCase> findCases() {
  std::vector<FindCase> cases;
  // The layout saved by LibreOffice, the same in each format but for the formula's text.
  for (const char* file : {"layout.xlsx", "layout.xls", "layout.ods"}) {
    // Only the formula's text depends on the format: ods gives the reference as [.B1], the others
    // as B1.
    const bool ods = std::string(file).ends_with(".ods");
    cases.push_back({"shared strings, a merged area (its covered cell empty), every sheet",
                     file,
                     plain("旧社名"),
                     {"データ!A1=旧社名株式会社", "データ!A2=結合セル旧社名", "別紙!B2=旧社名"}});
    cases.push_back({"the active sheet only",
                     file,
                     plain("旧社名", SheetMode::Active),
                     {"データ!A1=旧社名株式会社", "データ!A2=結合セル旧社名"}});
    cases.push_back({"a named sheet",
                     file,
                     [] {
                       auto s = plain("旧社名", SheetMode::Named);
                       s.sheetName = "別紙";
                       return s;
                     }(),
                     {"別紙!B2=旧社名"}});
    cases.push_back({"a number's text", file, plain("234.5"), {"データ!B1=1234.5"}});
    cases.push_back({"a date's text", file, plain("2021/03"), {"データ!C1=2021/03/04"}});
    cases.push_back({"a formula's result", file, plain("2469"), {"データ!D1=2469"}});
    // The asterisk is an ordinary character in a substring search; nothing is found because D1 is
    // searched by its result 2469.
    cases.push_back({"a formula's text without the formula option", file, plain("*2"), {}});
    // xls keeps the formula as tokens, rendered as Excel shows them.
    cases.push_back({"a formula's text with the formula option",
                     file,
                     withFormulas(plain("*2")),
                     {ods ? "データ!D1==[.B1]*2" : "データ!D1==B1*2"}});
    cases.push_back(
        {"a formula cell is searched by its formula, not its result", file, withFormulas(plain("2469")), {}});
    cases.push_back({"repeated equal cells (one ods cell repeated three times)",
                     file,
                     plain("同じ値"),
                     {"データ!C5=同じ値", "データ!D5=同じ値", "データ!E5=同じ値"}});
    cases.push_back({"full-width letters without folding", file, plain("abc"), {}});
    // The hit carries the cell's own text, ＡＢＣ商事 in full width, not the folded form that matched.
    cases.push_back(
        {"full-width letters folded to ASCII without case", file, folded(plain("abc")), {"データ!A3=ＡＢＣ商事"}});
    // ブ and ガ are one character each in the pattern but a letter plus a voiced mark in the
    // half-width cell, so folding must join the pair before comparing.
    cases.push_back({"half-width katakana folded, voiced marks joined",
                     file,
                     folded(plain("カブシキガイ")),
                     {"データ!A4=ｶﾌﾞｼｷｶﾞｲｼｬ"}});
    cases.push_back({"the whole text", file, whole(plain("旧社名")), {"別紙!B2=旧社名"}});
    // A1 alone fits both anchors: A2 begins with 結合 and 別紙!B2 ends in 社名.
    cases.push_back({"a regular expression", file, regex(plain("^旧.*会社$")), {"データ!A1=旧社名株式会社"}});
  }
  cases.push_back({"inline strings, rich runs and shared strings",
                   "inline.xlsx",
                   plain("旧社名"),
                   {"Sheet1!A1=インラインの旧社名", "Sheet1!B1=斜体の旧社名", "Sheet1!C1=共有の旧社名",
                    "Sheet1!D1=太字の旧社名", "Sheet1!B2=旧社名"}});
  cases.push_back({"a formula's text in an xlsx written by hand",
                   "inline.xlsx",
                   withFormulas(plain("&")),
                   {"Sheet1!B2==\"旧\"&\"社名\""}});
  // The trailing 1 is the expected count of formula cells without text; such a cell gives no hit,
  // while H1 with its own text still does.
  cases.push_back({"a formula cell without text is counted: a shared formula shifted off the sheet",
                   "../formulas/shared.xlsx",
                   withFormulas(plain("A1048576")),
                   {"Sheet1!H1==A1048576+1"},
                   1});
  cases.push_back({"csv fields, one with quotes and a line feed",
                   "fields.csv",
                   plain("旧社名"),
                   {"fields!A1=旧社名", "fields!B1=他社\"旧社名\"\n二行目", "fields!B2=末尾の旧社名"}});
  cases.push_back({"a quote and a line feed inside a csv field",
                   "fields.csv",
                   plain("名\"\n二"),
                   {"fields!B1=他社\"旧社名\"\n二行目"}});
  cases.push_back({"csv cells are all text", "fields.csv", whole(plain("1234.5")), {"fields!C1=1234.5"}});
  return cases;
}

TEST(CellSearch, FindsEveryKindOfCellInEveryFormat) {
  for (const FindCase& c : findCases()) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    const FileFindings findings = find(c.file, c.settings);
    EXPECT_EQ(hitTexts(findings), c.hits);
    EXPECT_EQ(findings.formulasWithoutText, c.formulasWithoutText);
  }
}

// The cells a visit gives, each with its text, as "sheet!cell=text".
std::map<std::string, std::string> visitedTexts(spreadsheet::Workbook& book) {
  // Keyed by place and therefore sorted, so the comparison does not depend on the order of the
  // visit.
  std::map<std::string, std::string> out;
  for (const std::string& name : book.worksheets()) {
    auto sheet = book.worksheet(name);
    EXPECT_TRUE(sheet);
    auto visited = sheet->visitCells([&](const spreadsheet::SheetCell& cell) {
      // A cell without text stays in the map under a marker, so losing such a cell or giving it a
      // text is noticed.
      out[name + "!" + spreadsheet::formatCell(cell.cell)] = spreadsheet::textOf(cell.value).value_or("<no text>");
      return true;
    });
    EXPECT_TRUE(visited) << visited.error().reason;
  }
  return out;
}

// The read invariant: a cell's text is the same whether it is visited alone, visited after and
// between the list's own reads of the same workbook, or read by address.
TEST(CellSearch, VisitedCellsReadAsTheListReadsThem) {
  for (const char* file : {"layout.xlsx", "layout.xls", "layout.ods", "inline.xlsx", "fields.csv"}) {
    SCOPED_TRACE(file);
    spreadsheet::Application app;
    std::map<std::string, std::string> alone;
    {
      // This workbook is gone before the second is opened, so its texts come from a visit that no
      // other read came before.
      auto book = app.open(findFixture(file));
      ASSERT_TRUE(book) << book.error().reason;
      alone = visitedTexts(**book);
    }
    ASSERT_FALSE(alone.empty());
    auto book = app.open(findFixture(file));
    ASSERT_TRUE(book);
    auto active = (*book)->activeSheet();
    ASSERT_TRUE(active);
    // The list reads a few cells first (the shared strings and styles then stand half read).
    const std::vector<std::string> listed{"E5", "A1", "B2"};
    const auto before = active->values(listed);
    EXPECT_EQ(visitedTexts(**book), alone);
    // Keys split at the first exclamation mark: "データ!A1" gives sheet データ and address A1, which
    // holds as long as no sheet name contains that mark.
    for (const auto& [where, text] : alone) {
      const std::string sheetName = where.substr(0, where.find('!'));
      auto sheet = (*book)->worksheet(sheetName);
      ASSERT_TRUE(sheet);
      auto value = sheet->value(where.substr(where.find('!') + 1));
      ASSERT_TRUE(value) << where;
      EXPECT_EQ(spreadsheet::textOf(*value).value_or("<no text>"), text) << where;
    }
    const auto after = active->values(listed);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].value(), after[i].value());
  }
}

TEST(CellSearch, ReplaceRewritesTextCellsOnlyAndSaysWhy) {
  struct ReplaceCase {
    const char* file;
    const char* search;
    Texts rows;  // cell: before -> after, or the note
  };
  // Without " -> " a row means the cell has no new text, only a note. The two rich text cells have
  // both, as they are rewritten but lose formatting.
  const ReplaceCase cases[] = {
      {"layout.xlsx", "1234", {"データ!B1 not rewritten: the cell holds a number"}},
      {"layout.ods", "2021", {"データ!C1 not rewritten: the cell holds a date"}},
      {"layout.xls", "2469", {"データ!D1 not rewritten: the cell holds a formula"}},
      {"layout.xlsx", "旧社名", {"データ!A1 -> 新社名株式会社", "データ!A2 -> 結合セル新社名", "別紙!B2 -> 新社名"}},
      {"inline.xlsx",
       "旧社名",
       {"Sheet1!A1 -> インラインの新社名",
        "Sheet1!B1 -> 斜体の新社名 written as plain text: the formatting of parts of the text is not kept",
        "Sheet1!C1 -> 共有の新社名",
        "Sheet1!D1 -> 太字の新社名 written as plain text: the formatting of parts of the text is not kept",
        "Sheet1!B2 not rewritten: the cell holds a formula"}},
      {"layout.ods", "旧社名", {"データ!A1 -> 新社名株式会社", "データ!A2 -> 結合セル新社名", "別紙!B2 -> 新社名"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.search);
    auto settings = plain(c.search);
    // With a replacement set, a hit carries its new text, a note or both.
    settings.replacement = "新社名";
    const FileFindings findings = find(c.file, settings);
    EXPECT_TRUE(findings.error.empty()) << findings.error;
    Texts rows;
    for (const auto& hit : findings.hits)
      rows.push_back(hit.sheet + "!" + hit.cell + (hit.after ? " -> " + *hit.after : std::string()) +
                     (hit.note == HitNote::None ? std::string() : " " + hitNoteText(hit.note, hit.noteDetail)));
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(TextMatcher, FoldsCaseAndWidthOnlyWhenAsked) {
  struct Case {
    MatchOptions options;
    const char* text;
    bool hit;
    // Equals the input where nothing matches, so the unmatched cases also show that replacing
    // leaves such a text alone.
    const char* replacedByX;
  };
  // Folding decides what matches, but text outside the match keeps its own form: カ in ｶﾞｶ skips
  // the voiced first pair and gives ｶﾞX. In folded （1） the brackets stay literal: as a group they
  // would match only 1 and give x(X). x* also matches empty text, before a, before b and at the
  // end, hence XaXbX.
  const Case cases[] = {
      {{"Abc", MatchMode::Substring, false}, "xAbcx", true, "xXx"},
      {{"abc", MatchMode::Substring, false}, "xAbcx", false, "xAbcx"},
      {{"abc", MatchMode::Substring, true}, "xＡｂＣx", true, "xXx"},
      {{"ｶﾞ", MatchMode::Substring, true}, "ガカ", true, "Xカ"},
      {{"カ", MatchMode::Substring, true}, "ｶﾞｶ", true, "ｶﾞX"},
      {{"a b", MatchMode::Substring, true}, "Ａ　Ｂ", true, "X"},
      {{"ab", MatchMode::WholeText, false}, "abc", false, "abc"},
      {{"ab", MatchMode::WholeText, true}, "ＡＢ", true, "X"},
      {{"a+", MatchMode::RegularExpression, false}, "baaab", true, "bXb"},
      {{"（1）", MatchMode::RegularExpression, true}, "x(1)", true, "xX"},
      {{"\\d+", MatchMode::RegularExpression, true}, "No.12", true, "No.X"},
      {{"x*", MatchMode::RegularExpression, false}, "ab", true, "XaXbX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.pattern + " in " + c.text);
    auto matcher = TextMatcher::make(c.options);
    ASSERT_TRUE(matcher) << matcher.error().reason;
    auto hit = matcher->matches(c.text);
    // Two answers in one: the first check says that matching ran to its end, the value below
    // whether it found anything.
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, c.hit);
    auto replaced = matcher->replaced(c.text, "X");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, c.replacedByX);
  }
}

TEST(TextMatcher, RefusesABadPatternAndStopsARunawayOne) {
  EXPECT_FALSE(TextMatcher::make({"", MatchMode::Substring, false}));
  auto bad = TextMatcher::make({"(unclosed", MatchMode::RegularExpression, false});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().reason.find("missing closing parenthesis"), std::string::npos) << bad.error().reason;
  // Exponential backtracking: ends with a failure, not a hang.
  auto runaway = TextMatcher::make({"(a+)+$", MatchMode::RegularExpression, false});
  ASSERT_TRUE(runaway);
  // The pattern itself is valid, so the failure comes from matching: 40 letters a can be split
  // into groups in 2^39 ways, and the b at the end defeats each of them.
  auto result = runaway->matches(std::string(40, 'a') + "b");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, "the regular expression needs too many steps on this text");
}

}  // namespace
