// Writing texts back into ods files written by LibreOffice and Gnumeric: LibreOffice reads the
// saved file with the new texts and every other cell as before; every zip entry but content.xml
// keeps its compressed bytes, the stored mimetype stays first; refusals leave the file as it was.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <memory>

#include "common/atomic_file.h"
#include "spreadsheet/ods_test_support.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using test::fixture;

namespace {

struct Entry {
  std::string name;
  std::uint16_t method;
  std::string raw;  // the compressed bytes
};

std::vector<Entry> zipEntries(const std::filesystem::path& path) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  EXPECT_TRUE(zip) << path;
  std::vector<Entry> entries;
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip.get(), 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip.get(), i, 0, &st);
    Entry e{st.name, st.comp_method, std::string(st.comp_size, '\0')};
    zip_file_t* file = zip_fopen_index(zip.get(), i, ZIP_FL_COMPRESSED);
    if (file) {
      zip_fread(file, e.raw.data(), e.raw.size());
      zip_fclose(file);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string entryText(const std::filesystem::path& path, const char* name) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  zip_stat_t st;
  if (!zip || zip_stat(zip.get(), name, 0, &st) != 0) return {};
  std::string bytes(st.size, '\0');
  zip_file_t* file = zip_fopen(zip.get(), name, 0);
  zip_fread(file, bytes.data(), bytes.size());
  zip_fclose(file);
  return bytes;
}

struct Edit {
  const char* sheet;
  const char* address;
  std::string text;
};

std::filesystem::path copied(const test::TempDir& dir, const std::string& book) {
  const auto target = dir / (book + ".ods");
  std::filesystem::copy_file(fixture("ods/" + book + ".ods"), target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return target;
}

}  // namespace

TEST(OdsWrite, LibreOfficeReadsTheNewTextsAndEveryOtherCellAsBefore) {
  // Cells of every kind of place: a plain text, a number, a formula, a styled formula, a date,
  // a styled cell of a repeated empty run, one of a repeated run of numbers, inside the repeated
  // empty rows (row and cell split), past the row's last cell, past the table's last row; texts
  // with markup, spaces and line ends.
  const std::vector<Edit> edits = {
      {"Values", "A1", "new <&> 書き戻し"},
      {"Values", "F1", "1E+20 as text"},
      {"Values", "A3", "was =B1*2"},
      {"Values", "G3", "was bold =B1+1"},
      {"Values", "A2", "  lead, inner  and trail  "},
      {"Values", "D5", "in a run"},
      {"Values", "B5", "between sevens"},
      {"Values", "C500", "two\nlines"},
      {"Values", "D500", "beside"},
      {"Values", "B501", "next row"},
      {"Values", "AMJ12", "last column"},
      {"Values", "B1100", "past the end"},
      {"Second", "A1", ""},
      {"Second", "F9", ""},
      {"日本語 シート", "C3", "三"},
  };
  for (const std::string book : {"libreoffice", "gnumeric"}) {
    SCOPED_TRACE(book);
    test::TempDir dir;
    const auto file = copied(dir, book);
    const auto before = test::ods::shownCells(book);
    {
      Application app;
      auto opened = app.open(file);
      ASSERT_TRUE(opened) << opened.error().reason;
      for (const auto& e : edits) {
        auto sheet = (*opened)->worksheet(e.sheet);
        ASSERT_TRUE(sheet);
        auto set = sheet->setText(e.address, e.text);
        ASSERT_TRUE(set) << e.address << ": " << set.error().reason;
      }
      auto saved = (*opened)->save();
      ASSERT_TRUE(saved) << saved.error().reason;
      // Reads after the save see the file as saved.
      auto sheet = (*opened)->worksheet("Values");
      auto value = sheet->value("C500");
      ASSERT_TRUE(value);
      EXPECT_EQ(*value, Value::text("two\nlines"));
    }

    // LibreOffice: the new texts, and every other cell as it showed before.
    auto shown = test::ods::shownNow(file, dir / "csv");
    std::map<std::string, std::string> written;
    for (const auto& e : edits) written[std::string(e.sheet) + "!" + e.address] = e.text;
    for (const auto& [key, text] : written) EXPECT_EQ(shown[key], text) << key;
    for (const auto& c : before) {
      const std::string key = c.sheet + "!" + c.address;
      if (written.count(key) || c.kind == "value") continue;
      EXPECT_EQ(shown[key], c.text) << key;
    }
    // Our own reader agrees.
    Application app;
    auto reopened = app.open(file);
    ASSERT_TRUE(reopened);
    for (const auto& e : edits) {
      auto value = (*reopened)->worksheet(e.sheet)->value(e.address);
      ASSERT_TRUE(value);
      EXPECT_EQ(textOf(*value), e.text) << e.address;
    }

    // The package: the same entries in the same order, every one but content.xml byte for byte.
    const auto original = zipEntries(fixture("ods/" + book + ".ods"));
    const auto now = zipEntries(file);
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(now.front().name, "mimetype");
    EXPECT_EQ(now.front().method, ZIP_CM_STORE);
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].name, original[i].name);
      if (now[i].name != "content.xml") {
        EXPECT_TRUE(now[i].raw == original[i].raw) << now[i].name;
      }
    }
  }
}

