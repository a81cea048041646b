// Reading xlsx/xlsm files written by openpyxl, LibreOffice and Gnumeric, and small hand-made
// packages that each show one way real files differ (see tests/fixtures/xlsx.py).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <zip.h>

#include "common/cancellation.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

std::filesystem::path xlsxFixture(const std::string& name) { return test::fixture("xlsx/" + name); }

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Empty: return "empty";
    case Value::Kind::Text: return "text";
    case Value::Kind::Number: return "number";
    case Value::Kind::Date: return "date";
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Error: return "error";
    case Value::Kind::Block: return "block";
  }
  return "?";
}

std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

struct ExpectedCell {
  std::string sheet, address, kind, text;
};

// cells.tsv of the fixture generator, by file.
std::map<std::string, std::vector<ExpectedCell>> expectedCells() {
  std::map<std::string, std::vector<ExpectedCell>> byFile;
  std::ifstream in(xlsxFixture("cells.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() == 4) fields.emplace_back();
    if (fields.size() != 5) continue;
    byFile[fields[0]].push_back({fields[1], fields[2], fields[3], unescapeField(fields[4])});
  }
  return byFile;
}

// The text of the value at `address`, or the failure's reason in angle brackets.
std::string textAt(Worksheet sheet, const char* address) {
  auto value = sheet.value(address);
  if (!value) return "<" + value.error().reason + ">";
  return textOf(value.value()).value_or("<no text>");
}

}  // namespace

TEST(XlsxRead, CellsHoldWhatTheWritingToolWasTold) {
  const auto byFile = expectedCells();
  ASSERT_GE(byFile.size(), 12u) << "cells.tsv is missing or short";
  Application app;
  for (const auto& [file, cells] : byFile) {
    auto book = app.open(xlsxFixture(file));
    ASSERT_TRUE(book) << file << ": " << book.error().reason;
    for (const auto& cell : cells) {
      auto sheet = (*book)->worksheet(cell.sheet);
      ASSERT_TRUE(sheet) << file << ": " << cell.sheet;
      auto value = sheet->value(cell.address);
      ASSERT_TRUE(value) << file << " " << cell.address << ": " << value.error().reason;
      EXPECT_EQ(kindName(value->kind()), cell.kind) << file << " " << cell.sheet << "!" << cell.address;
      EXPECT_EQ(textOf(*value).value_or(""), cell.text) << file << " " << cell.sheet << "!" << cell.address;
    }
  }
}

TEST(XlsxRead, ManyCellsInOnePassMatchSingleReads) {
  // One pass over the sheet for all cells, asked out of order and with repeats, must give what
  // one read per cell gives (shared strings loaded further on each later read).
  Application app;
  auto book = app.open(xlsxFixture("libreoffice_mixed.xlsx"));
  ASSERT_TRUE(book);
  auto sheet = (*book)->worksheet("Mixed");
  ASSERT_TRUE(sheet);
  const std::vector<std::string> addresses = {"D10", "A1", "B5", "A1", "A8", "B1", "Z9", "A2"};
  auto together = sheet->values(addresses);
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto alone = sheet->value(addresses[i]);
    ASSERT_TRUE(alone && together[i]) << addresses[i];
    EXPECT_EQ(*alone, *together[i]) << addresses[i];
  }
}

