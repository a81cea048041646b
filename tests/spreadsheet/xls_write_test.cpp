#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/atomic_file.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xls/biff_patch.h"
#include "spreadsheet/xls/cfb.h"
#include "spreadsheet/xls_test_support.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::fixture;
using tablinor::test::TempDir;

namespace {

std::string textAt(Workbook& book, const char* sheet, const char* address) {
  auto v = book.worksheet(sheet)->value(address);
  return v ? textOf(v.value()).value_or("<no text>") : "<" + v.error().reason + ">";
}

struct Edit {
  const char* sheet;
  const char* address;
  std::string text;
};

// Copies the fixture, writes the edits through the public API and saves.
std::filesystem::path saveEdited(const TempDir& dir, const std::string& name, const std::vector<Edit>& edits,
                                 const std::string& copyName = {}) {
  const auto target = dir / (copyName.empty() ? name : copyName);
  std::filesystem::copy_file(fixture("xls/" + name), target, std::filesystem::copy_options::overwrite_existing);
  Application app;
  auto book = app.open(target);
  EXPECT_TRUE(book) << book.error().reason;
  if (!book) return target;
  for (const auto& e : edits) {
    auto sheet = (*book)->worksheet(e.sheet);
    EXPECT_TRUE(sheet) << e.sheet;
    auto ok = sheet->setText(e.address, e.text);
    EXPECT_TRUE(ok) << e.address << ": " << ok.error().reason;
  }
  auto saved = (*book)->save();
  EXPECT_TRUE(saved) << saved.error().reason;
  return target;
}

// xlrd's view of the original with the edits applied: the target holds the text (an empty
// text leaves a blank cell, which xlrd does not list), every other cell as it was.
std::set<std::string> expectedCells(const std::filesystem::path& original, const std::vector<Edit>& edits) {
  auto lines = test::xls::xlrdCells(original);
  for (const auto& e : edits) {
    const std::string prefix = std::string(e.sheet) + "\t" + e.address + "\t";
    std::erase_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
    if (!e.text.empty()) lines.insert(prefix + "text\t" + e.text);
  }
  return lines;
}

std::vector<std::vector<std::string>> readCsv(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) fields.push_back(std::exchange(field, {}));
      else field += c;
    }
    fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

std::string csvCell(const std::vector<std::vector<std::string>>& rows, const std::string& address) {
  const auto range = parseAddress(address);
  const auto cell = range->first;
  if (cell.row >= rows.size() || cell.column >= rows[cell.row].size()) return {};
  return rows[cell.row][cell.column];
}

}  // namespace

