// The byte-level prefilter of a find (FormatBackend::visitCellsHolding) gives exactly the
// findings of a read of every cell: over every fixture workbook and the shared corpus with a
// table of search texts, and in small workbooks built around each trap of a byte search.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "common/utf8.h"
#include "extract/cell_search.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::extract;
namespace fs = std::filesystem;

namespace {

// The settings are taken by value, so switching the prefilter changes only this call's copy. Each
// call has its own Application, so the two reads being compared share no open workbook. Settings
// that CellSearch rejects fail the test and give empty findings.
FileFindings findIn(const fs::path& file, SearchSettings settings, bool prefilter) {
  settings.prefilter = prefilter;
  auto search = CellSearch::make(std::move(settings));
  EXPECT_TRUE(search) << search.error().reason;
  if (!search) return {};
  spreadsheet::Application app;
  return search->read(app, file.string());
}

// Everything a find reports of a file, one line per hit.
std::string described(const FileFindings& findings) {
  // The hits are written in the order they were found, so two reads that differ only in order do
  // not compare equal.
  std::ostringstream out;
  for (const auto& hit : findings.hits)
    out << hit.sheet << "!" << hit.cell << "=" << hit.text << (hit.after ? " -> " + *hit.after : "") << " ["
        << hitNoteText(hit.note, hit.noteDetail) << "]\n";
  if (!findings.error.empty()) out << "error: " << findings.error << "\n";
  if (findings.formulasWithoutText) out << "formulas without text: " << findings.formulasWithoutText << "\n";
  return out.str();
}

std::string settingsText(const SearchSettings& s) {
  // Indexed by the number of the MatchMode value, so the texts must stand in the order of the
  // enum's values.
  static const char* const kModes[] = {"substring", "whole text", "regular expression"};
  return "\"" + s.match.pattern + "\" " + kModes[static_cast<int>(s.match.mode)] +
         (s.match.foldCaseAndWidth ? ", folded" : "") + (s.formulas ? ", formulas" : "") +
         (s.replacement ? ", replace" : "");
}

SearchSettings searchFor(std::string pattern, MatchMode mode = MatchMode::Substring, bool folded = false,
                         bool formulas = false) {
  SearchSettings s;
  s.match.pattern = std::move(pattern);
  s.match.mode = mode;
  s.match.foldCaseAndWidth = folded;
  s.formulas = formulas;
  // All sheets are searched, so a difference on a sheet that is not the active one is found too.
  s.sheetMode = SheetMode::All;
  return s;
}

// Texts present and absent in shared strings and inline strings, with markup characters, the
// text of a number and of a date, without case, a regular expression, formulas.
std::vector<SearchSettings> fixedSearches() {
  // In a workbook's XML, & and < stand as entities, and a number or date as its stored value. For
  // such patterns the bytes of the search text need not occur in the file even though a cell's
  // text holds it.
  return {searchFor("旧社名"),
          searchFor("株式会社"),
          searchFor("存在しない語句ｑ"),
          searchFor("&"),
          searchFor("<"),
          searchFor("A&B"),
          searchFor("1.5"),
          searchFor("2024/"),
          searchFor("True"),
          searchFor("sheet", MatchMode::Substring, true),
          searchFor("ＴＥＸＴ", MatchMode::Substring, true),
          searchFor("Total", MatchMode::WholeText),
          searchFor("旧.*名", MatchMode::RegularExpression),
          searchFor("SUM", MatchMode::Substring, false, true),
          searchFor("=", MatchMode::Substring, false, true)};
}

// A piece of up to three characters from the middle of `text`.
std::string middlePiece(const std::string& text) {
  // Holds the byte offset at which each character starts, so that the piece is never cut inside a
  // character.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    const auto decoded = utf8::decodeAt(text, at);
    // A byte that does not decode counts as one character, which keeps the loop moving on damaged
    // text.
    at += decoded ? decoded->length : 1;
  }
  if (starts.empty()) return text;
  // Seven characters give first 2 and last 5, so the third to the fifth are taken. With four,
  // first is 1 and last is 4, one past the final start, and the piece then runs to the end of the
  // text. Three or fewer are taken whole.
  const std::size_t first = starts.size() > 3 ? starts.size() / 2 - 1 : 0;
  const std::size_t last = std::min(first + 3, starts.size());
  return text.substr(starts[first], (last < starts.size() ? starts[last] : text.size()) - starts[first]);
}

