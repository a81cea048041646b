#include <gtest/gtest.h>

#include "common/cp932.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::TempDir;

namespace {

std::string textAt(Workbook& book, const char* address) {
  auto sheet = book.activeSheet();
  auto value = sheet->value(address);
  if (!value) return "<" + value.error().reason + ">";
  return textOf(*value).value_or("<no text>");
}

const std::string kBom(cp932::kUtf8Bom);

}  // namespace

TEST(TextWorkbook, ReadsFieldsAsWritten) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::pair<const char*, std::string>> cells;
  } cases[] = {
      {"plain.csv",
       "a,b,c\r\n1,2.50,=1+2\r\n",
       {{"A1", "a"}, {"C1", "c"}, {"B2", "2.50"}, {"C2", "=1+2"}, {"D1", ""}, {"A3", ""}}},
      {"quoted.csv",
       "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext",
       {{"A1", "x,y"}, {"B1", "say \"hi\""}, {"C1", "two\nlines"}, {"A2", "next"}}},
      {"cp932.csv", "\x8C\xA9\x90\xCF,\x83\x65\x83\x58\x83\x67\r\n", {{"A1", "見積"}, {"B1", "テスト"}}},
      {"bom.csv", kBom + "見積😀,x\n", {{"A1", "見積😀"}, {"B1", "x"}}},
      {"tabs.txt", "a,b\tc\r\n\td\r\n", {{"A1", "a,b"}, {"B1", "c"}, {"A2", ""}, {"B2", "d"}}},
      {"empty.csv", "", {{"A1", ""}}},
      // UTF-8 without a BOM, as Linux tools write it (its first line is also valid CP932).
      {"utf8.csv", "サイズ,価格\n見積😀,100\n", {{"A1", "サイズ"}, {"B1", "価格"}, {"A2", "見積😀"}}},
      {"utf8late.txt", "a\tb\r\nc\tカタログ\r\n", {{"A1", "a"}, {"B2", "カタログ"}}},
      // A quoted line end inside a row and a lone CR as a line end, read as a stream.
      {"lonecr.csv", "a,\"x\r\ny\"\rb,c", {{"B1", "x\r\ny"}, {"A2", "b"}, {"B2", "c"}}},
      {"quotes.csv", "\"a\"\"\",\"\"\"\"z\r\n", {{"A1", "a\""}, {"B1", "\"z"}}},
  };
  Application app;
  for (const auto& c : cases) {
    test::writeFile(dir / c.name, c.bytes);
    auto book = app.open(dir / c.name);
    ASSERT_TRUE(book) << c.name << ": " << book.error().reason;
    for (const auto& [address, text] : c.cells) EXPECT_EQ(textAt(**book, address), text) << c.name << " " << address;
  }
}

TEST(TextWorkbook, OneSheetNamedAfterTheFile) {
  TempDir dir;
  const std::string longName = "見積書_2024年度_第3四半期_営業部_東京支店_最終版_確定";  // 31+ characters
  test::writeFile(dir / (longName + ".csv"), "1\r\n");
  Application app;
  auto book = app.open(dir / (longName + ".csv"));
  ASSERT_TRUE(book);
  auto names = (*book)->worksheets();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "見積書_2024年度_第3四半期_営業部_東京支店_最終版_確");  // 31 characters
  EXPECT_EQ((*book)->activeSheet()->name(), names[0]);
  EXPECT_TRUE((*book)->worksheet(names[0]));
  EXPECT_FALSE((*book)->worksheet("Sheet1"));
  // The lookup ignores the case of Latin letters, half and full width, and gives the stored name.
  test::writeFile(dir / "Ｑ3Report.csv", "1\r\n");
  book->reset();
  book = app.open(dir / "Ｑ3Report.csv");
  ASSERT_TRUE(book);
  for (const char* typed : {"Ｑ3Report", "ｑ3report", "Ｑ3REPORT"}) {
    auto sheet = (*book)->worksheet(typed);
    ASSERT_TRUE(sheet) << typed;
    EXPECT_EQ(sheet->name(), "Ｑ3Report");
  }
  EXPECT_FALSE((*book)->worksheet("Q3Report"));  // half and full width are different letters
  // A block has no text; a name the workbook does not define is rejected.
  EXPECT_EQ((*book)->activeSheet()->value("A1:B2")->kind(), Value::Kind::Block);
  EXPECT_EQ((*book)->activeSheet()->value("Total").error().code, ErrorCode::BadAddress);
}