// One kind of target cell per case, on files written by xlwt, LibreOffice and Gnumeric (BIFF8):
// xlrd reads the text in the target and every other cell unchanged, olefile sees only the
// Workbook stream changed, and our reader reads the text back.
TEST(XlsWrite, EveryKindOfTargetCellOnEveryBiff8Writer) {
  const struct {
    const char* file;
    std::vector<Edit> edits;
    const char* what;
  } cases[] = {
      {"xlwt_basic.xls", {{"Data", "A1", "replaced text"}}, "text"},
      {"xlwt_basic.xls", {{"Data", "B1", "was RK"}}, "RK number"},
      {"xlwt_basic.xls", {{"Data", "C1", "was NUMBER"}}, "NUMBER"},
      {"xlwt_basic.xls", {{"Data", "A5", "was a date"}}, "date"},
      {"xlwt_basic.xls", {{"Data", "A4", "was TRUE"}}, "boolean"},
      {"xlwt_basic.xls", {{"Data", "C4", "was #DIV/0!"}}, "error"},
      {"xlwt_basic.xls", {{"Data", "E4", "was a formula"}}, "formula"},
      {"xlwt_basic.xls", {{"Data", "A2", "first"}, {"Data", "C2", "middle"}, {"Data", "E2", "last"}}, "inside MULRK"},
      {"xlwt_basic.xls", {{"Data", "C3", "blank"}}, "inside MULBLANK"},
      {"xlwt_basic.xls", {{"Data", "A3", "first blank"}, {"Data", "D3", "last blank"}}, "MULBLANK ends"},
      {"xlwt_basic.xls", {{"Data", "J1", "missing cell"}}, "missing cell in a row"},
      {"xlwt_basic.xls", {{"Data", "A7", "missing row"}}, "missing row in a block"},
      {"xlwt_basic.xls", {{"Data", "B100", "far row"}, {"Data", "IV65536", "last cell"}}, "new row blocks"},
      {"xlwt_basic.xls", {{"Data", "A1", ""}, {"Data", "B1", ""}}, "empty text: blank"},
      {"xlwt_basic.xls",
       {{"Data", "A1", "数式"}, {"第二", "B3", "二枚目の"}, {"Third", "C5", "third"}},
       "several sheets"},
      {"xlwt_basic.xls", {{"Data", "A1", "after a gap"}}, "an existing shared string"},
      {"lo_basic.xls", {{"First", "A1", "テキスト"}, {"First", "B1", "number"}}, "text and number"},
      {"lo_basic.xls",
       {{"First", "C1", "formula"}, {"First", "D1", "bool"}, {"First", "E1", "date"}},
       "formula, bool, date"},
      {"lo_basic.xls", {{"First", "C3", "in a row"}, {"First", "G1", "missing cell"}}, "row cells"},
      {"lo_basic.xls", {{"First", "A2", "missing row"}, {"First", "A300", "new block"}}, "missing rows"},
      {"lo_basic.xls", {{"Second sheet", "B3", "target"}, {"Third", "A1", ""}}, "other sheets"},
      {"gnumeric_biff8.xls", {{"Formulas", "C1", "string result gone"}}, "formula with a string result"},
      {"gnumeric_biff8.xls", {{"Formulas", "D1", "number result"}, {"Formulas", "B2", "日本語"}}, "formulas"},
      {"gnumeric_biff8.xls", {{"Formulas", "A4", "missing row"}, {"Formulas", "E5", "missing cell"}}, "missing"},
      {"gnumeric_biff8.xls", {{"Front", "A1", "front"}, {"Front", "B2", "new"}}, "active and other sheet"},
  };
  TempDir dir;
  std::vector<std::filesystem::path> saved, originals;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    saved.push_back(saveEdited(dir, c.file, c.edits, std::to_string(saved.size()) + "-" + c.file));
    originals.push_back(fixture(std::string("xls/") + c.file));
    pairs.push_back({originals.back(), saved.back()});
  }
  // The independent readers run once over every file.
  std::vector<std::filesystem::path> all = saved;
  all.insert(all.end(), originals.begin(), originals.end());
  const auto cells = test::xls::xlrdCells(all);
  const auto streams = test::xls::differingStreams(pairs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    auto expected = cells.at(originals[i].string());
    for (const auto& e : c.edits) {
      const std::string prefix = std::string(e.sheet) + "\t" + e.address + "\t";
      std::erase_if(expected, [&](const std::string& l) { return l.starts_with(prefix); });
      if (!e.text.empty()) expected.insert(prefix + "text\t" + e.text);
    }
    EXPECT_EQ(cells.at(saved[i].string()), expected);
    EXPECT_EQ(streams.at(saved[i].string()), "Workbook\n");
    Application app;
    auto book = app.open(saved[i]);
    ASSERT_TRUE(book) << book.error().reason;
    for (const auto& e : c.edits) {
      auto v = (*book)->worksheet(e.sheet)->value(e.address);
      ASSERT_TRUE(v) << v.error().reason;
      EXPECT_EQ(textOf(*v), e.text) << e.address;
    }
  }
}

