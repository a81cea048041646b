// Workbooks as other programs write them (tests/fixtures/writers.py writes each and checks it
// against LibreOffice, SheetJS, openpyxl or Python's zipfile): every case reads as those show it,
// or is refused with its reason where reading it would mean guessing.
#include <gtest/gtest.h>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xls_test_support.h"
#include "support/cell_alone.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::aloneAt;
using tablinor::test::fixture;

namespace {

std::filesystem::path written(const std::string& name) { return fixture("writers/" + name); }

// SheetJS comes from the npm registry; a machine that could not install it has none of its files.
bool sheetJSWritten() { return std::filesystem::is_directory(written("sheetjs")); }
constexpr const char* kNoSheetJS =
    "the SheetJS-written workbooks are missing (scripts/setup could not install SheetJS)";

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string latinRun() {
  std::string out;
  for (int i = 0; i < 5100; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

}  // namespace

TEST(OtherWriters, EachCaseReadsAsTheIndependentReaderShowsIt) {
  const struct {
    const char* file;
    const char* address;
    const char* expected;
  } cases[] = {
      // SheetJS puts the ods mimetype entry third.
      {"sheetjs/sheetjs.ods", "A2", "text:alpha"},
      {"sheetjs/sheetjs.ods", "B2", "number:1.5"},
      {"sheetjs/sheetjs.ods", "C2", "bool:True"},
      {"sheetjs/sheetjs.xlsx", "A4", "text:日本語"},
      {"sheetjs/sheetjs.xls", "D4", "text:line\nbreak"},
      {"sheetjs/sheetjs_biff5.xls", "A2", "text:alpha"},
      // BIFF5 obfuscated with XOR under the default key (LibreOffice shows the title in C3).
      {"xor_default.xls", "C3", "text:Quarterly report"},
      {"xor_default.xls", "A1", "number:12.5"},
      {"xor_default.xls", "B2", "text:second line"},
      {"xor_default.xls", "B59", "number:177"},
      // The only BOUNDSHEET says "chart", unnamed; its substream is a worksheet.
      {"chart_named.xls", "B1", "text:Dawn"},
      {"chart_named.xls", "B2", "number:0.5"},
      // Covered cells of a merged area hold what the file stores there.
      {"covered.ods", "A1", "text:a1"},
      {"covered.ods", "B1", "text:b1 hidden"},
      {"covered.ods", "A2", "text:a3"},
      {"covered.ods", "B2", "empty:"},
      {"covered.ods", "C1", "number:3"},
      // Floats under a boolean data style (the cell's, a parent's in styles.xml, the column's),
      // and a formula's boolean result stored as a float shown FALSE; numbers otherwise.
      {"bool_style.ods", "A1", "bool:True"},
      {"bool_style.ods", "B1", "bool:False"},
      {"bool_style.ods", "C1", "bool:True"},
      {"bool_style.ods", "D1", "number:1"},
      {"bool_style.ods", "A2", "bool:False"},
      {"bool_style.ods", "B2", "number:1"},
      {"bool_style.ods", "C2", "number:1"},
      // _x000D_ before a line feed is the CR of a CR LF: one line break, as LibreOffice shows it.
      {"crlf.xlsx", "A1", "text:first\nsecond"},
      {"crlf.xlsx", "B1", "text:lone\rcr"},
      {"crlf.xlsx", "C1", "text:both\nescaped"},
      // Two entries of the sheet's part: the last, as LibreOffice and openpyxl read it.
      {"duplicate.xlsx", "A1", "text:second"},
      // Gnumeric's long formatted texts around them.
      {"long_rich.xls", "B1", "number:7"},
      {"long_rich.xls", "A2", "text:after"},
      {"long_rich7.xls", "A2", "text:after"},
  };
  const bool sheetJS = sheetJSWritten();
  for (const auto& c : cases) {
    if (!sheetJS && std::string_view(c.file).starts_with("sheetjs/")) continue;
    EXPECT_EQ(aloneAt(written(c.file), c.address), c.expected) << c.file << " " << c.address;
  }
  if (!sheetJS) GTEST_SKIP() << kNoSheetJS << "; the other cases ran";
}

TEST(OtherWriters, GnumericLongTextsInContinueRecordsReadWhole) {
  // RSTRING and STRING go on in CONTINUE records, the bytes simply going on (a UTF-16 character
  // split between two records), as SheetJS reads them; BIFF7 code-page bytes the same way.
  const std::string latin = "text:Bold start " + latinRun();
  const std::string kanji = repeated("漢字", 3000);
  EXPECT_EQ(aloneAt(written("long_rich.xls"), "A1"), latin);
  EXPECT_EQ(aloneAt(written("long_rich.xls"), "A3"), "text:日本語 " + kanji);
  EXPECT_EQ(aloneAt(written("long_rich.xls"), "C1"), "text:" + kanji);
  EXPECT_EQ(aloneAt(written("long_rich7.xls"), "A1"), latin);
}

TEST(OtherWriters, AWriteReplacesALongTextWithItsContinueRecords) {
  test::TempDir dir;
  const auto path = dir / "long_rich.xls";
  std::filesystem::copy_file(written("long_rich.xls"), path);
  const auto continues = [](const std::filesystem::path& file) {
    std::string out;
    test::runCommand(
        "/usr/bin/python3 -c \"import olefile,struct,sys\n"
        "s=olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read();a=n=0\n"
        "while a+4<=len(s):\n t,l=struct.unpack_from('<HH',s,a);n+=t==0x3C;a+=4+l\n"
        "print(n)\" " +
            test::xls::shellQuote(file.string()),
        &out);
    return std::stoi(out);
  };
  const int before = continues(path);
  {
    Application app;
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    ASSERT_TRUE((*book)->activeSheet()->setText("A3", "short now"));
    ASSERT_TRUE((*book)->save());
  }
  EXPECT_EQ(continues(path), before - 1) << "the replaced text's CONTINUE record goes with it";
  EXPECT_EQ(aloneAt(path, "A3"), "text:short now");
  EXPECT_EQ(aloneAt(path, "A2"), "text:after");
  EXPECT_EQ(aloneAt(path, "C1"), "text:" + repeated("漢字", 3000));
}

TEST(OtherWriters, AnUnnamedSheetIsListedWithAnEmptyName) {
  Application app;
  auto book = app.open(written("chart_named.xls"));
  ASSERT_TRUE(book) << book.error().reason;
  EXPECT_EQ((*book)->worksheets(), std::vector<std::string>{""});
  EXPECT_EQ((*book)->activeSheet()->name(), "");
}

TEST(OtherWriters, WhatCannotBeReadOrWrittenSoundlyIsRefusedWithItsReason) {
  Application app;
  // Obfuscated otherwise than its FILEPASS says: the default key is proved, yet the records do
  // not decode; never a workbook of empty cells.
  {
    auto book = app.open(written("xor_noise.xls"));
    std::string reason = book ? "" : book.error().reason;
    if (book) {
      auto value = (*book)->activeSheet()->value("C3");
      ASSERT_FALSE(value) << "noise read as a workbook";
      reason = value.error().reason;
    }
    EXPECT_NE(reason.find("encryption cannot be undone"), std::string::npos) << reason;
  }
  // A zip with two entries of one name: programs differ in which they read.
  {
    test::TempDir dir;
    const auto path = dir / "duplicate.xlsx";
    std::filesystem::copy_file(written("duplicate.xlsx"), path);
    const std::string original = test::readFile(path);
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    auto set = (*book)->activeSheet()->setText("B5", "x");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, ErrorCode::Refused);
    EXPECT_EQ(set.error().reason,
              "the zip holds two entries named \"xl/worksheets/sheet1.xml\": programs differ in which one they read, "
              "so nothing is written into it");
    book->reset();
    EXPECT_EQ(test::readFile(path), original);
  }
  // A covered cell reads what it stores but takes no text.
  {
    auto book = app.open(written("covered.ods"));
    ASSERT_TRUE(book) << book.error().reason;
    auto set = (*book)->activeSheet()->setText("B1", "x");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, ErrorCode::Refused);
  }
}

