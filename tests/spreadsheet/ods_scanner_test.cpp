// The fast scanner reading ods content.xml and styles.xml: the events of expat for every one of the
// fixtures and the shared corpus it reads, nearly all of them read, and a table handed back to
// expat halfway gives the cells it gives when read whole by either.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"
#include "support/xml_event_log.h"

using namespace tablinor;
using namespace tablinor::spreadsheet::package;

namespace {

// Runs the same XML through expat and through the fast scanner, logs the events of both as text
// and requires equal logs where the scanner reads a document to its end. The scanner may also hand
// a document back, which its helper reports through a flag, since the log then need not be
// complete. Another test works a level higher, on the cells an opened workbook gives, where a
// hand-back must make no difference. For expat the whole document goes in as one final chunk, and
// the flag turns false when it is refused.
std::string eventsOfExpat(const std::string& document, bool& parsed) {
  test::XmlEventLog events;
  XmlParser parser(events, "content.xml");
  parsed = parser.feed(document, true).ok();
  return events.log();
}

// A hand-back counts as a successful outcome, not as an error, so it fails no expectation here; it
// only sets read to false and leaves the judgement to the caller.
std::string eventsOfScanner(const std::string& document, bool& read) {
  test::XmlEventLog events;
  XmlParser watched(events, "content.xml");
  FastXmlScanner scanner(events, watched, std::size_t{1} << 16);
  std::size_t at = 0;
  // Serves the document piece by piece: at moves on by what was copied, and once it reaches the
  // end the callback returns 0.
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    const std::size_t n = std::min(capacity, document.size() - at);
    std::memcpy(buffer, document.data() + at, n);
    at += n;
    return n;
  });
  EXPECT_TRUE(outcome.ok());
  read = outcome.ok() && *outcome != FastXmlScanner::Outcome::HandedBack;
  return events.log();
}

std::vector<std::filesystem::path> odsUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  // The directory iterator would throw on a root that does not exist.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".ods") files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

// Gives one line for each visited cell, such as "Values 0,1 42" for B1, with row and column from
// zero, so that two books can be compared as strings.
std::string cellsOf(const std::filesystem::path& file) {
  spreadsheet::Application app;
  auto book = app.open(file);
  EXPECT_TRUE(book.ok()) << file;
  // EXPECT does not leave the function, so the failed result must be kept from being dereferenced.
  if (!book) return {};
  std::string cells;
  for (const std::string& name : (*book)->worksheets()) {
    auto sheet = (*book)->worksheet(name);
    EXPECT_TRUE(sheet.ok());
    if (!sheet) continue;
    auto visited = sheet->visitCells([&](const spreadsheet::SheetCell& cell) {
      cells += name + " " + std::to_string(cell.cell.row) + "," + std::to_string(cell.cell.column) + " " +
               spreadsheet::textOf(cell.value).value_or("(no text)") + "\n";
      return true;
    });
    EXPECT_TRUE(visited.ok()) << file << " " << name;
  }
  return cells;
}

}  // namespace

TEST(OdsScanner, EveryContentXmlOfTheFixturesAndTheCorpusGivesTheEventsOfExpat) {
  std::vector<std::filesystem::path> files = odsUnder(test::fixture());
  if (const auto corpus = test::sharedCorpus()) {
    const auto more = odsUnder(*corpus);
    files.insert(files.end(), more.begin(), more.end());
  }
  // With no files the loop would check nothing and the share at the end, 0 >= 0, would pass.
  ASSERT_FALSE(files.empty());
  std::size_t contents = 0, read = 0;
  for (const auto& file : files) {
    auto zip = ZipArchive::open(file);
    if (!zip) continue;  // encrypted or damaged on purpose
    for (const char* part : {"content.xml", "styles.xml", "settings.xml", "META-INF/manifest.xml"}) {
      const auto index = zip->locate(part);
      if (!index) continue;
      auto bytes = zip->readAll(*index, kMaxSheetBytes);
      if (!bytes) continue;
      bool parsed = false, scanned = false;
      const std::string expected = eventsOfExpat(*bytes, parsed);
      const std::string actual = eventsOfScanner(*bytes, scanned);
      const bool isContent = std::string(part) == "content.xml";
      // Counted before the hand-back check, so that a document handed back lowers the share; the
      // other parts are compared but not counted.
      contents += isContent;
      if (!scanned) continue;
      read += isContent;
      // The scanner must not be more lenient than expat: what it reads to the end has to be
      // well-formed for both.
      ASSERT_TRUE(parsed) << file << " " << part << ": the scanner read what expat refuses";
      ASSERT_EQ(actual, expected) << file << " " << part;
    }
  }
  std::cout << read << " of " << contents << " content.xml read by the scanner, the rest handed back\n";
  // At least nine in ten, in whole numbers: 9 of 10 gives 900 >= 900 and passes, 8 of 10 gives 800
  // and fails.
  EXPECT_GE(read * 100, contents * 90) << read << " of " << contents;
}