// BIFF5 (Gnumeric's BIFF7 in CP932): LABEL records in the file's code page. xlrd misreads these
// files, so LibreOffice (which honours CODEPAGE) and our own reader check them.
TEST(XlsWrite, Biff5TextInTheFilesCodePage) {
  const std::vector<Edit> edits = {
      {"Formulas", "C1", "文字列の結果"},  // formula with a STRING result
      {"Formulas", "B3", "テキスト"},      // text (one no formula reads: LibreOffice recalculates)
      {"Formulas", "A3", "was 2.5"},       // number
      {"Formulas", "E1", "was TRUE"},      // boolean formula
      {"Formulas", "A4", "新しい行"},      // missing row
      {"Formulas", "F5", "missing cell"},  // missing cell
      {"Front", "A1", ""},                 // empty: blank
  };
  TempDir dir;
  const auto saved = saveEdited(dir, "gnumeric_biff7.xls", edits);
  const auto original = dir / "original.xls";
  std::filesystem::copy_file(fixture("xls/gnumeric_biff7.xls"), original);
  EXPECT_EQ(test::xls::differingStreams(original, saved), "Book\n");

  const auto csvDir = dir / "csv";
  std::filesystem::create_directories(csvDir);
  ASSERT_EQ(test::runCommand("/usr/bin/python3 " + test::xls::shellQuote(test::xls::checkScript()) + " csv " +
                             test::xls::shellQuote(csvDir) + " " + test::xls::shellQuote(original) + " " +
                             test::xls::shellQuote(saved)),
            0);
  for (const char* sheet : {"Formulas", "Front"}) {
    SCOPED_TRACE(sheet);
    const auto before = readCsv(csvDir / ("original-" + std::string(sheet) + ".csv"));
    auto after = readCsv(csvDir / ("gnumeric_biff7-" + std::string(sheet) + ".csv"));
    ASSERT_FALSE(after.empty());
    for (const auto& e : edits) {
      if (std::string(e.sheet) != sheet) continue;
      EXPECT_EQ(csvCell(after, e.address), e.text) << e.address;
      // Blank out the target so that the rest compares with the original.
      const auto cell = parseAddress(e.address)->first;
      if (cell.row < after.size() && cell.column < after[cell.row].size())
        after[cell.row][cell.column] = csvCell(before, e.address);
    }
    // LibreOffice pads rows to the used width: compare the non-empty fields.
    auto fields = [](const std::vector<std::vector<std::string>>& rows) {
      std::map<std::pair<std::size_t, std::size_t>, std::string> m;
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
          if (!rows[r][c].empty()) m[{r, c}] = rows[r][c];
      return m;
    };
    EXPECT_EQ(fields(after), fields(before));
  }
  Application app;
  auto book = app.open(saved);
  ASSERT_TRUE(book);
  for (const auto& e : edits) {
    auto v = (*book)->worksheet(e.sheet)->value(e.address);
    ASSERT_TRUE(v);
    EXPECT_EQ(textOf(*v), e.text) << e.address;
  }
  (*book)->close();

  // A LABEL whose length counts characters keeps its text when a neighbour is written.
  const auto small = saveEdited(dir, "biff5_cp932.xls", {{"表", "C1", "テスト"}, {"表", "A1", "文字"}});
  auto other = app.open(small);
  ASSERT_TRUE(other);
  EXPECT_EQ(textAt(**other, "表", "A1"), "文字");
  EXPECT_EQ(textAt(**other, "表", "B1"), "日本");
  EXPECT_EQ(textAt(**other, "表", "C1"), "テスト");
}

// Many new shared strings: CONTINUE records, strings split across them (a new flags byte),
// the longest text a cell holds, and EXTSST buckets; xlrd and our reader read every one.
TEST(XlsWrite, SharedStringsGrowAcrossContinueRecords) {
  std::vector<Edit> edits;
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("新しい文字列 " + std::to_string(i) + std::string(40, 'x'));
  texts.push_back(std::string(32767, 'a'));
  std::string kanji;
  for (int i = 0; i < 20000; ++i) kanji += "漢";
  texts.push_back(kanji);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < texts.size(); ++i) addresses.push_back("C" + std::to_string(10 + i));
  for (std::size_t i = 0; i < texts.size(); ++i) edits.push_back({"First", addresses[i].c_str(), texts[i]});
  TempDir dir;
  const auto saved = saveEdited(dir, "lo_basic.xls", edits);
  EXPECT_EQ(test::xls::xlrdCells(saved), expectedCells(fixture("xls/lo_basic.xls"), edits));
  Application app;
  auto book = app.open(saved);
  ASSERT_TRUE(book);
  auto values = (*book)->worksheet("First")->values(addresses);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(values[i]);
    EXPECT_EQ(values[i]->str(), texts[i]) << addresses[i];
  }
}

