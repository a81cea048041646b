#include <gtest/gtest.h>

#include <optional>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xls/biff_reader.h"
#include "spreadsheet/xls/cfb.h"
#include "spreadsheet/xls_test_support.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::fixture;

namespace {

using Kind = Value::Kind;

std::string kindName(Kind k) {
  switch (k) {
    case Kind::Empty: return "empty";
    case Kind::Text: return "text";
    case Kind::Number: return "number";
    case Kind::Date: return "date";
    case Kind::Boolean: return "bool";
    case Kind::Error: return "error";
    case Kind::Block: return "block";
  }
  return "?";
}

// "kind:text of the value" or "<reason>" for a read that failed.
std::string read(Workbook& book, const std::string& sheet, const std::string& address) {
  auto ws = book.worksheet(sheet);
  if (!ws) return "<" + ws.error().reason + ">";
  auto v = ws->value(address);
  if (!v) return "<" + v.error().reason + ">";
  return kindName(v->kind()) + ":" + textOf(*v).value_or(v->str());
}

}  // namespace

// Whole workbooks against xlrd: every cell's kind and exact value (BIFF8 writers only; xlrd
// misreads Gnumeric's BIFF7 strings).
TEST(XlsRead, AgreesWithXlrdOnEveryCell) {
  for (const char* name : {"xls/xlwt_basic.xls", "xls/lo_basic.xls", "xls/gnumeric_biff8.xls"}) {
    SCOPED_TRACE(name);
    const auto ours = test::xls::ourCells(fixture(name));
    const auto theirs = test::xls::xlrdCells(fixture(name));
    EXPECT_GT(ours.size(), 10u);
    EXPECT_EQ(ours, theirs);
  }
}

TEST(XlsRead, ValuesAsTheWriterWasToldThem) {
  const struct {
    const char* file;
    const char* sheet;
    const char* address;
    const char* expected;
  } cases[] = {
      {"xlwt_basic.xls", "Data", "A1", "text:hello"},
      {"xlwt_basic.xls", "Data", "B1", "number:42"},       // RK
      {"xlwt_basic.xls", "Data", "C1", "number:3.14159"},  // NUMBER
      {"xlwt_basic.xls", "Data", "D1", "number:1E+20"},
      {"xlwt_basic.xls", "Data", "F2", "empty:"},    // past a MULRK
      {"xlwt_basic.xls", "Data", "C2", "number:3"},  // inside a MULRK
      {"xlwt_basic.xls", "Data", "B3", "empty:"},    // inside a MULBLANK
      {"xlwt_basic.xls", "Data", "A4", "bool:True"},
      {"xlwt_basic.xls", "Data", "B4", "bool:False"},
      {"xlwt_basic.xls", "Data", "C4", "error:#DIV/0!"},
      {"xlwt_basic.xls", "Data", "D4", "error:#N/A"},
      {"xlwt_basic.xls", "Data", "E4", "text:"},  // xlwt stores no formula result
      {"xlwt_basic.xls", "Data", "A5", "date:2020/05/17"},
      {"xlwt_basic.xls", "Data", "B5", "date:2021/01/02 03:04:05"},
      {"xlwt_basic.xls", "Data", "C5", "date:13:30:00"},
      {"xlwt_basic.xls", "Data", "D5", "number:44000"},  // "0.00" is no date
      {"xlwt_basic.xls", "Data", "A6", "text:日本語テキスト"},
      {"xlwt_basic.xls", "Data", "B6", "text:～①"},
      {"xlwt_basic.xls", "Data", "C8", "text:after a gap"},
      {"xlwt_basic.xls", "Data", "$c$8", "text:after a gap"},
      {"xlwt_basic.xls", "Data", "Z9999", "empty:"},
      {"xlwt_basic.xls", "第二", "A1", "text:二枚目"},
      {"lo_basic.xls", "First", "A1", "text:日本語"},
      {"lo_basic.xls", "First", "C1", "number:25"},  // formula, number result
      {"lo_basic.xls", "First", "D1", "bool:True"},
      {"lo_basic.xls", "First", "E1", "date:2019/12/31 23:59:59"},
      {"lo_basic.xls", "First", "F1", "number:1234567.891"},
      {"lo_basic.xls", "Second sheet", "C4", "text:カタカナ"},
      {"gnumeric_biff8.xls", "Formulas", "C1", "text:abc-5"},  // FORMULA + STRING
      {"gnumeric_biff8.xls", "Formulas", "D1", "number:15"},
      {"gnumeric_biff8.xls", "Formulas", "E1", "bool:True"},
      {"gnumeric_biff8.xls", "Formulas", "F1", "error:#DIV/0!"},
      {"gnumeric_biff8.xls", "Formulas", "B2", "text:日本語の文字列です"},
      {"gnumeric_biff7.xls", "Formulas", "A1", "text:abc"},
      {"gnumeric_biff7.xls", "Formulas", "C1", "text:abc-5"},
      {"gnumeric_biff7.xls", "Formulas", "A2", "text:日本語の文字列"},      // CP932 LABEL
      {"gnumeric_biff7.xls", "Formulas", "B2", "text:日本語の文字列です"},  // CP932 STRING
      {"gnumeric_biff7.xls", "Formulas", "E1", "bool:True"},
      {"gnumeric_biff7.xls", "Formulas", "A3", "number:2.5"},
      {"gnumeric_biff7.xls", "Formulas", "A8", "text:last"},
      {"biff5_cp932.xls", "表", "A1", "text:日本"},  // LABEL length in bytes
      {"biff5_cp932.xls", "表", "B1", "text:日本"},  // LABEL length in characters
  };
  Application app;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.sheet + "!" + c.address);
    auto book = app.open(fixture(std::string("xls/") + c.file));
    ASSERT_TRUE(book) << book.error().reason;
    EXPECT_EQ(read(**book, c.sheet, c.address), c.expected);
  }
}