TEST(OdsScanner, ATableHandedBackHalfwayGivesTheCellsOfAWholeRead) {
  test::TempDir dir;
  const auto whole = dir / "whole.ods";
  const auto handedBack = dir / "handed_back.ods";
  std::filesystem::copy_file(test::fixture("ods/libreoffice.ods"), whole);
  std::filesystem::copy_file(whole, handedBack);
  std::string content;
  {
    auto zip = ZipArchive::open(whole);
    ASSERT_TRUE(zip.ok());
    auto bytes = zip->readAll(*zip->locate("content.xml"), kMaxSheetBytes);
    ASSERT_TRUE(bytes.ok());
    content = *bytes;
  }
  // A comment, which the scanner does not read, after the first row of the first table.
  const auto firstRowEnd = content.find("</table:table-row>");
  ASSERT_NE(firstRowEnd, std::string::npos);
  // The comment goes right behind the end tag, so one row has been scanned when the hand-back
  // comes and the remaining rows are still to be read.
  content.insert(firstRowEnd + std::strlen("</table:table-row>"), "<!-- the scanner hands back here -->");
  int error = 0;
  zip_t* zip = zip_open(handedBack.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  // The last argument 0 leaves the buffer with the caller: libzip reads it only in zip_close, so
  // content must stay alive and unchanged until then.
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(zip, "content.xml", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);

  const std::string cells = cellsOf(whole);
  // Two empty strings would be equal too; these known cells show that the reading gave something.
  EXPECT_NE(cells.find("Values 0,0 plain\n"), std::string::npos) << cells;
  EXPECT_NE(cells.find("Values 0,1 42\n"), std::string::npos) << cells;
  EXPECT_EQ(cellsOf(handedBack), cells);

  // The same two files again, now asking for single addresses instead of visiting all cells.
  spreadsheet::Application app;
  for (const auto& file : {whole, handedBack}) {
    auto book = app.open(file);
    ASSERT_TRUE(book.ok());
    auto sheet = (*book)->worksheet("Values");
    ASSERT_TRUE(sheet.ok());
    const std::vector<std::string> addresses{"A1", "B1", "C1"};
    auto values = sheet->values(addresses);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(spreadsheet::textOf(*values[0]), "plain") << file;
    EXPECT_EQ(spreadsheet::textOf(*values[1]), "42") << file;
    EXPECT_EQ(spreadsheet::textOf(*values[2]), "0.1") << file;
  }
}

TEST(OdsScanner, TwoAttributesOfOneLocalNameAreReadOnlyInTwoNamespaces) {
  const std::string twoNamespaces = "<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><c a:x=\"1\" b:x=\"2\" y=\"3\"/></r>";
  // Both prefixes stand for urn:a, so a:x and b:x are the same name twice.
  const std::string oneNamespace = "<r xmlns:a=\"urn:a\" xmlns:b=\"urn:a\"><c a:x=\"1\" b:x=\"2\"/></r>";
  // An attribute without a prefix is in no namespace, so x and a:x differ and expat accepts them.
  const std::string unprefixed = "<r xmlns:a=\"urn:a\"><c x=\"1\" a:x=\"2\"/></r>";
  bool parsed = false, scanned = false;
  const std::string expected = eventsOfExpat(twoNamespaces, parsed);
  EXPECT_TRUE(parsed);
  EXPECT_EQ(eventsOfScanner(twoNamespaces, scanned), expected);
  EXPECT_TRUE(scanned);
  // Expat refuses the same name twice after the prefixes are resolved: the scanner hands it back.
  eventsOfExpat(oneNamespace, parsed);
  EXPECT_FALSE(parsed);
  eventsOfScanner(oneNamespace, scanned);
  EXPECT_FALSE(scanned);
  // Without a prefix on one of them: left to expat too.
  eventsOfExpat(unprefixed, parsed);
  EXPECT_TRUE(parsed);
  eventsOfScanner(unprefixed, scanned);
  EXPECT_FALSE(scanned);
}
