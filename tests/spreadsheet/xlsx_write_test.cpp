// Writing texts back into xlsx/xlsm files written by openpyxl, LibreOffice and Gnumeric, checked
// by reading the saved files with openpyxl (tests/support/xlsx_cells.py) and by comparing every
// zip entry's compressed bytes with the original's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "common/atomic_file.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xlsx/part_edit.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

std::filesystem::path xlsxFixture(const std::string& name) { return test::fixture("xlsx/" + name); }

// Every non-empty cell as openpyxl reads it: "Sheet!A1" -> "kind\ttext".
using CellDump = std::map<std::string, std::string>;

// One Python process reads the whole list, so callers pass originals and copies together and then
// look up each dump by the string of the path they passed in. A file without a "== " line in the
// output gets no entry in the result.
std::map<std::string, CellDump> openpyxlCells(const std::vector<std::filesystem::path>& files) {
  // Without TABLINOR_SOURCE the script is looked for under the current directory, which then has
  // to be the source root.
  const char* source = std::getenv("TABLINOR_SOURCE");
  std::string command = std::string("/usr/bin/python3 '") + (source ? source : ".") + "/tests/support/xlsx_cells.py'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  std::string output;
  // The script's stderr is merged into `output` so that a failure message shows its traceback.
  // EXPECT is used because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(test::runCommand(command + " 2>&1", &output), 0) << output;
  std::map<std::string, CellDump> dumps;
  // Null until the first "== " line, so anything printed before it is skipped.
  CellDump* current = nullptr;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("== ")) {
      // `operator[]` creates the dump at the header line, so a file with no cells still has an
      // entry, an empty one, and differs from a file that is not there.
      current = &dumps[line.substr(3)];
      continue;
    }
    // For "Mixed\tA1\ttext\thello" a is 5 and b is 8: the key becomes "Mixed!A1" and the value
    // "text\thello", later tabs included. Without a first tab, a + 1 wraps to 0, the second search
    // finds nothing either, and the next line skips the input line.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (!current || a == std::string::npos || b == std::string::npos) continue;
    (*current)[line.substr(0, a) + "!" + line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return dumps;
}

// Each entry's name and raw (still compressed) bytes, in archive order.
std::vector<std::pair<std::string, std::string>> rawEntries(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  int error = 0;
  // `zip_discard` frees the handle without writing anything back, so looking at a file cannot
  // alter it. An archive that does not open gives an empty list.
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip.get(), 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st);
    // Sized by `comp_size`, not `size`, because ZIP_FL_COMPRESSED below delivers the stored bytes
    // without inflating them. Comparing those shows that an entry was carried over as it was, and
    // not merely deflated again to the same content.
    std::string bytes(st.comp_size, '\0');
    zip_file_t* file = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    if (file) {
      zip_fread(file, bytes.data(), bytes.size());
      zip_fclose(file);
    }
    // `st.name` points into memory of the archive; the pair gets its own string, so the list
    // outlives the handle.
    entries.emplace_back(st.name, std::move(bytes));
  }
  return entries;
}

// The inflated content of one entry.
std::string entryText(const std::filesystem::path& path, const std::string& name) {
  // An archive that does not open, an entry that is not there and an entry that cannot be opened
  // give an empty string, in which a search for any tag or attribute ends in npos.
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!zip) return {};
  zip_stat_t st;
  if (zip_stat(zip.get(), name.c_str(), 0, &st) != 0) return {};
  // `size` is the inflated length, which fits here because the entry is opened without
  // ZIP_FL_COMPRESSED and so is inflated while it is read.
  std::string bytes(st.size, '\0');
  zip_file_t* file = zip_fopen(zip.get(), name.c_str(), 0);
  if (!file) return {};
  zip_fread(file, bytes.data(), bytes.size());
  zip_fclose(file);
  return bytes;
}