TEST(TextWorkbook, OneWorkbookOpenAtATime) {
  TempDir dir;
  test::writeFile(dir / "a.csv", "1");
  Application app;
  auto first = app.open(dir / "a.csv");
  ASSERT_TRUE(first);
  EXPECT_EQ(app.open(dir / "a.csv").error().code, ErrorCode::Busy);
  (*first)->close();
  EXPECT_TRUE(app.open(dir / "a.csv"));
  EXPECT_EQ(app.open(dir / "missing.csv").error().code, ErrorCode::NotFound);
  test::writeFile(dir / "notes.doc", "plain");
  EXPECT_EQ(app.open(dir / "notes.doc").error().code, ErrorCode::Unsupported);
}

TEST(TextWorkbook, WriteBackReplacesOnlyTheEditedFields) {
  TempDir dir;
  const struct {
    const char* name;
    std::string before;
    std::vector<std::pair<const char*, std::string>> edits;
    std::string after;
  } cases[] = {
      {"field.csv", "a,\"b\",c\r\n1,2,3\r\n", {{"B1", "x"}}, "a,x,c\r\n1,2,3\r\n"},
      {"quotes.csv", "a,b\r\n", {{"A1", "p,q"}, {"B1", "say \"hi\""}}, "\"p,q\",\"say \"\"hi\"\"\"\r\n"},
      {"pastrow.csv", "a,b\r\n", {{"D1", "d"}}, "a,b,,d\r\n"},
      {"pastfile.csv", "a\r\n", {{"B3", "z"}}, "a\r\n\r\n,z\r\n"},
      {"noeol.csv", "a", {{"A2", "b"}}, "a\r\nb\r\n"},
      {"lf.csv", "a\nb\n", {{"A2", "見"}}, "a\n\x8C\xA9\n"},
      {"emptyline.csv", "a\r\n\r\nc\r\n", {{"B2", "x"}}, "a\r\n,x\r\nc\r\n"},
      {"emptyfirst.txt", "\n\"x,x\",\n", {{"A1", "v"}, {"C1", "w"}}, "v\t\tw\n\"x,x\",\n"},
      {"lonecr.csv", "a\nb\r", {{"A4", "d"}}, "a\nb\r\r\nd\r\n"},
      {"emptied.csv", "a,b\r\n", {{"A1", ""}}, ",b\r\n"},
      {"bom.txt", kBom + "a\tb\n", {{"B1", "😀\tx"}}, kBom + "a\t\"😀\tx\"\n"},
      {"new.csv", "", {{"A1", "v"}}, "v\r\n"},
      {"utf8.csv", "サイズ,a\n", {{"B1", "見積😀"}}, "サイズ,見積😀\n"},  // stays UTF-8, no BOM added
      // A file of ASCII alone: CP932 where it reads back so, else UTF-8 ("ﾃｽ" in CP932 would
      // read back as the UTF-8 "ý").
      {"ascii.csv", "a,b\r\n", {{"B1", "見積"}}, "a,\x8C\xA9\x90\xCF\r\n"},
      {"kana.csv", "a,b\r\n", {{"B1", "ﾃｽ"}}, "a,ﾃｽ\r\n"},
      {"emoji.txt", "a\tb\r\n", {{"B1", "😀"}}, "a\t😀\r\n"},
  };
  Application app;
  for (const auto& c : cases) {
    test::writeFile(dir / c.name, c.before);
    {
      auto book = app.open(dir / c.name);
      ASSERT_TRUE(book) << c.name;
      auto sheet = (*book)->activeSheet();
      for (const auto& [address, text] : c.edits) {
        ASSERT_TRUE(sheet->setText(address, text)) << c.name;
        EXPECT_EQ(textAt(**book, address), text) << "pending edit visible to reads: " << c.name;
      }
      auto saved = (*book)->save();
      ASSERT_TRUE(saved) << c.name << ": " << saved.error().reason;
    }
    EXPECT_EQ(test::readFile(dir / c.name), c.after) << c.name;
    // And our own reader sees the new texts.
    auto book = app.open(dir / c.name);
    for (const auto& [address, text] : c.edits) EXPECT_EQ(textAt(**book, address), text) << c.name;
  }
}