// What the write would break or the format cannot hold is refused when the text is set, and a
// save that fails leaves the file byte for byte as it was.
TEST(XlsWrite, RefusalsLeaveTheFileUntouched) {
  const struct {
    const char* file;
    const char* sheet;
    const char* address;
    std::string text;
    const char* reason;  // a part of the reason
  } cases[] = {
      {"locked_formulas.xls", "S", "A1", "x", "shared formula"},
      {"locked_formulas.xls", "S", "C1", "x", "array formula or data table"},
      {"locked_formulas.xls", "S", "C2", "x", "array formula or data table"},
      {"locked_formulas.xls", "S", "F2", "x", "array formula or data table"},
      {"xlwt_basic.xls", "Data", "A1", std::string(32768, 'a'), "32,767"},
      {"xlwt_basic.xls", "Data", "A1", "bad \xFF utf-8", "UTF-8"},
      {"gnumeric_biff7.xls", "Formulas", "A1", "emoji 😀", "code page"},
      {"gnumeric_biff7.xls", "Formulas", "A1", std::string(128, '\xE3'), "UTF-8"},
      {"gnumeric_biff7.xls", "Formulas", "A1", std::string(256, 'b'), "255 bytes"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.address);
    const auto target = dir / c.file;
    std::filesystem::copy_file(fixture(std::string("xls/") + c.file), target,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string before = test::readFile(target);
    Application app;
    auto book = app.open(target);
    ASSERT_TRUE(book);
    auto ok = (*book)->worksheet(c.sheet)->setText(c.address, c.text);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().code, ErrorCode::Refused);
    EXPECT_NE(ok.error().reason.find(c.reason), std::string::npos) << ok.error().reason;
    EXPECT_TRUE((*book)->save());  // nothing was noted
    EXPECT_EQ(test::readFile(target), before);
  }

  // A dependent of a shared formula and a cell beside the locked ranges may be written.
  const auto saved =
      saveEdited(dir, "locked_formulas.xls", {{"S", "A2", "dependent"}, {"S", "B1", "beside"}}, "allowed.xls");
  Application app;
  auto book = app.open(saved);
  ASSERT_TRUE(book);
  EXPECT_EQ(textAt(**book, "S", "A2"), "dependent");
  EXPECT_EQ(textAt(**book, "S", "A3"), "7");
  EXPECT_EQ(textAt(**book, "S", "C2"), "8");
}

TEST(XlsWrite, AFailedReplacementLeavesTheOriginal) {
  TempDir dir;
  const auto target = dir / "book.xls";
  std::filesystem::copy_file(fixture("xls/xlwt_basic.xls"), target);
  const std::string before = test::readFile(target);
  Application app;
  auto book = app.open(target);
  ASSERT_TRUE(book);
  ASSERT_TRUE((*book)->worksheet("Data")->setText("A1", "changed"));
  setReplaceFailureForTesting(ReplaceStep::Rename);
  auto saved = (*book)->save();
  setReplaceFailureForTesting(ReplaceStep::None);
  EXPECT_FALSE(saved);
  EXPECT_EQ(test::readFile(target), before);
  // The edit is still pending and a later save writes it.
  ASSERT_TRUE((*book)->save());
  (*book)->close();
  auto reopened = app.open(target);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(textAt(**reopened, "Data", "A1"), "changed");
}