TEST(XlsRead, SheetListAndActiveSheet) {
  const struct {
    const char* file;
    std::vector<std::string> worksheets;
    const char* active;
  } cases[] = {
      {"xlwt_basic.xls", {"Data", "第二", "Third"}, "第二"},
      {"lo_basic.xls", {"First", "Second sheet", "Third"}, "First"},
      {"gnumeric_biff8.xls", {"Front", "Formulas"}, "Formulas"},
      {"gnumeric_biff7.xls", {"Front", "Formulas"}, "Formulas"},
      {"mini_stream.xls", {"S"}, "S"},
  };
  Application app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto book = app.open(fixture(std::string("xls/") + c.file));
    ASSERT_TRUE(book) << book.error().reason;
    EXPECT_EQ((*book)->worksheets(), c.worksheets);
    auto active = (*book)->activeSheet();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name(), c.active);
  }
}

TEST(XlsRead, DefinedNamesOfOneCellOrRange) {
  const struct {
    const char* file;
    const char* sheet;
    const char* name;
    const char* expected;
  } cases[] = {
      {"lo_basic.xls", "Second sheet", "GlobalCell", "text:target"},
      {"lo_basic.xls", "Second sheet", "globalcell", "text:target"},
      {"lo_basic.xls", "Second sheet", "LocalCell", "text:カタカナ"},
      {"lo_basic.xls", "First", "Block", "block:"},
      {"gnumeric_biff8.xls", "Formulas", "Result", "text:abc-5"},
      {"gnumeric_biff7.xls", "Formulas", "Result", "text:abc-5"},  // the BIFF5 ptgRef3d form
  };
  Application app;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    auto book = app.open(fixture(std::string("xls/") + c.file));
    ASSERT_TRUE(book) << book.error().reason;
    EXPECT_EQ(read(**book, c.sheet, c.name), c.expected);
  }
  // A name refers to cells of its own sheet only.
  auto book = app.open(fixture("xls/lo_basic.xls"));
  ASSERT_TRUE(book);
  EXPECT_EQ(read(**book, "First", "GlobalCell").front(), '<');
}

// Compound-file layouts a reader must take: the workbook in the mini stream, 4096-byte sectors,
// and a last sector cut short.
TEST(XlsRead, CompoundFileLayouts) {
  Application app;
  for (const char* name : {"mini_stream.xls", "v4_sectors.xls", "short_last_sector.xls"}) {
    SCOPED_TRACE(name);
    auto book = app.open(fixture(std::string("xls/") + name));
    ASSERT_TRUE(book) << book.error().reason;
    EXPECT_EQ(read(**book, "S", "A1"), "text:small");
    EXPECT_EQ(read(**book, "S", "B1"), "number:2.5");
  }
}

// The Workbook stream is read in place in the file's bytes where its sectors follow one another
// (xlwt, most of the corpus), and gathered into a copy where they do not or where it lies in the
// mini stream; either way the reader sees the same bytes, and the bytes outlive the file object.
TEST(XlsRead, WorkbookStreamReadInPlaceOnlyWhereItsSectorsFollowOneAnother) {
  const struct {
    const char* file;
    bool inPlace;
  } cases[] = {
      {"consecutive_sectors.xls", true}, {"v4_sectors.xls", true},         {"xlwt_basic.xls", true},
      {"short_last_sector.xls", true},   {"scattered_sectors.xls", false}, {"mini_stream.xls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<xls::StreamBytes> stream;
    std::string copy;
    {
      auto file = xls::CompoundFile::parse(test::readFile(fixture(std::string("xls/") + c.file)));
      ASSERT_TRUE(file) << file.error().reason;
      const auto entry = file->findRootStream({"Workbook"});
      ASSERT_TRUE(entry);
      auto bytes = file->streamBytes(*entry);
      ASSERT_TRUE(bytes) << bytes.error().reason;
      auto gathered = file->readStream(*entry);
      ASSERT_TRUE(gathered);
      stream = std::move(bytes).value();
      copy = std::move(gathered).value();
    }
    EXPECT_EQ(stream->sharesBuffer(), c.inPlace);
    EXPECT_EQ(stream->view(), copy);
    auto book = xls::BiffWorkbook::parse(std::move(*stream));
    ASSERT_TRUE(book) << book.error().reason;
    EXPECT_EQ(book->readsInPlace(), c.inPlace);
  }
  // The same workbook laid out both ways reads the same.
  EXPECT_EQ(test::xls::ourCells(fixture("xls/scattered_sectors.xls")),
            test::xls::ourCells(fixture("xls/consecutive_sectors.xls")));
}

TEST(XlsRead, BrokenFilesFailWithTheirReason) {
  const struct {
    const char* file;
    ErrorCode code;
    const char* reason;  // a part of the reason
  } cases[] = {
      {"filepass.xls", ErrorCode::Encrypted, "encrypted"},
      {"cyclic_fat.xls", ErrorCode::Damaged, "loops"},
      {"truncated.xls", ErrorCode::Damaged, "damaged"},
      {"huge_stream_size.xls", ErrorCode::Damaged, "larger than the file"},
  };
  Application app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto book = app.open(fixture(std::string("xls/") + c.file));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().code, c.code);
    EXPECT_NE(book.error().reason.find(c.reason), std::string::npos) << book.error().reason;
  }
  auto encrypted = app.open(fixture("xls/filepass.xls"));
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().reason, "encrypted with a password");
}
