// Reading OpenDocument spreadsheets written by LibreOffice (from a flat file holding every kind
// of cell, and from an openpyxl xlsx) and by Gnumeric, compared cell by cell with what
// LibreOffice's own csv export shows of the same file.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "spreadsheet/ods/content_reader.h"
#include "spreadsheet/ods_test_support.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using test::fixture;

TEST(OdsRead, EveryCellAgreesWithWhatLibreOfficeShows) {
  for (const std::string book : {"libreoffice", "from_xlsx", "gnumeric"}) {
    SCOPED_TRACE(book);
    const auto cells = test::ods::shownCells(book);
    ASSERT_GT(cells.size(), 20u);
    Application app;
    auto opened = app.open(fixture("ods/" + book + ".ods"));
    ASSERT_TRUE(opened) << opened.error().reason;
    Workbook& workbook = **opened;

    std::vector<std::string> sheets;
    for (const auto& c : cells)
      if (sheets.empty() || sheets.back() != c.sheet) sheets.push_back(c.sheet);
    EXPECT_EQ(workbook.worksheets(), sheets);

    for (const auto& name : sheets) {
      auto sheet = workbook.worksheet(name);
      ASSERT_TRUE(sheet);
      std::vector<std::string> addresses;
      std::vector<const test::ods::ShownCell*> expected;
      for (const auto& c : cells)
        if (c.sheet == name) {
          addresses.push_back(c.address);
          expected.push_back(&c);
        }
      // All at once, and each alone: a value never depends on what else is asked.
      auto together = sheet->values(addresses);
      for (size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(name + "!" + addresses[i]);
        ASSERT_TRUE(together[i]) << together[i].error().reason;
        EXPECT_EQ(test::ods::disagreement(*expected[i], *together[i]), "");
        auto alone = sheet->value(addresses[i]);
        ASSERT_TRUE(alone) << alone.error().reason;
        EXPECT_EQ(*alone, *together[i]);
      }
    }
  }
}

namespace {

// One cell read by a workbook opened for it alone: nothing else asked of it before.
Result<Value> aloneIn(const std::filesystem::path& file, const std::string& sheet, const std::string& address) {
  Application app;
  auto book = app.open(file);
  if (!book) return book.error();
  auto found = (*book)->worksheet(sheet);
  if (!found) return found.error();
  return found->value(address);
}

// What LibreOffice shows of the cells of a converted corpus workbook, by sheet: (address, text).
std::map<std::string, std::vector<std::pair<std::string, std::string>>> shownByLibreOffice(
    const std::filesystem::path& tsv) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sheets;
  std::ifstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    auto f = test::ods::splitTabs(line);
    if (f.size() == 3) sheets[f[0]].emplace_back(f[1], test::ods::unescaped(f[2]));
  }
  return sheets;
}

}  // namespace