TEST(XlsxRead, SheetsInWorkbookOrderWithKindsActiveTabAndNames) {
  const auto path = xlsxFixture("openpyxl_sheets.xlsx");
  auto zip = package::ZipArchive::open(path);
  ASSERT_TRUE(zip) << zip.error().reason;
  auto backend = openXlsx(path, std::move(*zip), std::nullopt);
  ASSERT_TRUE(backend) << backend.error().reason;
  const auto& sheets = (*backend)->sheets();
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_EQ(sheets[0].name, "Chart");
  EXPECT_EQ(sheets[0].kind, SheetKind::Chart);
  EXPECT_EQ(sheets[1].kind, SheetKind::Worksheet);
  EXPECT_EQ(sheets[3].name, "三枚目");
  EXPECT_EQ((*backend)->activeSheet(), 3u);  // the chart sheet counts
  const auto& names = (*backend)->definedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "Total");
  EXPECT_EQ(names[0].localSheet, -1);
  EXPECT_EQ(names[0].formula, "Data!$B$5");
  EXPECT_EQ(names[1].name, "Local");
  EXPECT_EQ(names[1].localSheet, 2);

  Application app;
  auto book = app.open(xlsxFixture("openpyxl_sheets.xlsx"));
  ASSERT_TRUE(book);
  EXPECT_EQ((*book)->worksheets(), (std::vector<std::string>{"Data", "Second", "三枚目"}));
  EXPECT_EQ((*book)->activeSheet()->name(), "三枚目");
  EXPECT_EQ(textAt((*book)->worksheet("Data").value(), "Total"), "25");
  EXPECT_EQ(textAt((*book)->worksheet("Second").value(), "Local"), "on the second sheet");
  book->reset();

  // Relationships, not part names: the first sheet lives in sheet2.xml, targets are absolute.
  const struct {
    const char* file;
    std::vector<std::string> worksheets;
    std::string active;
  } cases[] = {
      {"reversed.xlsx", {"First", "Second"}, "Second"},
      {"libreoffice_mixed.xlsx", {"Mixed", "Other"}, "Other"},
      {"gnumeric_mixed.xlsx", {"Mixed", "Other"}, "Mixed"},  // Gnumeric writes activeTab="0"
      {"strict.xlsx", {"Strict"}, "Strict"},
      {"openpyxl_macro.xlsm", {"Sheet"}, "Sheet"},
  };
  for (const auto& c : cases) {
    auto opened = app.open(xlsxFixture(c.file));
    ASSERT_TRUE(opened) << c.file << ": " << opened.error().reason;
    EXPECT_EQ((*opened)->worksheets(), c.worksheets) << c.file;
    EXPECT_EQ((*opened)->activeSheet()->name(), c.active) << c.file;
  }
}

TEST(XlsxRead, ReadsOnlyAsFarAsTheWantedCells) {
  // The sheet part (large, rows in order) and the shared strings are damaged after the first
  // rows and strings: reads of the early cells never get there; later ones fail with the reason.
  Application app;
  auto book = app.open(xlsxFixture("damaged_tail.xlsx"));
  ASSERT_TRUE(book) << book.error().reason;
  auto sheet = (*book)->activeSheet();
  EXPECT_EQ(textAt(*sheet, "A1"), "first");
  EXPECT_EQ(textAt(*sheet, "B1"), "second");
  EXPECT_EQ(textAt(*sheet, "A2"), "2");
  auto third = sheet->value("A3");  // its row is fine, its shared string is not
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, ErrorCode::Damaged);
  EXPECT_NE(third.error().reason.find("sharedStrings.xml"), std::string::npos) << third.error().reason;
  auto fourth = sheet->value("A4");
  ASSERT_FALSE(fourth);
  EXPECT_NE(fourth.error().reason.find("sheet1.xml"), std::string::npos) << fourth.error().reason;
  EXPECT_EQ(textAt(*sheet, "A1"), "first");  // a failed read spoils nothing
}

TEST(XlsxRead, RowsOutOfOrderAreReadToTheEnd) {
  // Rows 3, 1, 2: a read that wants row 3 meets row 1 after it and so reads on; from then on
  // every read of the sheet scans it whole, and row 1 is found although row 3 comes first.
  Application app;
  auto book = app.open(xlsxFixture("unordered.xlsx"));
  ASSERT_TRUE(book);
  auto sheet = (*book)->activeSheet();
  const std::vector<std::string> all = {"A3", "A2", "A1"};
  auto values = sheet->values(all);
  EXPECT_EQ(textOf(values[0].value()), "3");
  EXPECT_EQ(textOf(values[1].value()), "2");
  EXPECT_EQ(textOf(values[2].value()), "1");
  EXPECT_EQ(textAt(*sheet, "A1"), "1");
}