TEST(OdsWrite, OneCellChangesOnlyItsOwnRowOfTheContent) {
  // The cell keeps its style and loses its formula and value; the bytes before and after its row
  // element are those of the original.
  test::TempDir dir;
  const auto file = copied(dir, "libreoffice");
  const std::string before = entryText(file, "content.xml");
  {
    Application app;
    auto book = app.open(file);
    ASSERT_TRUE(book);
    ASSERT_TRUE((*book)->worksheet("Values")->setText("G3", "text"));
    ASSERT_TRUE((*book)->save());
  }
  const std::string after = entryText(file, "content.xml");
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  const size_t rowStart = before.rfind("<table:table-row", prefix);
  const size_t rowEnd = before.find("</table:table-row>", before.size() - suffix);
  ASSERT_NE(rowStart, std::string::npos);
  EXPECT_EQ(before.find("<table:table-row", rowStart + 1), before.find("<table:table-row", before.size() - suffix))
      << "the change reaches beyond one row";
  EXPECT_LE(before.size() - suffix, rowEnd);
  const std::string changed = after.substr(prefix, after.size() - suffix - prefix);
  EXPECT_EQ(changed.find("formula"), std::string::npos) << changed;
  EXPECT_EQ(changed.find("office:value="), std::string::npos) << changed;
  // The style attribute of G3 sits before the change or inside it, unchanged.
  const size_t cellStart = before.rfind("<table:table-cell", prefix);
  const std::string originalCell = before.substr(cellStart, before.find('>', cellStart) - cellStart);
  const size_t style = originalCell.find("table:style-name=\"");
  ASSERT_NE(style, std::string::npos) << originalCell;
  const std::string styleAttribute = originalCell.substr(style, originalCell.find('"', style + 18) + 1 - style);
  const size_t newCellStart = after.rfind("<table:table-cell", prefix);
  const std::string newCell =
      after.substr(newCellStart, after.find("</table:table-cell>", newCellStart) - newCellStart);
  EXPECT_NE(newCell.find(styleAttribute), std::string::npos) << newCell;
  EXPECT_NE(newCell.find("office:value-type=\"string\" calcext:value-type=\"string\"><text:p>text</text:p>"),
            std::string::npos)
      << newCell;
}

TEST(OdsWrite, RefusedCellsAndFailedSavesLeaveTheFileAsItWas) {
  const struct {
    const char* address;
    std::string text;
    const char* reasonHolds;
  } refusals[] = {
      {"A1013", "x", "matrix"},  // the anchor of a 2x1 matrix formula
      {"B1013", "x", "matrix"},  // inside it
      {"B10", "x", "merged"},    // covered by A10:B11
      {"A11", "x", "merged"},   {"A1", std::string("bell\x07"), "control character"},
  };
  test::TempDir dir;
  const auto file = copied(dir, "libreoffice");
  const std::string original = test::readFile(file);
  Application app;
  auto book = app.open(file);
  ASSERT_TRUE(book);
  auto sheet = (*book)->worksheet("Values");
  for (const auto& r : refusals) {
    auto set = sheet->setText(r.address, r.text);
    ASSERT_FALSE(set) << r.address;
    EXPECT_EQ(set.error().code, ErrorCode::Refused) << r.address;
    EXPECT_NE(set.error().reason.find(r.reasonHolds), std::string::npos) << set.error().reason;
  }
  EXPECT_FALSE((*book)->hasPendingEdits());
  // Next to the matrix a cell may change; a failing replace keeps the original byte for byte.
  ASSERT_TRUE(sheet->setText("C1013", "ok"));
  setReplaceFailureForTesting(ReplaceStep::Rename);
  EXPECT_FALSE((*book)->save());
  setReplaceFailureForTesting(ReplaceStep::None);
  EXPECT_TRUE(test::readFile(file) == original);
  // Another program's save in between is never overwritten.
  test::writeFile(file, original + " ");
  EXPECT_FALSE((*book)->save());
  EXPECT_TRUE(test::readFile(file) == original + " ");
}