TEST(OdsRead, ANumberIsABooleanWhereLibreOfficeShowsOne) {
  // Cell styles in both parts, parents, column and row defaults, names given twice, a style only
  // a comment names, the style parts read from their tags and by the XML parser: every cell as
  // LibreOffice shows it, asked with the others and alone (the style parts are read only as far
  // as the asked cells need).
  for (const std::string book : {"styles", "styles_rebound"}) {
    SCOPED_TRACE(book);
    const auto file = fixture("ods/" + book + ".ods");
    const auto cells = test::ods::shownCells(book);
    ASSERT_GE(cells.size(), 25u);
    Application app;
    auto opened = app.open(file);
    ASSERT_TRUE(opened) << opened.error().reason;
    auto sheet = (*opened)->worksheet("Styles");
    ASSERT_TRUE(sheet);
    std::vector<std::string> addresses;
    for (const auto& c : cells) addresses.push_back(c.address);
    auto together = sheet->values(addresses);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      SCOPED_TRACE(cells[i].address);
      ASSERT_TRUE(together[i]) << together[i].error().reason;
      EXPECT_EQ(test::ods::disagreement(cells[i], *together[i]), "");
      auto alone = aloneIn(file, "Styles", cells[i].address);
      ASSERT_TRUE(alone) << alone.error().reason;
      EXPECT_EQ(*alone, *together[i]);
    }
  }

  // LibreOffice's own files and the corpus saved by LibreOffice: a number is a boolean exactly
  // where LibreOffice shows TRUE or FALSE, but for formulas, whose results follow their own rule
  // (their stored text), which other tests guard.
  std::vector<std::filesystem::path> files;
  for (const char* book : {"libreoffice", "from_xlsx", "gnumeric"})
    files.push_back(fixture(std::string("ods/") + book));
  const auto corpus = fixture("ods/corpus");
  if (test::sharedCorpus() && std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
      if (entry.path().extension() == ".tsv") files.push_back(entry.path().parent_path() / entry.path().stem().stem());
  } else {
    std::cout << "the shared corpus (../shared/corpus) is not there: only the fixtures were compared\n";
  }
  std::size_t compared = 0, booleans = 0;
  for (const auto& stem : files) {
    const auto file = std::filesystem::path(stem.string() + ".ods");
    SCOPED_TRACE(file.string());
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> shown;
    if (stem.parent_path() == corpus) {
      shown = shownByLibreOffice(stem.string() + ".cells.tsv");
    } else {
      for (const auto& c : test::ods::shownCells(stem.filename().string()))
        shown[c.sheet].emplace_back(c.address, c.text);
    }
    std::set<std::string> formulas;  // "Sheet!A1"
    {
      Application app;
      auto opened = app.open(file);
      ASSERT_TRUE(opened) << opened.error().reason;
      for (const auto& [name, cells] : shown) {
        auto sheet = (*opened)->worksheet(name);
        ASSERT_TRUE(sheet) << name;
        auto visited = sheet->visitCells([&, &name = name](const SheetCell& cell) {
          if (cell.hasFormula) formulas.insert(name + "!" + formatCell(cell.cell));
          return true;
        });
        ASSERT_TRUE(visited) << visited.error().reason;
      }
    }
    Application app;
    auto opened = app.open(file);
    ASSERT_TRUE(opened) << opened.error().reason;
    for (const auto& [name, cells] : shown) {
      auto sheet = (*opened)->worksheet(name);
      ASSERT_TRUE(sheet) << name;
      std::vector<std::string> addresses;
      for (const auto& [address, text] : cells) addresses.push_back(address);
      auto together = sheet->values(addresses);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(name + "!" + cells[i].first);
        ASSERT_TRUE(together[i]) << together[i].error().reason;
        const auto kind = together[i]->kind();
        if ((kind != Value::Kind::Number && kind != Value::Kind::Boolean) ||
            formulas.count(name + "!" + cells[i].first))
          continue;
        const bool shownBoolean = cells[i].second == "TRUE" || cells[i].second == "FALSE";
        EXPECT_EQ(kind == Value::Kind::Boolean, shownBoolean) << "LibreOffice shows " << cells[i].second;
        auto alone = aloneIn(file, name, cells[i].first);
        ASSERT_TRUE(alone) << alone.error().reason;
        EXPECT_EQ(*alone, *together[i]);
        ++compared;
        booleans += shownBoolean;
      }
    }
  }
  EXPECT_GT(compared, 20u);
  EXPECT_GT(booleans, 2u);
}

TEST(OdsRead, CellsLibreOfficeShowsDifferentlyHaveTheirOwnValues) {
  // Covered cells of a merged area that store nothing are empty; past the last row and column
  // nothing; a text that looks like an error is text, except where a formula gives it and the
  // writer (Gnumeric) stores it as it stores an error result.
  const struct {
    const char* address;
    Value expected;
    const char* onlyIn = nullptr;
  } cases[] = {
      {"B10", Value::empty()},
      {"A11", Value::empty()},
      {"E3", Value::text("#N/A")},
      {"F3", Value::text("#N/A"), "libreoffice"},
      {"F3", Value::error("#N/A"), "gnumeric"},
      {"B3", Value::error("#DIV/0!")},
      {"D1", Value::number(0.25)},
      {"A2", Value::date(45356)},
      {"C2", Value::date((10 * 3600 + 20 * 60 + 30) / 86400.0)},
      {"XFD1048576", Value::empty()},
      {"A1048576", Value::empty()},
  };
  for (const std::string book : {"libreoffice", "gnumeric"}) {
    Application app;
    auto opened = app.open(fixture("ods/" + book + ".ods"));
    ASSERT_TRUE(opened) << opened.error().reason;
    auto sheet = (*opened)->worksheet("Values");
    ASSERT_TRUE(sheet);
    for (const auto& c : cases) {
      if (c.onlyIn && book != c.onlyIn) continue;
      auto value = sheet->value(c.address);
      ASSERT_TRUE(value) << book << " " << c.address << ": " << value.error().reason;
      if (c.expected.kind() == Value::Kind::Date)
        EXPECT_NEAR(value->number(), c.expected.number(), 1e-9) << book << " " << c.address;
      else EXPECT_EQ(*value, c.expected) << book << " " << c.address << ": " << textOf(*value).value_or("(no text)");
    }
  }
}