TEST(XlsxRead, BrokenOrHostileFilesFailWithAReason) {
  test::TempDir dir;
  const std::string good = test::readFile(xlsxFixture("openpyxl_values.xlsx"));
  ASSERT_GT(good.size(), 2000u);
  test::writeFile(dir / "truncated.xlsx", good.substr(0, good.size() / 2));
  test::writeFile(dir / "no_directory.xlsx", good.substr(0, good.size() - 200));
  std::string flipped = good;
  for (size_t i = 200; i < flipped.size() / 2; i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  test::writeFile(dir / "flipped.xlsx", flipped);
  test::writeFile(dir / "pk_only.xlsx", "PK\x03\x04 not really a zip");

  const struct {
    std::filesystem::path path;
    bool opens;  // the failure shows only when the sheet is read
    ErrorCode code;
    const char* reasonPart;
  } cases[] = {
      {xlsxFixture("doctype_workbook.xlsx"), false, ErrorCode::Damaged, "DOCTYPE"},
      {xlsxFixture("doctype_sheet.xlsx"), true, ErrorCode::Damaged, "DOCTYPE"},
      {xlsxFixture("size_lie.xlsx"), true, ErrorCode::Damaged, "declared 1000 bytes"},
      {xlsxFixture("no_workbook.xlsx"), false, ErrorCode::Unsupported, "not a spreadsheet"},
      {xlsxFixture("document.xlsx"), false, ErrorCode::Unsupported, "not a spreadsheet"},
      {dir / "truncated.xlsx", false, ErrorCode::Damaged, "zip"},
      {dir / "no_directory.xlsx", false, ErrorCode::Damaged, "zip"},
      {dir / "pk_only.xlsx", false, ErrorCode::Damaged, "zip"},
  };
  Application app;
  for (const auto& c : cases) {
    auto book = app.open(c.path);
    Error error{ErrorCode::Io, {}};
    if (c.opens) {
      ASSERT_TRUE(book) << c.path << ": " << book.error().reason;
      auto value = (*book)->activeSheet()->value("A1");
      ASSERT_FALSE(value) << c.path;
      error = value.error();
    } else {
      ASSERT_FALSE(book) << c.path;
      error = book.error();
    }
    EXPECT_EQ(error.code, c.code) << c.path << ": " << error.reason;
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << c.path << ": " << error.reason;
  }
  // Damage anywhere: either a clear failure or values, never a crash.
  auto book = app.open(dir / "flipped.xlsx");
  if (book) {
    for (const auto& name : (*book)->worksheets()) {
      auto value = (*book)->worksheet(name)->value("A1");
      if (!value) {
        EXPECT_FALSE(value.error().reason.empty());
      }
    }
  } else {
    EXPECT_FALSE(book.error().reason.empty());
  }
}

TEST(XlsxRead, ASheetLargerThanTheWholeReadStreamsWithItsSharedStringsReadMeanwhile) {
  // A sheet part above the size inflated whole is inflated on a thread of its own while the
  // reading thread parses it and reads the shared strings from the same archive.
  constexpr int kRows = 110000;
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  std::string sheet = "<worksheet xmlns=\"" + main + "\"><sheetData>";
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c><c r=\"B" + n +
             "\"><v>" + n + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  ASSERT_GT(sheet.size(), package::kWholeEntryBytes);
  const std::pair<const char*, std::string> parts[] = {
      {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Big\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml",
       "<sst xmlns=\"" + main + "\"><si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si></sst>"},
  };
  test::TempDir dir;
  const auto path = dir / "large.xlsx";
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : parts)
    ASSERT_GE(zip_file_add(zip, name, zip_source_buffer(zip, content.data(), content.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(zip), 0);

  Application app;
  auto book = app.open(path);
  ASSERT_TRUE(book) << book.error().reason;
  auto big = (*book)->activeSheet();
  {
    // A stop asked before the read ends it at its first check, inflater and all.
    CancellationToken stop;
    const CancellationScope scope(stop);
    stop.request();
    EXPECT_FALSE(big->value("A110000"));
    EXPECT_TRUE(stop.observed());
  }
  const std::vector<std::string> wanted = {"A1", "B55000", "A110000", "B110000"};
  auto values = big->values(wanted);
  ASSERT_EQ(values.size(), wanted.size());
  const char* expected[] = {"one", "55000", "two", "110000"};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    ASSERT_TRUE(values[i]) << wanted[i] << ": " << values[i].error().reason;
    EXPECT_EQ(textOf(values[i].value()), expected[i]) << wanted[i];
  }
  EXPECT_EQ(textAt(*big, "A109999"), "one");
}