std::string swappedCase(std::string text) {
  // Changes ASCII letters only, whose two cases lie 32 apart. The bytes of other characters stay
  // as they are, so the text remains valid UTF-8.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Searches made from the file's own texts, so that they hit where a prefilter would pass over
// most of the part: pieces of the last, middle and first texts, the last one whole (also as a
// replace), and a piece with its case swapped, found without case.
std::vector<SearchSettings> searchesFromTexts(const fs::path& file) {
  // Read without the prefilter, so a fault in the prefilter cannot hide a text from the searches
  // that are meant to test it.
  const FileFindings every = findIn(file, searchFor(".", MatchMode::RegularExpression), false);
  std::vector<std::string> texts;
  for (const auto& hit : every.hits)
    if (!hit.text.empty() && utf8::isValid(hit.text)) texts.push_back(hit.text);
  std::vector<SearchSettings> out;
  if (texts.empty()) return out;
  // In a file with a single text all three positions are 0 and the same search is simply made
  // three times.
  for (const std::size_t at : {texts.size() - 1, texts.size() / 2, std::size_t{0}})
    out.push_back(searchFor(middlePiece(texts[at])));
  out.push_back(searchFor(texts.back(), MatchMode::WholeText));
  out.push_back(searchFor(swappedCase(middlePiece(texts.back())), MatchMode::Substring, true));
  // Each hit of a replace is checked as a write: the whole last text hits few cells.
  SearchSettings replace = searchFor(texts.back(), MatchMode::WholeText);
  replace.replacement = "置換";
  out.push_back(replace);
  return out;
}

std::vector<fs::path> workbooksUnder(const fs::path& root) {
  std::vector<fs::path> files;
  // A missing folder gives an empty list; the callers check the number of files themselves.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    // tolower is defined only for values of unsigned char and EOF, so a negative char must not
    // reach it.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && (ext == ".xlsx" || ext == ".xlsm" || ext == ".ods" || ext == ".xls"))
      files.push_back(entry.path());
  }
  // The order in which a directory is walked is not specified; sorting makes the files, and with
  // them any failures, come in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Reads each file twice for every search and compares everything the find reports. A workbook that
// cannot be read takes part as well: its error text is in the comparison and must be the same both
// ways.
void expectSameFindings(const std::vector<fs::path>& files) {
  std::size_t hitsCompared = 0;
  for (const auto& file : files) {
    auto searches = fixedSearches();
    for (auto& s : searchesFromTexts(file)) searches.push_back(std::move(s));
    for (const auto& settings : searches) {
      const FileFindings full = findIn(file, settings, false);
      const FileFindings filtered = findIn(file, settings, true);
      EXPECT_EQ(described(filtered), described(full)) << file << ", " << settingsText(settings);
      hitsCompared += full.hits.size();
    }
  }
  // The searches made from the files' texts hit: the comparison is not one of empty lists.
  EXPECT_GT(hitsCompared, files.size());
}

}  // namespace

TEST(FindPrefilter, EveryFixtureWorkbookGivesTheFindingsOfAFullRead) {
  const auto files = workbooksUnder(test::fixture());
  // Without a lower limit a wrong or nearly empty fixture folder could pass with little compared.
  ASSERT_GT(files.size(), 50u);
  expectSameFindings(files);
}

TEST(FindPrefilter, EveryCorpusWorkbookGivesTheFindingsOfAFullRead) {
  const auto corpus = test::sharedCorpus();
  // Reported as skipped, so a machine without the corpus does not count this test as passed.
  if (!corpus) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  const auto files = workbooksUnder(*corpus);
  ASSERT_GT(files.size(), 100u);
  expectSameFindings(files);
}

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Rows 1..count of plain cells, none holding a text searched below.
std::string fillerRows(int count) {
  // Column A writes its text with character references, among them the 名 of 旧社名, so a search meets
  // references in every row that lead to no hit. Column C points to shared string 0, "other".
  std::string rows;
  for (int r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>&#21697;&#21517;" + n +
            "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>0</v></c></row>";
  }
  return rows;
}