TEST(OtherWriters, AWriteIntoSheetJSsOdsKeepsItsEntriesWhereTheyStand) {
  if (!sheetJSWritten()) GTEST_SKIP() << kNoSheetJS;
  // The mimetype entry stays third and stored, as SheetJS wrote it (every entry but content.xml
  // is copied as it was); LibreOffice reads the written file.
  test::TempDir dir;
  const auto path = dir / "sheetjs.ods";
  std::filesystem::copy_file(written("sheetjs/sheetjs.ods"), path);
  {
    Application app;
    auto book = app.open(path);
    ASSERT_TRUE(book) << book.error().reason;
    ASSERT_TRUE((*book)->activeSheet()->setText("A3", "written"));
    ASSERT_TRUE((*book)->save());
  }
  EXPECT_EQ(aloneAt(path, "A3"), "text:written");
  EXPECT_EQ(aloneAt(path, "A2"), "text:alpha");
  std::string out;
  ASSERT_EQ(test::runCommand("cd " + test::xls::shellQuote(dir.path().string()) +
                                 " && /usr/bin/python3 -c \"import zipfile;z=zipfile.ZipFile('sheetjs.ods');"
                                 "i=[x.filename for x in z.infolist()].index('mimetype');"
                                 "print(i, z.infolist()[i].compress_type)\" && soffice -env:UserInstallation=file://" +
                                 dir.path().string() +
                                 "/profile --headless --convert-to csv sheetjs.ods >/dev/null 2>&1 && cat sheetjs.csv",
                             &out),
            0)
      << out;
  EXPECT_EQ(out.substr(0, 4), "2 0\n") << out;
  EXPECT_NE(out.find("written,"), std::string::npos) << out;
}