// The names of the entries whose compressed bytes differ, and those that are gone.
std::vector<std::string> changedEntries(const std::filesystem::path& before, const std::filesystem::path& after) {
  // Walks both lists with one cursor, j, that advances on a match. Before A, B, C and after A, C:
  // A matches, B meets C and is "gone" while j stays, then C matches. An entry that moved is
  // reported twice: with A, B turned into B, A the result is "A (gone)" and "A (new or moved)".
  const auto a = rawEntries(before);
  const auto b = rawEntries(after);
  std::vector<std::string> changed;
  size_t j = 0;
  for (const auto& [name, bytes] : a) {
    if (j < b.size() && b[j].first == name) {
      if (b[j].second != bytes) changed.push_back(name);
      ++j;
    } else {
      changed.push_back(name + " (gone)");
    }
  }
  for (; j < b.size(); ++j) changed.push_back(b[j].first + " (new or moved)");
  return changed;
}

// The same, sorted, for comparing files of writers that order their entries differently; the
// workbook part, which a save marks for recalculation, is left out when the original carried
// that mark already (openpyxl writes it).
std::vector<std::string> sortedChangedEntries(const std::filesystem::path& before, const std::filesystem::path& after) {
  auto changed = changedEntries(before, after);
  // When the original has no mark, the save must have changed the workbook part. If it did not,
  // this adds a name that stands in none of the expected lists, so the caller's comparison fails
  // and says why.
  if (entryText(before, "xl/workbook.xml").find("fullCalcOnLoad=\"1\"") == std::string::npos &&
      std::find(changed.begin(), changed.end(), "xl/workbook.xml") == changed.end())
    changed.push_back("xl/workbook.xml (not marked for recalculation)");
  // The plain name is dropped whether or not the original had the mark, so expected lists leave it
  // out. `erase` compares whole strings, so the longer "not marked" entry stays in.
  std::erase(changed, "xl/workbook.xml");
  // Byte order: "[Content_Types].xml" comes before "xl/", and "xl/_rels" before
  // "xl/calcChain.xml". Expected lists have to be written in that order.
  std::sort(changed.begin(), changed.end());
  return changed;
}

// A failure becomes a text in angle brackets, so a comparison with the wanted text fails and
// prints the reason instead of ending the test.
std::string textAt(Workbook& book, const std::string& sheet, const std::string& address) {
  auto ws = book.worksheet(sheet);
  if (!ws) return "<no sheet>";
  auto value = ws->value(address);
  if (!value) return "<" + value.error().reason + ">";
  return textOf(value.value()).value_or("<no text>");
}

// One edit, used both to make the change and to work out the expected dump. An empty `text` stands
// for clearing the cell's value.
struct Write {
  std::string sheet, address, text;
};

// Copies `fixture` into `dir` as `name`, writes `writes` in one save; the path of the copy.
std::filesystem::path writeCopy(const test::TempDir& dir, const std::string& fixture, const std::string& name,
                                const std::vector<Write>& writes) {
  // The fixture itself is never written to. `copy_file` throws if the target exists, so `name` has
  // to be new within `dir`.
  const auto path = dir / name;
  std::filesystem::copy_file(xlsxFixture(fixture), path);
  Application app;
  auto book = app.open(path);
  // gtest evaluates the streamed message when the check has failed, so `error()` is not called on
  // a book that opened.
  EXPECT_TRUE(book) << name << ": " << book.error().reason;
  if (!book) return path;
  for (const auto& w : writes) {
    auto sheet = (*book)->worksheet(w.sheet);
    // The edits gather in the open book and reach the file together in the single save below.
    auto set = sheet->setText(w.address, w.text);
    EXPECT_TRUE(set) << name << " " << w.address << ": " << set.error().reason;
  }
  auto saved = (*book)->save();
  EXPECT_TRUE(saved) << name << ": " << saved.error().reason;
  // The same book, still open, must give the new texts after its save. A cleared cell has to read
  // back as an empty text, not as "<no text>".
  for (const auto& w : writes) EXPECT_EQ(textAt(**book, w.sheet, w.address), w.text) << name << " " << w.address;
  return path;
}

// The saved file holds the written texts (as openpyxl reads it) and every other cell as before.
void expectOnlyWritesChanged(const CellDump& before, const CellDump& after, const std::vector<Write>& writes,
                             const std::string& label) {
  // Starts from the full dump of the original and applies the writes to it, so the one comparison
  // below catches a cell that was lost, added or altered anywhere in the book.
  CellDump expected = before;
  for (const auto& w : writes) {
    // The dump lists non-empty cells, so a cleared cell has to be missing from it rather than
    // present with an empty text.
    if (w.text.empty()) expected.erase(w.sheet + "!" + w.address);
    else expected[w.sheet + "!" + w.address] = "text\t" + w.text;
  }
  EXPECT_EQ(after, expected) << label;
}