// Saving twice in one session: the second save works on what the first wrote.
TEST(XlsWrite, SavesAgainOnWhatItWrote) {
  TempDir dir;
  const auto target = dir / "book.xls";
  std::filesystem::copy_file(fixture("xls/gnumeric_biff8.xls"), target);
  Application app;
  auto book = app.open(target);
  ASSERT_TRUE(book);
  auto sheet = (*book)->worksheet("Formulas");
  ASSERT_TRUE(sheet->setText("A20", "first"));
  ASSERT_TRUE((*book)->save());
  ASSERT_TRUE(sheet->setText("A21", "second"));
  ASSERT_TRUE(sheet->setText("A20", "first again"));
  ASSERT_TRUE((*book)->save());
  (*book)->close();
  const auto cells = test::xls::xlrdCells(target);
  EXPECT_TRUE(cells.count("Formulas\tA20\ttext\tfirst again"));
  EXPECT_TRUE(cells.count("Formulas\tA21\ttext\tsecond"));
  EXPECT_TRUE(cells.count("Formulas\tC1\ttext\tabc-5"));
}

// The rebuilt compound file keeps its version and every other stream: 4096-byte sectors stay,
// and a Workbook stream that grows past the mini-stream cutoff moves out of the mini stream.
TEST(XlsWrite, CompoundFileLayoutsSurviveASave) {
  const struct {
    const char* file;
    std::string text;
    char version;
  } cases[] = {
      {"v4_sectors.xls", "four kilobyte sectors", 4},
      {"mini_stream.xls", std::string(5000, 'm'), 3},
      {"mini_stream.xls", "still small", 3},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto saved = saveEdited(dir, c.file, {{"S", "C1", c.text}});
    const std::string bytes = test::readFile(saved);
    ASSERT_GT(bytes.size(), 512u);
    EXPECT_EQ(bytes[26], c.version);
    if (c.version == 4) {
      EXPECT_EQ(bytes.size() % 4096, 0u);
    }
    EXPECT_EQ(test::xls::differingStreams(fixture(std::string("xls/") + c.file), saved), "Workbook\n");
    // xlrd reads no 4096-byte sectors: our reader checks the cells, olefile the container.
    auto expected = test::xls::ourCells(fixture(std::string("xls/") + c.file));
    expected.insert("S\tC1\ttext\t" + c.text);
    EXPECT_EQ(test::xls::ourCells(saved), expected);
  }
}

// A Workbook stream read in place in the file's bytes and the same stream gathered from
// scattered sectors save to the same bytes for the same edits, and to the bytes of a patch over
// a copy of the stream (how every file was read before streams were read in place).
TEST(XlsWrite, StreamReadInPlaceOrGatheredSavesTheSameBytes) {
  const std::vector<Edit> edits = {{"S", "A1", "in place"}, {"S", "C40", "\u65B0\u3057\u3044"}};
  TempDir dir;
  const std::string consecutive = test::readFile(saveEdited(dir, "consecutive_sectors.xls", edits));
  const std::string scattered = test::readFile(saveEdited(dir, "scattered_sectors.xls", edits));
  EXPECT_EQ(consecutive, scattered);

  auto file = xls::CompoundFile::parse(test::readFile(fixture("xls/consecutive_sectors.xls")));
  ASSERT_TRUE(file);
  const auto entry = file->findRootStream({"Workbook"});
  ASSERT_TRUE(entry);
  auto stream = file->readStream(*entry);
  ASSERT_TRUE(stream);
  auto copy = xls::BiffWorkbook::parse(std::move(stream).value());
  ASSERT_TRUE(copy);
  ASSERT_FALSE(copy->readsInPlace());
  const std::vector<CellEdit> cellEdits = {{0, CellRef{0, 0}, "in place"}, {0, CellRef{39, 2}, "\u65B0\u3057\u3044"}};
  auto patched = xls::patchWorkbook(*copy, cellEdits);
  ASSERT_TRUE(patched) << patched.error().reason;
  auto bytes = file->withStreamReplaced(*entry, *patched);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, consecutive);
}