TEST(TextWorkbook, RefusedTextsLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string before = "\x8C\xA9\x90\xCF,b\r\n";
  test::writeFile(dir / "a.csv", before);
  Application app;
  auto book = app.open(dir / "a.csv");
  auto sheet = (*book)->activeSheet();
  EXPECT_EQ(sheet->setText("A1", "😀").error().code, ErrorCode::Refused);  // not in CP932
  EXPECT_EQ(sheet->setText("A1", std::string(32768, 'x')).error().code, ErrorCode::Refused);
  EXPECT_EQ(sheet->setText("A1", "\xFF").error().code, ErrorCode::Refused);
  EXPECT_EQ(sheet->setText("A1:B2", "x").error().code, ErrorCode::BadAddress);
  EXPECT_FALSE((*book)->hasPendingEdits());
  EXPECT_TRUE((*book)->save());
  EXPECT_EQ(test::readFile(dir / "a.csv"), before);

  // A text whose CP932 bytes would turn the file into valid UTF-8 is refused: the file's
  // other texts would read differently.
  const std::string halfWidth = "\xB1,b\r\n";  // ｱ
  test::writeFile(dir / "halfwidth.csv", halfWidth);
  book->reset();
  book = app.open(dir / "halfwidth.csv");
  ASSERT_TRUE((*book)->activeSheet()->setText("A1", "ﾃｽ"));
  const auto flipped = (*book)->save();
  ASSERT_FALSE(flipped);
  EXPECT_EQ(flipped.error().reason, "the text would make the file read as UTF-8, changing its other texts");
  EXPECT_EQ(test::readFile(dir / "halfwidth.csv"), halfWidth);

  // A quote that never closes takes the rest of the file: nothing can be written after it.
  const std::string unclosed = "a\r\nb,\"c\r\nd";
  test::writeFile(dir / "unclosed.csv", unclosed);
  book->reset();
  book = app.open(dir / "unclosed.csv");
  EXPECT_EQ(textAt(**book, "B2"), "c\r\nd");
  ASSERT_TRUE((*book)->activeSheet()->setText("C2", "x"));
  EXPECT_EQ((*book)->save().error().code, ErrorCode::Damaged);
  EXPECT_EQ(test::readFile(dir / "unclosed.csv"), unclosed);
}

TEST(TextWorkbook, OneUndecodableCellFailsAloneWhateverIsReadWithIt) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"cp932.csv", "\x8C\xA9,b\x85\x40,c\r\n",
       "the text is not CP932: bytes 85 40 at byte 2 of the cell (the file is read as CP932, its text not being "
       "UTF-8)"},
      {"bom.csv", kBom + "見,b\xFF,c\r\n",
       "the text is not UTF-8: byte FF at byte 2 of the cell (the file starts with a UTF-8 byte order mark)"},
  };
  Application app;
  for (const auto& c : cases) {
    test::writeFile(dir / c.name, c.bytes);
    auto book = app.open(dir / c.name);
    ASSERT_TRUE(book) << c.name;
    auto sheet = (*book)->activeSheet();
    const std::vector<std::string> addresses{"A1", "B1", "C1"};
    auto together = sheet->values(addresses);
    for (size_t i = 0; i < addresses.size(); ++i) {
      auto alone = sheet->value(addresses[i]);
      ASSERT_EQ(together[i].ok(), alone.ok()) << c.name << " " << addresses[i];
      if (alone) {
        EXPECT_EQ(*together[i], *alone) << c.name << " " << addresses[i];
      }
    }
    EXPECT_EQ(textOf(*together[0]), "見");
    EXPECT_EQ(together[1].error().reason, c.reason) << c.name;
    EXPECT_EQ(textOf(*together[2]), "c");
  }
}

TEST(TextWorkbook, ReadsStopAtTheLastCellAndTooLargeIsDecidedFromTheSize) {
  TempDir dir;
  // A file past the write-back ceiling (sparse: no disk space is used) still gives its first
  // cells, which a read reaches without going through the rest.
  const auto big = dir / "big.csv";
  test::writeFile(big, "a,b\r\nc,d\r\n");
  std::filesystem::resize_file(big, (std::uintmax_t{1} << 30) + 1);
  Application app;
  auto book = app.open(big);
  ASSERT_TRUE(book);
  EXPECT_EQ(textAt(**book, "B2"), "d");
  ASSERT_TRUE((*book)->activeSheet()->setText("A1", "x"));
  const auto saved = (*book)->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(std::filesystem::file_size(big), (std::uintmax_t{1} << 30) + 1);
}
