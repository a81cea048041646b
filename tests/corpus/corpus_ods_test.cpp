// The sweep over ods files (the corpus holds none of its own: the fixture step has LibreOffice
// save a spread of the corpus's workbooks as .ods), together with the ods fixtures and damaged
// variants of them: every file opens or fails with a reason, every worksheet reads, and a
// write-back changes only the written cells.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>

#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

std::vector<std::filesystem::path> odsFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".ods") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> gridCells() {
  std::vector<std::string> cells;
  for (int row = 1; row <= 20; ++row)
    for (char column = 'A'; column <= 'J'; ++column) cells.push_back(column + std::to_string(row));
  return cells;
}

// A copy of `source` whose content.xml is `content`, every other entry as it was.
void withContent(const std::filesystem::path& source, const std::filesystem::path& target, const std::string& content) {
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  int error = 0;
  zip_t* zip = zip_open(target.c_str(), 0, &error);
  ASSERT_TRUE(zip);
  zip_source_t* data = zip_source_buffer(zip, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(zip, "content.xml", data, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
}

std::string contentOf(const std::filesystem::path& path) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  zip_stat_t st;
  if (!zip || zip_stat(zip.get(), "content.xml", 0, &st) != 0) return {};
  std::string bytes(st.size, '\0');
  zip_file_t* file = zip_fopen(zip.get(), "content.xml", 0);
  zip_fread(file, bytes.data(), bytes.size());
  zip_fclose(file);
  return bytes;
}

}  // namespace

TEST(CorpusOds, EveryFileOpensReadsAndTakesTexts) {
  auto files = odsFiles(test::fixture("ods/corpus"));
  if (!test::sharedCorpus()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  ASSERT_GE(files.size(), 20u) << "LibreOffice converted too few corpus workbooks";
  for (const auto& folder : {"ods", "writers", "writers/sheetjs"})
    for (const auto& fixture : odsFiles(test::fixture(folder))) files.push_back(fixture);
  const auto cells = gridCells();
  const std::string written = "corpus <&>  書き戻し";
  test::TempDir dir;
  Application app;
  size_t saved = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto copy = dir / "copy.ods";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    std::map<std::string, std::vector<std::string>> before;
    {
      auto book = app.open(copy);
      if (!book) {
        EXPECT_FALSE(book.error().reason.empty());
        continue;
      }
      EXPECT_TRUE((*book)->activeSheet());
      bool refused = false;
      for (const auto& name : (*book)->worksheets()) {
        auto sheet = (*book)->worksheet(name);
        ASSERT_TRUE(sheet) << name;
        for (auto& value : sheet->values(cells)) {
          EXPECT_TRUE(value) << name << ": " << value.error().reason;
          before[name].push_back(value ? textOf(value.value()).value_or("#") : "!");
        }
        for (const char* address : {"B2", "K30"})
          if (auto set = sheet->setText(address, written); !set) {
            EXPECT_FALSE(set.error().reason.empty());
            refused = true;
          }
      }
      if (refused || before.empty()) continue;
      auto result = (*book)->save();
      ASSERT_TRUE(result) << result.error().reason;
      ++saved;
    }
    auto book = app.open(copy);
    ASSERT_TRUE(book) << "the saved copy does not open: " << book.error().reason;
    for (const auto& [name, texts] : before) {
      auto sheet = (*book)->worksheet(name);
      ASSERT_TRUE(sheet) << name;
      auto after = sheet->values(cells);
      for (size_t i = 0; i < cells.size(); ++i) {
        const std::string text = after[i] ? textOf(after[i].value()).value_or("#") : "!";
        EXPECT_EQ(text, cells[i] == "B2" ? written : texts[i]) << name << "!" << cells[i];
      }
      auto far = sheet->value("K30");
      ASSERT_TRUE(far);
      EXPECT_EQ(textOf(*far), written) << name;
    }
  }
  EXPECT_GT(saved, files.size() / 2);
}

TEST(CorpusOds, DamagedContentFailsThatFileOnly) {
  // content.xml cut at many places, with hostile repeats, with a DOCTYPE, and the package cut:
  // each either reads or fails with a reason, and never takes unbounded time or memory.
  const auto source = test::fixture("ods/libreoffice.ods");
  const std::string content = contentOf(source);
  ASSERT_FALSE(content.empty());
  std::vector<std::string> variants;
  for (size_t cut = 1; cut < 16; ++cut) variants.push_back(content.substr(0, content.size() * cut / 16));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = content;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  variants.push_back(
      replaced("table:number-columns-repeated=\"", "table:number-columns-repeated=\"99999999999999999999"));
  variants.push_back(replaced("table:number-rows-repeated=\"", "table:number-rows-repeated=\"4294967296"));
  variants.push_back(replaced("<text:s text:c=\"", "<text:s text:c=\"999999999"));
  variants.push_back(replaced("office:value=\"", "office:value=\"x"));
  variants.push_back(replaced("office:date-value=\"", "office:date-value=\"99"));
  variants.push_back(replaced("table:number-matrix-rows-spanned=\"", "table:number-matrix-rows-spanned=\"4294967295"));
  variants.push_back(replaced("<table:table-row", "<table:table-row-group><table:table-row"));
  variants.push_back(
      replaced("<office:document-content", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><office:document-content"));
  test::TempDir dir;
  Application app;
  const auto cells = gridCells();
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    const auto file = dir / ("v" + std::to_string(i) + ".ods");
    withContent(source, file, variants[i]);
    auto book = app.open(file);
    if (!book) {
      EXPECT_FALSE(book.error().reason.empty());
      continue;
    }
    for (const auto& name : (*book)->worksheets()) {
      auto sheet = (*book)->worksheet(name);
      for (auto& value : sheet->values(cells)) {
        if (!value) {
          EXPECT_FALSE(value.error().reason.empty());
        }
      }
      if (auto set = sheet->setText("C7", "x"); !set) {
        EXPECT_FALSE(set.error().reason.empty());
      }
    }
    if (auto saved = (*book)->save(); !saved) {
      EXPECT_FALSE(saved.error().reason.empty());
    }
  }
  const std::string whole = test::readFile(source);
  for (size_t cut = 1; cut < 8; ++cut) {
    const auto file = dir / "cut.ods";
    test::writeFile(file, std::string_view(whole).substr(0, whole.size() * cut / 8));
    auto book = app.open(file);
    if (!book) {
      EXPECT_FALSE(book.error().reason.empty()) << cut;
    }
  }
}