// Mixes multi-byte UTF-8 with the characters XML needs escaped, so a slip in encoding or in
// escaping shows up in the comparison.
const std::string kWritten = "書き戻し <&> text";

}  // namespace

// Each of the ten targets is written into its own copy of each of the three files. The 30 copies
// and the 3 originals are then read in a single openpyxl run, and each copy is compared with its
// original by cells and by zip entries.
TEST(XlsxWrite, EveryKindOfTargetCellInFilesOfThreeWriters) {
  test::TempDir dir;
  const std::vector<std::string> files = {"openpyxl_write.xlsx", "libreoffice_mixed.xlsx", "gnumeric_mixed.xlsx"};
  // The same layout in each file (tests/fixtures/xlsx.py).
  const struct {
    const char* address;
    // Goes into the failure label and has no part in the checks.
    const char* what;
  } targets[] = {
      {"A1", "text"},
      {"A2", "number"},
      {"A3", "date"},
      {"A4", "boolean"},
      {"A5", "formula with a number result"},
      {"B5", "formula with a string result"},
      {"A7", "empty cell with a style"},
      {"C3", "missing cell"},
      {"A9", "missing row"},
      {"A25", "missing row after the last"},
  };
  std::vector<std::filesystem::path> outputs;
  std::vector<std::filesystem::path> originals;
  for (const auto& file : files) originals.push_back(xlsxFixture(file));
  // File outside, target inside: the checking loop below counts through `outputs` in the same
  // order, so the two nestings must stay alike.
  for (const auto& file : files)
    for (const auto& t : targets)
      outputs.push_back(writeCopy(dir, file, std::string(t.address) + "_" + file, {{"Mixed", t.address, kWritten}}));

  std::vector<std::filesystem::path> all = originals;
  all.insert(all.end(), outputs.begin(), outputs.end());
  const auto dumps = openpyxlCells(all);
  // Index into `outputs` across both loops; the second file's first target is at 10.
  size_t k = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    const CellDump& before = dumps.at(originals[f].string());
    // Guards against a fixture that reads as nearly empty, where the comparison of cells would say
    // very little.
    ASSERT_GT(before.size(), 10u) << files[f];
    for (const auto& t : targets) {
      const auto& output = outputs[k++];
      const std::string label = files[f] + ", " + t.what + " " + t.address;
      ASSERT_TRUE(dumps.count(output.string())) << label;
      expectOnlyWritesChanged(before, dumps.at(output.string()), {{"Mixed", t.address, kWritten}}, label);
      // Holds for the formula targets A5 and B5 too: in these files replacing a formula changes no
      // entry besides the sheet and the workbook part.
      EXPECT_EQ(sortedChangedEntries(originals[f], output), std::vector<std::string>{"xl/worksheets/sheet1.xml"})
          << label;
    }
  }
}