// A workbook of one sheet "data" whose sheet data is `rows`, and two shared strings: "other",
// which the filler rows hold, and `sharedString`.
fs::path workbook(const test::TempDir& dir, const std::string& name, const std::string& rows,
                  const std::string& sharedString) {
  // Maps each path inside the archive to its content. The reader gets from _rels/.rels to the
  // workbook part and by rId1 to the sheet. The rows and the shared string are put in as they are,
  // so callers must pass text that is already escaped as XML.
  const std::map<std::string, std::string> parts{
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
       "PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
       "PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
           "name=\"data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + kMain +
                                   "\" count=\"2\" uniqueCount=\"2\"><si><t>other</t></si><si><t>" + sharedString +
                                   "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"") +
                                       kMain + "\"><dimension ref=\"A1\"/><sheetData>" + rows +
                                       "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                                       "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>"},
  };
  const fs::path path = dir / name;
  int error = 0;
  // Truncating starts an empty archive even when a file of that name is left from an earlier
  // round.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  if (!zip) return path;
  for (const auto& [part, xml] : parts) {
    // The 0 leaves the buffer with the caller. libzip reads it only when the archive is closed, so
    // the map must outlive zip_close and its texts must not change before that.
    zip_source_t* source = zip_source_buffer(zip, xml.data(), xml.size(), 0);
    EXPECT_GE(zip_file_add(zip, part.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(zip), 0);
  return path;
}

// An empty ref leaves out the r attribute, so the cell's place follows from the cells before it.
std::string inlineCell(const std::string& ref, const std::string& content) {
  return "<c" + (ref.empty() ? std::string() : " r=\"" + ref + "\"") + " t=\"inlineStr\"><is>" + content + "</is></c>";
}

struct Trap {
  const char* what;
  std::string rows;  // after the filler rows
  SearchSettings settings;
  std::string hits;  // as described() writes them
  // Index 1 of the shared strings; a trap that sets nothing here has no cell that refers to it.
  std::string sharedString = "unused";
};

std::vector<Trap> traps(int n) {
  // The three rows right after the filler; with 3 filler rows they are 4, 5 and 6, and far is 503,
  // a row number that none of the others uses.
  const std::string a = std::to_string(n + 1), b = std::to_string(n + 2), c = std::to_string(n + 3);
  const std::string far = std::to_string(n + 500);
  const auto row = [](const std::string& r, const std::string& cells) {
    return "<row" + (r.empty() ? std::string() : " r=\"" + r + "\"") + ">" + cells + "</row>";
  };
  // The results are written out by hand, so the full read is tested too. In the first trap with 3
  // filler rows, row 4 has a number and the next has none; it counts as row 5 and its cell as A5,
  // which can be known only from the row before it. Where an address occurs twice, the later cell
  // decides, even if that removes a hit. After a damaged cell nothing more is read, so the hit in
  // the third row is missing and the error is reported.
  return {
      {"a hit in a row without r, after a numbered row",
       row(a, inlineCell("A" + a, "<t>x</t>")) + row("", inlineCell("", "<t>前旧社名</t>")), searchFor("旧社名"),
       "data!A" + b + "=前旧社名 []\n"},
      {"cells without r in a numbered row", row(a, inlineCell("", "<t>x</t>") + inlineCell("", "<t>旧社名</t>")),
       searchFor("旧社名"), "data!B" + a + "=旧社名 []\n"},
      {"the text split across rich runs, the anchor in the first run",
       row(a, inlineCell("D" + a, "<r><t>旧社</t></r><r><rPr><b/></rPr><t>名です</t></r>")), searchFor("旧社名"),
       "data!D" + a + "=旧社名です []\n"},
      {"the text split across rich runs, the anchor in a later one",
       row(a, inlineCell("D" + a, "<r><t>abc</t></r><r><rPr><i/></rPr><t>d旧</t></r>")), searchFor("cd旧"),
       "data!D" + a + "=abcd旧 []\n"},
      {"character references, decimal and hex with leading zeros",
       row(a, inlineCell("A" + a, "<t>&#26087;&#31038;&#21517;</t>")) +
           row(b, inlineCell("A" + b, "<t>&#x00065e7;社&#x5D0D;</t>")),
       searchFor("旧社"), "data!A" + a + "=旧社名 []\ndata!A" + b + "=旧社崍 []\n"},
      {"markup characters as entities", row(a, inlineCell("A" + a, "<t>A&amp;B &lt;x&gt;</t>")), searchFor("&B <x>"),
       "data!A" + a + "=A&B <x> []\n"},
      {"an _xHHHH_ escape for the anchor, its '_' a reference",
       row(a, inlineCell("A" + a, "<t>_x65E7_社名</t>")) + row(b, inlineCell("A" + b, "<t>&#95;x65E7_社名</t>")),
       searchFor("旧社名"), "data!A" + a + "=旧社名 []\ndata!A" + b + "=旧社名 []\n"},
      {"a CR in the text", row(a, inlineCell("A" + a, "<t>旧\r\n社名</t>")), searchFor("旧\n社"),
       "data!A" + a + "=旧\n社名 []\n"},
      {"a CDATA section", row(a, inlineCell("A" + a, "<t><![CDATA[<旧社名>]]></t>")), searchFor("旧社名"),
       "data!A" + a + "=<旧社名> []\n"},
      {"a comment that holds a row",
       "<!-- " + row(a, inlineCell("A" + a, "<t>旧社名</t>")) + " -->" + row(b, inlineCell("A" + b, "<t>旧社名!</t>")),
       searchFor("旧社名"), "data!A" + b + "=旧社名! []\n"},
      {"a later copy of a hit cell that does not hit takes it back",
       row(a, inlineCell("B" + a, "<t>旧社名</t>")) + row(far, inlineCell("B" + a, "<t>別</t>")), searchFor("旧社名"),
       ""},
      {"a later copy that hits wins over an earlier one",
       row(a, inlineCell("B" + a, "<t>別</t>")) + row(far, inlineCell("B" + a, "<t>旧社名2</t>")), searchFor("旧社名"),
       "data!B" + a + "=旧社名2 []\n"},
      {"what looks like a row nested in a cell is part of the cell's text",
       row(a,
           inlineCell("A" + a, "<t>a</t><row r=\"" + far + "\">" + inlineCell("C" + far, "<t>旧社名</t>") + "</row>")),
       searchFor("旧社名"), "data!A" + a + "=a旧社名 []\n"},
      {"what looks like the sheet data nested in a cell is part of the cell's text",
       row(a, inlineCell("A" + a, "<t>a</t><sheetData><row r=\"" + far + "\">" +
                                      inlineCell("C" + far, "<t>旧社名</t>") + "</row></sheetData>")),
       searchFor("旧社名"), "data!A" + a + "=a旧社名 []\n"},
      {"a damaged cell after the hit ends the read as a full read ends it",
       row(a, inlineCell("A" + a, "<t>旧社名</t>")) + row(b, "<c r=\"A" + b + "\" t=\"zz\"><v>1</v></c>") +
           row(c, inlineCell("A" + c, "<t>旧社名</t>")),
       searchFor("旧社名"), "data!A" + a + "=旧社名 []\nerror: xl/worksheets/sheet1.xml: unknown cell type \"zz\"\n"},
      {"full-width and case folded", row(a, inlineCell("A" + a, "<t>ＡＢＣ旧社名</t>")),
       searchFor("abc旧", MatchMode::Substring, true), "data!A" + a + "=ＡＢＣ旧社名 []\n"},
      {"the whole text", row(a, inlineCell("A" + a, "<t>旧社名</t>") + inlineCell("B" + a, "<t>旧社名株式会社</t>")),
       searchFor("旧社名", MatchMode::WholeText), "data!A" + a + "=旧社名 []\n"},
      {"a shared string that hits reads the whole part", row(a, "<c r=\"E" + a + "\" t=\"s\"><v>1</v></c>"),
       searchFor("旧社名"), "data!E" + a + "=旧社名です []\n", "旧社名です"},
      // A read joins the texts around an element inside <v>: no byte search for an index's
      // digits could find this one.
      {"a shared-string index split by an element inside its <v>",
       row(a, "<c r=\"E" + a + "\" t=\"s\"><v>0<x/>1</v></c>"), searchFor("旧社名"), "data!E" + a + "=旧社名です []\n",
       "旧社名です"},
  };
}

}  // namespace

TEST(FindPrefilter, TrapsOfAByteSearchGiveTheFindingsOfAFullRead) {
  test::TempDir dir;
  // A few rows before the traps, and enough for the part to pass several of the search's chunks.
  for (const int filler : {3, 12000}) {
    int i = 0;
    for (const Trap& trap : traps(filler)) {
      // The numbering starts again for the larger filler, which writes over the small files of the
      // first round. Both reads below use the same file.
      const fs::path file =
          workbook(dir, "trap" + std::to_string(i++) + ".xlsx", fillerRows(filler) + trap.rows, trap.sharedString);
      const std::string full = described(findIn(file, trap.settings, false));
      const std::string filtered = described(findIn(file, trap.settings, true));
      // Two separate checks tell the causes apart: the first fails when the full read departs from
      // the expected hits, the second when the prefilter departs from the full read.
      EXPECT_EQ(full, trap.hits) << trap.what << ", " << filler << " rows before";
      EXPECT_EQ(filtered, full) << trap.what << ", " << filler << " rows before";
    }
  }
}
