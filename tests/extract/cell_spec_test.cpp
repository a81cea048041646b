#include <gtest/gtest.h>

#include "extract/cell_spec.h"
#include "extract/row_text.h"

using namespace tablinor;
using namespace tablinor::extract;

TEST(CellSpec, FieldsAtEveryCommaWithKanmaOnlyAsAWholeField) {
  const struct {
    const char* line;
    const char* address;
    bool replaces;
    const char* find;
    const char* replacement;
    bool writeBack;
  } cases[] = {
      {"B2", "B2", false, "", "", false},
      {"B2,x", "B2", false, "", "", false},
      {"B2,-,/", "B2", true, "-", "/", false},
      {"B2,<kanma>,", "B2", true, ",", "", false},
      {"B2,,<kanma>", "B2", true, "", ",", false},
      {"B2,a,b,データ置換", "B2", true, "a", "b", true},
      {"B2,a,b,データ置換,x", "B2", true, "a", "b", false},
      {"B2,a,b,x", "B2", true, "a", "b", false},
      {"B2,a,b, データ置換", "B2", true, "a", "b", false},
      {"B2,x<kanma>,<kanma><kanma>", "B2", true, "x<kanma>", "<kanma><kanma>", false},
      {" B2 , a , b ", " B2 ", true, " a ", " b ", false},
      {"", "", false, "", "", false},
  };
  for (const auto& c : cases) {
    const CellSpec spec = parseCellSpec(c.line);
    EXPECT_EQ(spec.address, c.address) << c.line;
    EXPECT_EQ(spec.replaces, c.replaces) << c.line;
    EXPECT_EQ(spec.findText, c.find) << c.line;
    EXPECT_EQ(spec.replacement, c.replacement) << c.line;
    EXPECT_EQ(spec.writeBack, c.writeBack) << c.line;
  }
  EXPECT_EQ(splitAtCommas(",a,,"), (std::vector<std::string>{"", "a", "", ""}));
}

TEST(CellSpec, ReplacesFromTheLeftWithoutOverlapsOrRescans) {
  const struct {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},           {"a-b-c", "-", "--", "a--b--c"},   {"abc", "", "x", "abc"},
      {"Abc", "a", "x", "Abc"},  // case counts
      {"ＡB", "A", "x", "ＡB"},  // width counts
      {"日本日本", "日本", "に", "にに"}, {"1,234,567", ",", "", "1234567"}, {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceEvery(c.text, c.find, c.replacement), c.result) << c.text;
  EXPECT_EQ(rewrittenText(parseCellSpec("B2,x"), "x-x"), "x-x");
  EXPECT_EQ(rewrittenText(parseCellSpec("B2,x,y"), "x-x"), "y-y");
}

TEST(RowText, RunningNumberIsRightAlignedInSixCharacters) {
  const struct {
    std::int64_t count;
    const char* text;
  } cases[] = {
      {1, "     1"}, {42, "    42"}, {123456, "123456"}, {1234567, "234567"}, {10000000, "000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(runningNumberText(c.count), c.text) << c.count;
  EXPECT_EQ(timeText(LocalTime{2024, 1, 2, 3, 4, 5}), "2024/01/02 03:04:05");
  EXPECT_EQ(timeText(LocalTime{999, 12, 31, 23, 59, 59}), "0999/12/31 23:59:59");
}

TEST(RowText, ExtensionIsTakenFromTheFileNameOnly) {
  const struct {
    const char* path;
    std::optional<std::string> extension;
    const char* name;
  } cases[] = {
      {"/data/Book.xls", "xls", "Book.xls"},
      {"/data/Book.tar.gz", "gz", "Book.tar.gz"},
      {"/data/file.", "", "file."},
      {"/data/a.b/Makefile", std::nullopt, "Makefile"},  // the "." of a folder is no extension
      {"/data/2.5/README", std::nullopt, "README"},
      {"Book.XLS", "XLS", "Book.XLS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extensionOf(c.path), c.extension) << c.path;
    EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
  }
}

TEST(RowText, TargetTextDecidesWhatAFileIs) {
  const auto W = FileKind::Workbook, P = FileKind::Plain, S = FileKind::Skipped;
  const std::optional<std::string> none;
  const struct {
    const char* target;
    std::optional<std::string> extension;
    FileKind kind;
  } cases[] = {
      {"xls", "xls", W},       {"xls", "XLS", S},     {"xls", "xlsx", S},     {"xls", none, S},
      {"", "xls", W},          {"", "XLS", W},        {"", "xlsx", W},        {"", "doc", P},
      {"", none, P},           {"", "Csv", W},        {"", "txt", W},         {"", "xlsm", W},
      {"", "xlsb", P},         {"xls,txt", "txt", W}, {"xls, txt", "txt", S},  // the space belongs to the target " txt"
      {"xls, txt", " txt", P},                                                 // " TXT" is no workbook type
      {"doc", "doc", P},       {"XLS", "XLS", W},     {"Xls", "xls", S},      {"xls,", "", P},
      {"xls,", none, S},                             // an empty target matches "file." only
      {"doc,doc", "doc", P},   {",,xls", "xls", W},  // empty targets before it
      {"a, b,,", " b", P},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileKind(c.extension, c.target), c.kind)
        << "target \"" << c.target << "\", extension " << c.extension.value_or("(none)");
}