TEST(OdsRead, FormatIsChosenByContentAndRefusalsSayWhy) {
  test::TempDir dir;
  std::filesystem::copy_file(fixture("ods/libreoffice.ods"), dir / "misnamed.xlsx");
  std::filesystem::copy_file(fixture("ods/flat.fods"), dir / "flat.ods");
  const std::string whole = test::readFile(fixture("ods/libreoffice.ods"));
  test::writeFile(dir / "truncated.ods", std::string_view(whole).substr(0, whole.size() / 2));
  {
    Application app;
    auto book = app.open(dir / "misnamed.xlsx");
    ASSERT_TRUE(book) << book.error().reason;
    auto sheet = (*book)->worksheet("Values");
    ASSERT_TRUE(sheet);
    auto value = sheet->value("A1");
    ASSERT_TRUE(value);
    EXPECT_EQ(textOf(*value), "plain");
  }
  const struct {
    std::filesystem::path file;
    ErrorCode code;
    const char* reasonHolds;
  } refusals[] = {
      {fixture("ods/encrypted.ods"), ErrorCode::Encrypted, "password"},
      {dir / "flat.ods", ErrorCode::Unsupported, "flat OpenDocument"},
      {fixture("ods/flat.fods"), ErrorCode::Unsupported, "flat OpenDocument"},
      {dir / "truncated.ods", ErrorCode::Damaged, ""},
  };
  for (const auto& r : refusals) {
    Application app;
    auto book = app.open(r.file);
    ASSERT_FALSE(book) << r.file;
    EXPECT_EQ(book.error().code, r.code) << r.file << ": " << book.error().reason;
    EXPECT_NE(book.error().reason.find(r.reasonHolds), std::string::npos) << book.error().reason;
  }
}

TEST(OdsRead, TheActiveSheetComesFromTheViewSettings) {
  const struct {
    const char* book;
    const char* active;
  } cases[] = {
      {"libreoffice", "Values"},    // no view settings: the first sheet
      {"active_second", "Second"},  // the first view's ActiveTable, not a sheet's own entry
      {"gnumeric", "Values"},
  };
  for (const auto& c : cases) {
    Application app;
    auto book = app.open(fixture(std::string("ods/") + c.book + ".ods"));
    ASSERT_TRUE(book) << book.error().reason;
    auto sheet = (*book)->activeSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->name(), c.active) << c.book;
  }
}

TEST(OdsRead, TheCommandLineToolListsTheBundledOdsExample) {
  // An .ods is a workbook type: listed with its sheets' values under the target "ods"; under
  // "xls" it is skipped.
  const auto examples = std::filesystem::path(std::getenv("TABLINOR_SOURCE")) / "examples" / "workbooks";
  const struct {
    const char* target;
    const char* expected;
  } cases[] = {
      {"ods",
       "No,ファイル名,シート名,A1,B2,B3,\r\n"
       "     1,月報_06.ods,月報,月報,広島支店,2024/06/28,\r\n"
       "     2,月報_06.ods,集計,集計,品名,,\r\n"},
      {"xls",
       "No,ファイル名,シート名,A1,B2,B3,\r\n"
       "     1,月報_05.xls,月報,月報,仙台支店,2024-05-31,\r\n"
       "     2,月報_05.xls,控え,控え,,,\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    const std::string command = std::string("'") + TABLINOR_CLI + "' --encoding utf-8 -a -e " + c.target +
                                " -c A1 -c B2 -c B3 '" + (examples / "2024年度").string() + "' 2>&1";
    EXPECT_EQ(test::runCommand(command, &out), 0) << out;
    EXPECT_EQ(out, c.expected) << c.target;
  }
}

TEST(OdsRead, NamedRangesAreAddressesOfTheirSheet) {
  const struct {
    const char* sheet;
    const char* name;
    std::optional<Value> expected;  // nullopt: the name is refused on this sheet
  } cases[] = {
      {"Values", "Total", Value::number(42)},
      {"Values", "total", Value::number(42)},  // names ignore the case of Latin letters
      {"日本語 シート", "JapaneseCell", Value::text("全角テキスト")},
      {"Values", "Block", Value::block()},
      {"Values", "JapaneseCell", std::nullopt},  // a cell of another sheet
      {"Values", "Missing", std::nullopt},
  };
  Application app;
  auto book = app.open(fixture("ods/libreoffice.ods"));
  ASSERT_TRUE(book) << book.error().reason;
  for (const auto& c : cases) {
    auto sheet = (*book)->worksheet(c.sheet);
    ASSERT_TRUE(sheet);
    auto value = sheet->value(c.name);
    if (!c.expected) {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error().code, ErrorCode::BadAddress);
      continue;
    }
    ASSERT_TRUE(value) << c.name << ": " << value.error().reason;
    EXPECT_EQ(*value, *c.expected) << c.name;
  }
}

TEST(OdsRead, TimeValuesAreDurations) {
  // As LibreOffice, Gnumeric and older OpenOffice write them; years and months have no length.
  const struct {
    const char* text;
    std::optional<double> days;
  } cases[] = {
      {"PT10H20M30S", (10 * 3600 + 20 * 60 + 30) / 86400.0},
      {"PT36H00M00S", 1.5},
      {"P0Y0M0DT01H02M03.5S", (3600 + 120 + 3.5) / 86400.0},
      {"P1DT12H", 1.5},
      {"-PT06H", -0.25},
      {"PT0.5S", 0.5 / 86400},
      {"P1M", std::nullopt},
      {"PT", std::nullopt},
      {"10:20:30", std::nullopt},
      {"PT1H2X", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto days = ods::parseDuration(c.text);
    ASSERT_EQ(days.has_value(), c.days.has_value()) << c.text;
    if (days) {
      EXPECT_NEAR(*days, *c.days, 1e-12) << c.text;
    }
  }
}