TEST(XlsxWrite, SeveralCellsOfSeveralSheetsInOneSave) {
  test::TempDir dir;
  // D10 is asked for before B5 on purpose: callers may give cells in any order, and the save has
  // to put them in sheet order. The writes to "Other" make the same save rewrite a second part.
  const std::vector<Write> writes = {{"Mixed", "A1", "one"},
                                     {"Mixed", "D10", "two"},
                                     {"Mixed", "B5", "three"},
                                     {"Other", "A1", "four"},
                                     {"Other", "C7", "five"}};
  const auto output = writeCopy(dir, "libreoffice_mixed.xlsx", "several.xlsx", writes);
  const auto macro = writeCopy(dir, "openpyxl_macro.xlsm", "macro.xlsm", {{"Sheet", "A1", "kept macros"}});
  const auto dumps =
      openpyxlCells({xlsxFixture("libreoffice_mixed.xlsx"), output, xlsxFixture("openpyxl_macro.xlsm"), macro});
  expectOnlyWritesChanged(dumps.at(xlsxFixture("libreoffice_mixed.xlsx").string()), dumps.at(output.string()), writes,
                          "several");
  EXPECT_EQ(sortedChangedEntries(xlsxFixture("libreoffice_mixed.xlsx"), output),
            (std::vector<std::string>{"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
  // The VBA project and everything else of the xlsm keep their bytes.
  EXPECT_EQ(sortedChangedEntries(xlsxFixture("openpyxl_macro.xlsm"), macro),
            std::vector<std::string>{"xl/worksheets/sheet1.xml"});
  expectOnlyWritesChanged(dumps.at(xlsxFixture("openpyxl_macro.xlsm").string()), dumps.at(macro.string()),
                          {{"Sheet", "A1", "kept macros"}}, "xlsm");
}

TEST(XlsxWrite, FormulasOtherCellsNeedAreRefusedAndTheFileIsLeftAsItWas) {
  test::TempDir dir;
  const auto path = dir / "formulas.xlsx";
  std::filesystem::copy_file(xlsxFixture("formulas.xlsx"), path);
  const std::string original = test::readFile(path);
  {
    // The inner block ends the life of the book before the file's bytes are compared.
    Application app;
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    auto sheet = (*book)->activeSheet();
    const struct {
      const char* address;
      const char* reasonPart;
    } refused[] = {
        {"A1", "shared formula"},  // master; A2 and A3 use it
        {"C1", "array formula"},  {"C2", "array formula"},
        {"E1", "data table"},     {"F2", "data table"},  // F2 has no cell, but lies in the table
    };
    // The refusal comes from `setText` itself, before any save, with a reason that names the kind
    // of formula in the way.
    for (const auto& r : refused) {
      auto set = sheet->setText(r.address, "x");
      ASSERT_FALSE(set) << r.address;
      EXPECT_EQ(set.error().code, ErrorCode::Refused) << r.address;
      EXPECT_NE(set.error().reason.find(r.reasonPart), std::string::npos) << set.error().reason;
    }
    // A refused edit leaves nothing pending, so the save that follows succeeds with nothing to
    // write, and the bytes compared below are the original's.
    EXPECT_FALSE((*book)->hasPendingEdits());
    EXPECT_TRUE((*book)->save());
  }
  EXPECT_EQ(test::readFile(path), original);

  // A dependent of a shared formula, a one-cell array formula, a master no cell uses any more and
  // a plain formula may go; then calcChain goes with its relationship and content type.
  const std::vector<Write> writes = {{"Sheet1", "A2", "dependent"},
                                     {"Sheet1", "D1", "single array"},
                                     {"Sheet1", "G1", "lonely master"},
                                     {"Sheet1", "H1", "plain"}};
  const auto output = writeCopy(dir, "formulas.xlsx", "written.xlsx", writes);
  EXPECT_EQ(sortedChangedEntries(xlsxFixture("formulas.xlsx"), output),
            (std::vector<std::string>{"[Content_Types].xml", "xl/_rels/workbook.xml.rels", "xl/calcChain.xml (gone)",
                                      "xl/worksheets/sheet1.xml"}));
  // The entry is gone from the zip, so a relationship or content type still naming it would point
  // at a part that does not exist.
  EXPECT_EQ(entryText(output, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
  EXPECT_EQ(entryText(output, "[Content_Types].xml").find("calcChain"), std::string::npos);
  const std::string sheetXml = entryText(output, "xl/worksheets/sheet1.xml");
  // A1 keeps its formula and its range A1:A3 although A2 has left the group, because A3 still
  // takes its formula from A1.
  EXPECT_NE(sheetXml.find("<c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" si=\"0\">B1*2</f>"), std::string::npos);
  // The text is stored inline in the cell and the `f` element is gone. As no shared string is
  // added, the shared strings part can keep its bytes, as the list of changed entries above
  // requires.
  EXPECT_NE(sheetXml.find("<c r=\"A2\" t=\"inlineStr\"><is><t>dependent</t></is></c>"), std::string::npos) << sheetXml;
  const auto dumps = openpyxlCells({xlsxFixture("formulas.xlsx"), output});
  CellDump before = dumps.at(xlsxFixture("formulas.xlsx").string());
  expectOnlyWritesChanged(before, dumps.at(output.string()), writes, "formulas");
}

TEST(XlsxWrite, OddLayoutsGetCellsInOrderWithTheFilesOwnPrefixAndStyles) {
  test::TempDir dir;
  // Three layouts in one save: a sheet whose elements carry the prefix x, one whose rows and cells
  // have no references, and one without cells. The targets are mixed in order, with row 1 of
  // "Prefixed" asked for last.
  const std::vector<Write> writes = {
      {"Prefixed", "B2", "replaced"},       {"Prefixed", "C2", "new in row"}, {"Prefixed", "A4", "in empty row"},
      {"Prefixed", "A1", "new first row"},  {"NoRefs", "B1", "positional"},   {"NoRefs", "A2", "empty row"},
      {"NoRefs", "C3", "after positional"}, {"Empty", "C2", "into nothing"},  {"Empty", "A5", "no style"},
  };
  const auto output = writeCopy(dir, "layouts.xlsx", "layouts.xlsx", writes);
  const std::string prefixed = entryText(output, "xl/worksheets/sheet1.xml");
  // The range has to cover the writes: A1 sets its first corner, column C of C2 and row 4 of A4
  // its last.
  EXPECT_NE(prefixed.find("<x:dimension ref=\"A1:C4\"/>"), std::string::npos) << prefixed;
  // The new row 1 must stand before row 2, since rows have to ascend. The new cell A4 repeats the
  // s="3" of its row: a cell without a style of its own would show the default format, not the
  // row's.
  EXPECT_NE(
      prefixed.find("<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>new first row</x:t></x:is></x:c></x:row>"
                    "<x:row r=\"2\" spans=\"2:3\"><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>replaced</x:t></x:is></x:c>"
                    "<x:c r=\"C2\" t=\"inlineStr\"><x:is><x:t>new in row</x:t></x:is></x:c></x:row>"
                    "<x:row r=\"4\" s=\"3\" customFormat=\"1\"><x:c r=\"A4\" s=\"3\" t=\"inlineStr\">"),
      std::string::npos)
      << prefixed;
  const std::string noRefs = entryText(output, "xl/worksheets/sheet2.xml");
  // Cells without `r` are counted by position, so the second cell of the first row is B1 and is
  // replaced without gaining a reference. Cells that are added do get one. C3 needs it: it follows
  // A3 directly, and by position it would be taken for B3.
  EXPECT_NE(noRefs.find("<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>positional</t></is></c></row>"
                        "<row><c r=\"A2\" t=\"inlineStr\"><is><t>empty row</t></is></c></row>"
                        "<row><c><v>3</v></c><c r=\"C3\" t=\"inlineStr\">"),
            std::string::npos)
      << noRefs;
  const std::string empty = entryText(output, "xl/worksheets/sheet3.xml");
  // Column C comes from the write to C2 and row 5 from the write to A5.
  EXPECT_NE(empty.find("<dimension ref=\"A1:C5\"/>"), std::string::npos) << empty;
  // C2 is given s="7" although its new row has no style, while A5 gets no `s` at all.
  EXPECT_NE(
      empty.find("<sheetData><row r=\"2\"><c r=\"C2\" s=\"7\" t=\"inlineStr\"><is><t>into nothing</t></is></c></row>"
                 "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\">"),
      std::string::npos)
      << empty;
  const auto dumps = openpyxlCells({xlsxFixture("layouts.xlsx"), output});
  expectOnlyWritesChanged(dumps.at(xlsxFixture("layouts.xlsx").string()), dumps.at(output.string()), writes, "layouts");
}

TEST(XlsxWrite, TextIsStoredExactlyAndAnEmptyTextClearsTheValue) {
  test::TempDir dir;
  const std::vector<Write> writes = {
      {"Mixed", "A1", "cr\rlf\ncrlf\r\nend"},
      {"Mixed", "B1",
       "tab\tand\x01"
       "control\x1F"},
      {"Mixed", "A2", "_x0041_ stays literal"},
      {"Mixed", "B2", "  spaced  "},
      {"Mixed", "A4", "😀 <b>&amp;</b> \"'"},
      {"Mixed", "A3", ""},
  };
  const auto output = writeCopy(dir, "openpyxl_write.xlsx", "texts.xlsx", writes);
  const std::string xml = entryText(output, "xl/worksheets/sheet1.xml");
  // An XML parser turns a literal CR, alone or before LF, into LF. Writing it as a character
  // reference is what keeps it, so both the lone CR and the one in CRLF become &#13; while LF
  // stays literal.
  EXPECT_NE(xml.find("<t>cr&#13;lf\ncrlf&#13;\nend</t>"), std::string::npos) << xml;
  // XML 1.0 does not allow these control characters even as references, so they take the
  // spreadsheet form _xHHHH_. Tab is allowed and stays as it is.
  EXPECT_NE(xml.find("<t>tab\tand_x0001_control_x001F_</t>"), std::string::npos) << xml;
  // A text that already looks like such an escape has its first underscore escaped, or a reader
  // would show "A" in place of "_x0041_".
  EXPECT_NE(xml.find("<t>_x005F_x0041_ stays literal</t>"), std::string::npos) << xml;
  // Without `xml:space` a reader may drop the spaces at both ends.
  EXPECT_NE(xml.find("<t xml:space=\"preserve\">  spaced  </t>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c r=\"A3\" s=\"1\"/>"), std::string::npos) << xml;  // the date's style stays

  // LibreOffice, an independent reader, decodes the escapes back to the texts.
  std::string csv;
  // The profile directory inside the temporary directory keeps this run apart from the user's own
  // LibreOffice settings and from a running instance. `cat` runs if the conversion succeeded, so
  // exit code 0 covers both, and `csv` holds just the converted text.
  ASSERT_EQ(test::runCommand(
                "cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" + dir.path().string() +
                    "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' texts.xlsx"
                    " >/dev/null 2>&1 && cat texts.csv",
                &csv),
            0);
  EXPECT_NE(csv.find("\"cr\nlf\ncrlf\nend\""), std::string::npos) << csv;  // its csv has LF for every line break
  EXPECT_NE(csv.find("_x0041_ stays literal,"), std::string::npos) << csv;
  // A quote inside a quoted csv field is doubled, hence two of them before the apostrophe.
  EXPECT_NE(csv.find("😀 <b>&amp;</b> \"\"'"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\x01"
                     "control"),
            std::string::npos)
      << csv;

  // What a cell cannot hold is refused before anything is written.
  Application app;
  auto book = app.open(output);
  ASSERT_TRUE(book);
  auto sheet = (*book)->worksheet("Mixed");
  // \xC3 opens a two-byte sequence, but a space follows where the second byte should be.
  EXPECT_EQ(sheet->setText("A1", "bad \xC3 utf-8").error().code, ErrorCode::Refused);
  EXPECT_EQ(sheet->setText("A1", std::string(32768, 'x')).error().code, ErrorCode::Refused);
  EXPECT_EQ(sheet->setText("A1", std::string(32767, 'x') + "😀").error().code,
            ErrorCode::Refused);  // 32,768 characters, 32,769 UTF-16 units as a spreadsheet counts them
  // 32,767 is the longest text taken, one less than the refused length above. The refusals before
  // it do not keep this edit from being made and saved.
  EXPECT_TRUE(sheet->setText("A1", std::string(32767, 'y')));
  ASSERT_TRUE((*book)->save());
  EXPECT_EQ(textAt(**book, "Mixed", "A1"), std::string(32767, 'y'));
}

TEST(XlsxWrite, RowsOutOfOrderCannotTakeACell) {
  // Where a new cell belongs is unknowable when rows are out of order: refused, file untouched.
  test::TempDir dir;
  const auto path = dir / "unordered.xlsx";
  std::filesystem::copy_file(xlsxFixture("unordered.xlsx"), path);
  const std::string original = test::readFile(path);
  Application app;
  auto book = app.open(path);
  ASSERT_TRUE(book);
  // The fixture's rows run 3, 1, 2, so A2 is there already; even writing to an existing cell is
  // refused in such a sheet.
  auto set = (*book)->activeSheet()->setText("A2", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().code, ErrorCode::Refused);
  EXPECT_NE(set.error().reason.find("out of order"), std::string::npos) << set.error().reason;
  // Resets the workbook pointer held in the result, so the book is closed before the file is read
  // and compared.
  book->reset();
  EXPECT_EQ(test::readFile(path), original);
}

TEST(XlsxWrite, PartsWhoseRowsGoDownAnywhereAreRefusedWholeAndUntouched) {
  // The disorder may come after the target (rows 5, 10, 1, with A1 last) and the part may be
  // large (3,000 rows backwards): the write still reads far enough to see it.
  for (const char* name : {"backwards.xlsx", "shuffled.xlsx", "backwards_large.xlsx"}) {
    // Adds the fixture's name to each failure inside the loop, which the ASSERT lines do not print
    // themselves.
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto path = dir / name;
    std::filesystem::copy_file(test::fixture(std::string("reading/") + name), path);
    const std::string original = test::readFile(path);
    Application app;
    auto book = app.open(path);
    ASSERT_TRUE(book);
    auto set = (*book)->activeSheet()->setText("A1", "x");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, ErrorCode::Refused);
    EXPECT_NE(set.error().reason.find("out of order"), std::string::npos) << set.error().reason;
    book->reset();
    EXPECT_EQ(test::readFile(path), original);
  }
}

TEST(XlsxWrite, AFailedOrRefusedSaveLeavesTheFileByteIdentical) {
  test::TempDir dir;
  const auto path = dir / "book.xlsx";
  std::filesystem::copy_file(xlsxFixture("openpyxl_write.xlsx"), path);
  const std::string original = test::readFile(path);
  Application app;
  // Opens the file afresh, makes one edit, runs `before` between edit and save, and returns the
  // error of a save that is expected to fail. If the book does not open or the save succeeds, the
  // result has code Io, so a caller checking for Refused fails as well.
  auto attempt = [&](const std::function<void()>& before) {
    auto book = app.open(path);
    EXPECT_TRUE(book);
    if (!book) return Error{ErrorCode::Io, "not opened"};
    EXPECT_TRUE((*book)->worksheet("Mixed")->setText("A1", "new"));
    before();
    auto saved = (*book)->save();
    EXPECT_FALSE(saved);
    return saved ? Error{ErrorCode::Io, "saved"} : saved.error();
  };
  for (auto step : {ReplaceStep::WriteTemp, ReplaceStep::SyncTemp, ReplaceStep::Rename}) {
    // The failure is armed inside `before`, after the open and the edit, so it hits the replacing
    // of the file during the save. Each of the three steps must leave the original bytes in place.
    attempt([&] { setReplaceFailureForTesting(step); });
    // Set back so that the attempts further down fail for their own reasons and not for this one.
    setReplaceFailureForTesting(ReplaceStep::None);
    EXPECT_EQ(test::readFile(path), original);
  }
  // Office programs put a "~$" file beside a document they have open; while one is there, the save
  // is refused.
  test::writeFile(dir / "~$book.xlsx", "lock");
  EXPECT_EQ(attempt([] {}).code, ErrorCode::Refused);
  // Removed so that the next refusal comes from the permissions alone, and so that the count of
  // files at the end is 1.
  std::filesystem::remove(dir / "~$book.xlsx");
  EXPECT_EQ(test::readFile(path), original);

  // Renaming over a read-only file needs write permission on the directory, not on the file, so
  // the system would let the replacement through. The refusal has to come from the save itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(attempt([] {}).code, ErrorCode::Refused);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(test::readFile(path), original);

  // Another program saved the file after it was opened: its save is not overwritten.
  const std::string other = test::readFile(xlsxFixture("libreoffice_mixed.xlsx"));
  // The foreign content is written after the book was opened and edited but before its save, the
  // moment at which an overwrite would lose the other program's work.
  const Error changed = attempt([&] { test::writeFile(path, other); });
  EXPECT_EQ(changed.code, ErrorCode::Refused);
  EXPECT_NE(changed.reason.find("changed"), std::string::npos) << changed.reason;
  EXPECT_EQ(test::readFile(path), other);
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// An entry whose name is flagged as UTF-8 but is not: our reader takes the zip, libzip will not
// open it for the rewrite. The save fails and the file stays as it was, with nothing of libzip's
// left allocated (LeakSanitizer, in the ASan build, fails the test otherwise).
TEST(XlsxWrite, AZipLibzipWillNotOpenFailsTheSaveAndStaysAsItWas) {
  test::TempDir dir;
  const auto path = dir / "book.xlsx";
  // The script copies every entry and adds one named with "é", for which zipfile sets the UTF-8
  // flag. It then swaps the name's bytes C3 A9 for 81 A9 in both places it occurs, the local
  // header and the central directory. The length stays the same, so the offsets in the zip still
  // hold, but 81 cannot start a UTF-8 character.
  test::writeFile(dir / "bad_name.py",
                  "import sys, zipfile\n"
                  "source = zipfile.ZipFile(sys.argv[1])\n"
                  "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                  "    for info in source.infolist():\n"
                  "        out.writestr(info, source.read(info.filename))\n"
                  "    out.writestr('customXml/\\u00e9.xml', '<x/>')\n"
                  "data = open(sys.argv[2], 'rb').read()\n"
                  "name = 'customXml/\\u00e9.xml'.encode()\n"
                  "assert data.count(name) == 2\n"
                  "open(sys.argv[2], 'wb').write(data.replace(name, b'customXml/\\x81\\xa9.xml'))\n");
  ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + (dir / "bad_name.py").string() + "' '" +
                             xlsxFixture("openpyxl_write.xlsx").string() + "' '" + path.string() + "'"),
            0);
  const std::string original = test::readFile(path);
  Application app;
  auto book = app.open(path);
  ASSERT_TRUE(book) << book.error().reason;
  // Opening and editing succeed on this file; the failure belongs to the save, which opens the zip
  // again through libzip.
  ASSERT_TRUE((*book)->worksheet("Mixed")->setText("A1", "new"));
  const auto saved = (*book)->save();
  ASSERT_FALSE(saved);
  // The exact reason is compared, to show that the save stopped at that reopening and not at some
  // other step.
  EXPECT_EQ(saved.error().reason, "cannot read the workbook again");
  EXPECT_EQ(test::readFile(path), original);
}

TEST(XlsxWrite, TheWorkbookPartIsMarkedForRecalculationOnOpen) {
  const std::string ns = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  // The edit works on the part's text, so whatever it does not touch must come back byte for byte:
  // the odd spacing inside `calcPr`, the line breaks between elements and the x prefix, which the
  // added element takes over. A part already marked comes back unchanged.
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {ns + R"(<sheets/><calcPr calcId="191029"/></workbook>)",
       ns + R"(<sheets/><calcPr calcId="191029" fullCalcOnLoad="1"/></workbook>)"},
      {ns + R"(<sheets/><calcPr  fullCalcOnLoad="0" ></calcPr></workbook>)",
       ns + R"(<sheets/><calcPr  fullCalcOnLoad="1" ></calcPr></workbook>)"},
      {ns + R"(<sheets/><calcPr fullCalcOnLoad="1"/></workbook>)",
       ns + R"(<sheets/><calcPr fullCalcOnLoad="1"/></workbook>)"},
      // Missing: added in the schema's order, after definedNames and before oleSize or extLst.
      {ns + R"(<sheets/><definedNames/><oleSize ref="A1"/><extLst/></workbook>)",
       ns + R"(<sheets/><definedNames/><calcPr fullCalcOnLoad="1"/><oleSize ref="A1"/><extLst/></workbook>)"},
      {ns + "<sheets>\n</sheets>\n</workbook>", ns + "<sheets>\n</sheets>\n<calcPr fullCalcOnLoad=\"1\"/></workbook>"},
      {R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheets/></x:workbook>)",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheets/><x:calcPr fullCalcOnLoad="1"/></x:workbook>)"},
  };
  for (const auto& c : cases) {
    auto marked = spreadsheet::xlsx::withFullCalcOnLoad(c.before, "xl/workbook.xml");
    ASSERT_TRUE(marked) << c.before << ": " << marked.error().reason;
    EXPECT_EQ(*marked, c.after);
  }
  // XML that ends with elements still open gives an error, not a partly edited text.
  EXPECT_FALSE(spreadsheet::xlsx::withFullCalcOnLoad("<workbook><sheets>", "xl/workbook.xml"));
}
