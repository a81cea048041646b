#include <gtest/gtest.h>

#include "common/cp932.h"
#include "listout/saved_list.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::listout;
using tablinor::test::TempDir;

namespace {

const std::vector<std::string> kHeaders{"No", "ファイル名▲", "拡張子", "更新日時", "シート名", "B2,-,/"};

const std::vector<ListRow> kRows{
    {"     1", "見積 書.xls", "xls", "2024/01/02 03:04:05", "Sheet 1", "a b,c\nd\r\ne　f"},
    {"123456", " notes,1.doc", "doc", "2024/01/02 03:04:06"},  // a plain file: nothing after the time
    // A line feed in a file name (possible on Linux); names and sheet names that a spreadsheet
    // program would take for formulas.
    {"     3", "two\r\nlines.csv", "csv", "2024/01/02 03:04:07", "two", "-54821"},
    {"     4", "=cmd.csv", "csv", "2024/01/02 03:04:08", "@Sheet", "=cmd|'/C calc'!A0"},
};

}  // namespace

TEST(SavedList, HeaderAndRowsWithTrailingCommasAndTheValueReplacements) {
  EXPECT_EQ(savedListText(kHeaders, kRows, 1, false),
            "No,ファイル名▲,シート名,B2，-，/,\r\n"
            "     1,見積 書.xls,Sheet 1,ab，c　d　e　f,\r\n"
            "123456, notes,1.doc,,,\r\n"
            "     3,two　lines.csv,two,-54821,\r\n"
            "     4,'=cmd.csv,'@Sheet,'=cmd|'/Ccalc'!A0,\r\n");
  EXPECT_EQ(savedListText(kHeaders, kRows, 1, true),
            "No,ファイル名▲,拡張子,更新日時,シート名,B2，-，/,\r\n"
            "     1,見積 書.xls,xls,2024/01/02 03:04:05,Sheet 1,ab，c　d　e　f,\r\n"
            "123456, notes,1.doc,doc,2024/01/02 03:04:06,,,\r\n"
            "     3,two　lines.csv,csv,2024/01/02 03:04:07,two,-54821,\r\n"
            "     4,'=cmd.csv,csv,2024/01/02 03:04:08,'@Sheet,'=cmd|'/Ccalc'!A0,\r\n");
  EXPECT_EQ(savedListText(kHeaders, {}, 1, false), "No,ファイル名▲,シート名,B2，-，/,\r\n");

  // Values a spreadsheet program would run as formulas get a "'"; plain numbers stay numbers.
  const struct {
    const char* value;
    const char* field;
  } values[] = {
      {"=1+2", "'=1+2"},
      {"+81-3-1234", "'+81-3-1234"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-", "'-"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'=1"},
      {" =1", "'=1"},
      {"-54821", "-54821"},
      {"1.5E-07", "1.5E-07"},
      {"+3", "+3"},
      {"-.5", "-.5"},
      {"- 5", "-5"},
      {"-1e", "'-1e"},
      {"-1.2.3", "'-1.2.3"},
      {"a=b", "a=b"},
  };
  for (const auto& v : values)
    EXPECT_EQ(savedListRow({"     1", "a.xls", "", "", "S", v.value}, 1, false),
              std::string("     1,a.xls,S,") + v.field + ",\r\n")
        << v.value;

  extract::ResultRow row;
  row.number = "     7";
  row.fileName = "a.xls";
  row.sheet = "S";
  row.values = {"v1"};
  EXPECT_EQ(listRowOf(row, 2), (ListRow{"     7", "a.xls", "", "", "S", "v1", ""}));
}

TEST(SavedList, ALineStreamedFromAResultRowIsTheLineOfItsListRow) {
  extract::ResultRow row;
  row.number = "     4";
  row.fileName = "=cmd\nx.csv";
  row.extension = "csv";
  row.modified = "2024/01/02 03:04:08";
  row.sheet = "@Sheet";
  row.values = {"a b,c\r\nd", "-54821"};  // the third value missing
  for (const bool details : {false, true}) {
    const std::string expected = details ? "     4,'=cmd　x.csv,csv,2024/01/02 03:04:08,'@Sheet,ab，c　d,-54821,,\r\n"
                                         : "     4,'=cmd　x.csv,'@Sheet,ab，c　d,-54821,,\r\n";
    // Appended after what the stream holds already: a guard goes before its own field only.
    std::string line = "=before,";
    appendSavedListRow(line, row, 3, details);
    EXPECT_EQ(line, "=before," + expected) << details;
    EXPECT_EQ(savedListRow(listRowOf(row, 3), 3, details), expected) << details;
  }
}

TEST(SavedList, WrittenInCp932OrWholeAsUtf8WithABom) {
  TempDir dir;
  const std::string text = savedListText(kHeaders, kRows, 1, true);
  ASSERT_TRUE(writeSavedList(dir / "list.csv", text, Encoding::Cp932));
  const std::string bytes = test::readFile(dir / "list.csv");
  EXPECT_EQ(bytes, *cp932::fromUtf8(text));
  EXPECT_EQ(bytes.substr(0, 13), "No,\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC");  // No,ファイル名
  EXPECT_NE(bytes.find("ab\x81\x43"
                       "c\x81\x40"
                       "d\x81\x40"
                       "e"),
            std::string::npos);  // ，and　in CP932

  // A character CP932 lacks: the whole file becomes UTF-8 with a BOM, nothing is lost.
  const std::string emoji = savedListText(kHeaders, {{"     1", "😀.xls", "", "", "", "①😀"}}, 1, false);
  ASSERT_TRUE(writeSavedList(dir / "emoji.csv", emoji, Encoding::Cp932));
  EXPECT_EQ(test::readFile(dir / "emoji.csv"), std::string(cp932::kUtf8Bom) + emoji);

  ASSERT_TRUE(writeSavedList(dir / "utf8.csv", text, Encoding::Utf8));
  EXPECT_EQ(test::readFile(dir / "utf8.csv"), text);

  // An existing file is replaced whole.
  test::writeFile(dir / "old.csv", std::string(10000, 'x'));
  ASSERT_TRUE(writeSavedList(dir / "old.csv", "a,\r\n", Encoding::Cp932));
  EXPECT_EQ(test::readFile(dir / "old.csv"), "a,\r\n");
}

TEST(SavedList, WriteFailuresAreReported) {
  TempDir dir;
  const std::string text = savedListText(kHeaders, kRows, 1, false);
  EXPECT_FALSE(writeSavedList(dir / "missing" / "list.csv", text, Encoding::Cp932));
  EXPECT_FALSE(writeSavedList(dir.path(), text, Encoding::Cp932));
  auto full = writeSavedList("/dev/full", text, Encoding::Cp932);  // a full disk
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().reason.find("/dev/full"), std::string::npos);
}