TEST(OdsWrite, TextsComeBackAsWritten) {
  // What whitespace collapsing, markup and line ends would change survives a round trip
  // through our own reader (LibreOffice drops tabs from cell text, so it is not asked here).
  const std::string texts[] = {
      "tab\there", " one leading", "trailing ",      "a  b   c",      "\n", "x\r\ny", "<p>&amp;</p>",
      "",          "   ",          "全角　スペース", "\t\tlead tabs",
  };
  test::TempDir dir;
  const auto file = copied(dir, "gnumeric");
  {
    Application app;
    auto book = app.open(file);
    ASSERT_TRUE(book);
    auto sheet = (*book)->worksheet("Second");
    for (size_t i = 0; i < std::size(texts); ++i) ASSERT_TRUE(sheet->setText("C" + std::to_string(i + 1), texts[i]));
    ASSERT_TRUE((*book)->save());
  }
  Application app;
  auto book = app.open(file);
  ASSERT_TRUE(book);
  auto sheet = (*book)->worksheet("Second");
  for (size_t i = 0; i < std::size(texts); ++i) {
    auto value = sheet->value("C" + std::to_string(i + 1));
    ASSERT_TRUE(value);
    const std::string expected = texts[i] == "x\r\ny" ? "x\ny" : texts[i];
    EXPECT_EQ(textOf(*value), expected) << i;
    EXPECT_EQ(value->isEmpty(), texts[i].empty()) << i;
  }
}

TEST(OdsWrite, ASaveThatWouldNotOpenAgainLeavesTheFileAsItWas) {
  // The last directory entry's comment ends in what looks like a zip64 end locator, and 20 other
  // bytes stand between the directory and the end record: the archive reads here. libzip's
  // rewrite drops those bytes, and the written file would then not open. Written by Python's
  // zipfile from a LibreOffice file, the bytes inserted after.
  test::TempDir dir;
  const auto file = dir / "locator.ods";
  const std::string script =
      "import sys, zipfile, struct\n"
      "src = zipfile.ZipFile(sys.argv[1])\n"
      "infos = sorted(src.infolist(), key=lambda i: i.filename == 'META-INF/manifest.xml')\n"
      "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
      "    for n, info in enumerate(infos):\n"
      "        entry = zipfile.ZipInfo(info.filename, date_time=info.date_time)\n"
      "        entry.compress_type = info.compress_type\n"
      "        if n == len(infos) - 1:\n"
      "            entry.comment = b'xxxxPK\\x06\\x07' + struct.pack('<IQI', 0, 16, 1)\n"
      "        out.writestr(entry, src.read(info.filename))\n"
      "data = open(sys.argv[2], 'rb').read()\n"
      "end = data.rfind(b'PK\\x05\\x06')\n"
      "open(sys.argv[2], 'wb').write(data[:end] + b'J' * 20 + data[end:])\n";
  test::writeFile(dir / "make.py", script);
  ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" +
                             fixture("writers/covered.ods").string() + "' '" + file.string() + "'"),
            0);
  const std::string original = test::readFile(file);
  Application app;
  auto book = app.open(file);
  ASSERT_TRUE(book) << book.error().reason;
  auto sheet = (*book)->worksheet("Merged");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->setText("A1", "new"));
  const auto saved = (*book)->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().reason.find("would not open again"), std::string::npos) << saved.error().reason;
  EXPECT_TRUE(test::readFile(file) == original);
  // The workbook stays readable, its edit still pending.
  auto value = sheet->value("A1");
  ASSERT_TRUE(value);
  EXPECT_EQ(textOf(*value), "new");
}
