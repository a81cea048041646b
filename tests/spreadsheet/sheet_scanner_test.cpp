// The fast sheet scanner against expat: the same events for every document it reads, a hand
// back for every document outside what it knows, on hand-made documents, the fixtures and every
// part of the shared corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/workbook.h"
#include "support/test_support.h"
#include "support/xml_event_log.h"

using namespace tablinor;
using namespace tablinor::spreadsheet::package;

namespace {

struct Read {
  std::string log;
  bool ok = false;  // expat: parsed; scanner: not handed back
  bool stopped = false;
};

Read viaExpat(const std::string& document, std::size_t stopAfter = 0) {
  test::XmlEventLog events(stopAfter);
  XmlParser parser(events, "part");
  auto status = parser.feed(document, true);
  return Read{events.log(), status.ok(), status.ok() && *status == XmlParser::Status::Stopped};
}

Read viaScanner(const std::string& document, std::size_t chunk, std::size_t stopAfter = 0) {
  test::XmlEventLog events(stopAfter);
  XmlParser watched(events, "part");
  FastXmlScanner scanner(events, watched, chunk);
  std::size_t at = 0;
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    const std::size_t n = std::min(capacity, document.size() - at);
    std::memcpy(buffer, document.data() + at, n);
    at += n;
    return n;
  });
  EXPECT_TRUE(outcome.ok());
  const bool read = outcome.ok() && *outcome != FastXmlScanner::Outcome::HandedBack;
  return Read{events.log(), read, read && *outcome == FastXmlScanner::Outcome::Stopped};
}

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string sheet(const std::string& rows, const std::string& rootAttributes = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"") + kMain +
         "\"" + rootAttributes + "><sheetData>" + rows + "</sheetData></worksheet>";
}

// Every worksheet, shared-strings and workbook part of a package, inflated.
std::vector<std::pair<std::string, std::string>> xmlParts(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> parts;
  auto zip = ZipArchive::open(file);
  if (!zip) return parts;
  for (std::size_t i = 0; i < zip->entryCount(); ++i) {
    const std::string& n = zip->entry(i).name;
    if (!n.ends_with(".xml") && !n.ends_with(".rels")) continue;
    auto bytes = zip->readAll(i, kMaxSheetBytes);
    if (bytes) parts.emplace_back(n, std::move(*bytes));
  }
  return parts;
}

std::vector<std::filesystem::path> workbooksUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".xlsx" || ext == ".xlsm")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A copy of an openpyxl workbook with the given parts replaced.
std::filesystem::path workbookWith(const test::TempDir& dir, const std::string& name,
                                   const std::map<std::string, std::string>& parts) {
  const auto path = dir / name;
  std::filesystem::copy_file(test::fixture("xlsx/openpyxl_values.xlsx"), path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), 0, &error);
  EXPECT_NE(zip, nullptr);
  if (!zip) return path;
  // libzip reads the buffers at zip_close.
  for (const auto& [part, xml] : parts) {
    zip_source_t* source = zip_source_buffer(zip, xml.data(), xml.size(), 0);
    EXPECT_GE(zip_file_add(zip, part.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(zip), 0);
  return path;
}

std::filesystem::path workbookWithSheet(const test::TempDir& dir, const std::string& name,
                                        const std::string& sheetXml) {
  return workbookWith(dir, name, {{"xl/worksheets/sheet1.xml", sheetXml}});
}

}  // namespace

TEST(SheetScanner, ReadsThePlainShapesWithTheEventsOfExpat) {
  const std::string main = kMain;
  const std::vector<std::string> documents = {
      sheet("<row r=\"1\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c>"
            "<c r=\"B1\"><f>SUM(A1:A2)</f><v>3.5</v></c></row>",
            " xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\""),
      sheet("<row><c t=\"inlineStr\"><is><t xml:space=\"preserve\"> a &amp; b &lt;&gt;&quot;&apos; </t>"
            "<rPh sb=\"0\" eb=\"1\"><t>\xE3\x82\xA2</t></rPh></is></c></row>"),
      sheet("<row r='2'   ><c r = 'C2' t = \"str\" ><v>line\r\nnext\rlast ]] > \xF0\x9F\x98\x80 "
            "\xE2\x82\xAC</v></c></row>"),
      "\xEF\xBB\xBF<x:worksheet xmlns:x=\"" + main +
          "\"><x:sheetData><x:row><x:c/><x:c r=\"B1\"/></x:row>"
          "</x:sheetData></x:worksheet>\n\n",
      "<worksheet xmlns=\"" + main + "\"><sheetData xmlns=\"\"><row><c><v>1</v></c></row></sheetData></worksheet>",
      "<?xml version='1.0' encoding='utf-8'?><a xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\"><p:b xmlns:p=\"urn:q\" p:x=\"3\"/>"
      "<p:c/>\t</a>",
      // A prefix bound again inside an element, used there and after it ends: its namespace is
      // the one in force at each tag, whatever the scanner remembered of it.
      "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:x=\"1\" q:x=\"2\"><p:b xmlns:p=\"urn:r\" p:y=\"3\"><p:d p:z=\"4\"/>"
      "<q:e q:v=\"6\"/></p:b><p:c p:w=\"5\"/></a>",
      "<?xml version=\"1.0\"?>\n<a/>",
      "<a b=\"x\ty\r\nz\rw&#9;&#13;&#10;&amp;&#x3C;\xE6\x97\xA5\" c='\"'>&#65;&#x1F600;&#xe9;&#0065;&#13;</a>",
  };
  for (const auto& document : documents)
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 18}) {
      const Read expected = viaExpat(document);
      const Read actual = viaScanner(document, chunk);
      ASSERT_TRUE(expected.ok) << document;
      EXPECT_TRUE(actual.ok) << "handed back: " << document;
      EXPECT_EQ(actual.log, expected.log) << "pieces of " << chunk << " bytes: " << document;
    }
}

TEST(SheetScanner, HandsBackWhatItDoesNotKnowAndEveryFaultExpatReports) {
  struct Case {
    const char* what;
    std::string document;
    bool wellFormed;  // whether expat reads it
  };
  const std::vector<Case> cases = {
      {"comment", "<a><!-- x --></a>", true},
      {"CDATA section", "<a><![CDATA[<x>]]></a>", true},
      {"DOCTYPE", "<!DOCTYPE a><a/>", false},  // XmlParser refuses every DOCTYPE
      {"processing instruction", "<a><?pi x?></a>", true},
      {"non-ASCII name", "<\xC3\xA9/>", true},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", true},
      {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
      {"unknown entity", "<a>&nbsp;</a>", false},
      {"reference to a character XML does not allow", "<a>&#0;&#xD800;</a>", false},
      {"reference past U+10FFFF", "<a b=\"&#x110000;\"/>", false},
      {"reference with a capital X", "<a>&#X41;</a>", false},
      {"reference without digits", "<a>&#;</a>", false},
      {"< in an attribute", "<a b=\"<\"/>", false},
      {"tags that do not match", "<a><b></a></b>", false},
      {"unbound prefix", "<p:a/>", false},
      {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", false},
      {"same attribute by namespace", "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", false},
      {"no space between attributes", "<a x=\"1\"y=\"2\"/>", false},
      {"text after the root", "<a/>x", false},
      {"a second root", "<a/><b/>", false},
      {"]]> in text", "<a>]]></a>", false},
      {"invalid UTF-8", "<a>\xC0\xAF</a>", false},
      {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false},
      {"surrogate", "<a>\xED\xA0\x80</a>", false},
      {"control character", "<a>\x01</a>", false},
      {"unclosed root", "<a><b/>", false},
      {"empty document", "", false},
      {"empty prefix binding", "<a xmlns:p=\"\"/>", false},
      {"declaration not first", " <?xml version=\"1.0\"?><a/>", false},
      {"more attributes than any writer uses",
       [] {
         std::string tag = "<a";
         for (int i = 0; i < 200; ++i) tag += " a" + std::to_string(i) + "=\"1\"";
         return tag + "/>";
       }(),
       true},
      {"more namespace declarations than any writer uses",
       [] {
         std::string doc;
         for (int i = 0; i < 300; ++i) doc += "<e xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\">";
         for (int i = 0; i < 300; ++i) doc += "</e>";
         return doc;
       }(),
       true},
  };
  for (const auto& c : cases)
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 18}) {
      EXPECT_EQ(viaExpat(c.document).ok, c.wellFormed) << c.what;
      EXPECT_FALSE(viaScanner(c.document, chunk).ok) << c.what << " was read by the scanner";
    }
}

TEST(SheetScanner, StopsAfterTheSameEventAsExpat) {
  const std::string document = sheet(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"/></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c></row>");
  for (std::size_t stopAfter = 1; stopAfter <= 16; ++stopAfter)
    for (std::size_t chunk : {std::size_t{2}, std::size_t{1} << 18}) {
      const Read expected = viaExpat(document, stopAfter);
      const Read actual = viaScanner(document, chunk, stopAfter);
      ASSERT_TRUE(actual.ok) << stopAfter;
      EXPECT_EQ(actual.stopped, expected.stopped) << stopAfter;
      EXPECT_EQ(actual.log, expected.log) << "stopped after event " << stopAfter;
    }
}

TEST(SheetScanner, EveryPartOfTheFixturesAndTheCorpusGivesTheEventsOfExpat) {
  std::vector<std::filesystem::path> files = workbooksUnder(test::fixture());
  const auto corpus = test::sharedCorpus();
  if (corpus) {
    const auto more = workbooksUnder(*corpus);
    files.insert(files.end(), more.begin(), more.end());
  } else {
    std::cout << "the shared corpus (../shared/corpus) is not there: only the fixtures were compared\n";
  }
  ASSERT_FALSE(files.empty());
  std::size_t parts = 0, read = 0, sheets = 0, sheetsRead = 0;
  for (const auto& file : files)
    for (const auto& [name, bytes] : xmlParts(file)) {
      const Read expected = viaExpat(bytes);
      const Read actual = viaScanner(bytes, std::size_t{1} << 16);
      const bool isSheet = name.find("worksheets/") != std::string::npos;
      ++parts;
      sheets += isSheet;
      if (!actual.ok) continue;
      ++read;
      sheetsRead += isSheet;
      ASSERT_TRUE(expected.ok) << file << " " << name << ": the scanner read what expat refuses";
      ASSERT_EQ(actual.log, expected.log) << file << " " << name;
    }
  std::cout << read << " of " << parts << " parts (" << sheetsRead << " of " << sheets
            << " worksheets) read by the scanner, the rest handed back\n";
  // The scanner exists for the worksheets real writers produce: it must read nearly all of them.
  EXPECT_GE(sheetsRead * 100, sheets * 95) << sheetsRead << " of " << sheets;
}

TEST(SheetScanner, CellsAreTheSameWhetherTheScannerOrExpatReadsThePart) {
  // One sheet written in shapes the scanner reads and in shapes it hands back to expat.
  const std::string head = std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>";
  const std::string tail = "<row r=\"3\"><c r=\"A3\"><v>9</v></c></row></sheetData></worksheet>";
  struct Case {
    const char* what;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {"plain", head +
                    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 &lt;x&gt;</t></is></c>"
                    "<c r=\"B1\"><v>2.5</v></c></row>" +
                    tail},
      {"character references", head +
                                   "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf&#xE9; &#60;x&#62;</t></is>"
                                   "</c><c r=\"B1\"><v>2.5</v></c></row>" +
                                   tail},
      {"comment", head +
                      "<row r=\"1\"><!-- first --><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 &lt;x&gt;</t></is></c>"
                      "<c r=\"B1\"><v>2.5</v></c></row>" +
                      tail},
      {"CDATA", head +
                    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 <![CDATA[<x>]]></t></is></c>"
                    "<c r=\"B1\"><v>2.5</v></c></row>" +
                    tail},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head +
                         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xE9 &lt;x&gt;</t></is></c>"
                         "<c r=\"B1\"><v>2.5</v></c></row>" +
                         tail},
      {"processing instruction", head +
                                     "<?writer x?><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 &lt;x&gt;"
                                     "</t></is></c><c r=\"B1\"><v>2.5</v></c></row>" +
                                     tail},
  };
  test::TempDir dir;
  spreadsheet::Application app;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto book = app.open(workbookWithSheet(dir, "case" + std::to_string(i) + ".xlsx", cases[i].xml));
    ASSERT_TRUE(book) << cases[i].what << ": " << book.error().reason;
    auto sheet = (*book)->activeSheet();
    ASSERT_TRUE(sheet) << cases[i].what;
    // The cells one at a time (stops early) and together with the last row.
    for (const auto& cells : {std::vector<std::string>{"A1"}, std::vector<std::string>{"B1"},
                              std::vector<std::string>{"A1", "B1", "A3", "C7"}}) {
      const auto values = sheet->values(cells);
      const std::map<std::string, std::string> expected{
          {"A1", "caf\xC3\xA9 <x>"}, {"B1", "2.5"}, {"A3", "9"}, {"C7", ""}};
      for (std::size_t c = 0; c < cells.size(); ++c) {
        ASSERT_TRUE(values[c]) << cases[i].what << " " << cells[c] << ": " << values[c].error().reason;
        EXPECT_EQ(spreadsheet::textOf(values[c].value()).value_or("?"), expected.at(cells[c]))
            << cases[i].what << " " << cells[c];
      }
    }
  }
  // A fault the scanner hands back is reported by expat, with its line.
  auto broken =
      app.open(workbookWithSheet(dir, "broken.xlsx", head + "<row r=\"1\"><c r=\"A1\"><v>1</c></row>" + tail));
  ASSERT_TRUE(broken) << broken.error().reason;
  auto value = (*broken)->activeSheet()->value("A1");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().code, ErrorCode::Damaged);
  EXPECT_NE(value.error().reason.find("not well-formed (line 1): mismatched tag"), std::string::npos)
      << value.error().reason;
}

TEST(SheetScanner, PackagePartsHandedBackAreReadByExpat) {
  // The relationships and the workbook, each once with a comment (handed back after the first
  // relationship or sheet was seen) and once without.
  test::TempDir dir;
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/><!-- c --><Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"/xl/worksheets/sheet1.xml\"/>"
      "</Relationships>";
  const std::string workbook =
      std::string("<workbook xmlns=\"") + kMain +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<bookViews><workbookView activeTab=\"1\"/></bookViews><sheets><sheet name=\"First\" sheetId=\"1\" "
      "r:id=\"rId1\"/>"
      "<!-- c --><sheet name=\"Second &amp; last\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
  auto plain = [](std::string xml) { return xml.replace(xml.find("<!-- c -->"), 10, ""); };
  spreadsheet::Application app;
  int n = 0;
  for (const bool relsComment : {false, true})
    for (const bool workbookComment : {false, true}) {
      const auto path = workbookWith(dir, "book" + std::to_string(n++) + ".xlsx",
                                     {{"xl/_rels/workbook.xml.rels", relsComment ? rels : plain(rels)},
                                      {"xl/workbook.xml", workbookComment ? workbook : plain(workbook)}});
      auto book = app.open(path);
      ASSERT_TRUE(book) << book.error().reason;
      EXPECT_EQ((*book)->worksheets(), (std::vector<std::string>{"First", "Second & last"}))
          << relsComment << workbookComment;
      auto active = (*book)->activeSheet();
      ASSERT_TRUE(active);
      EXPECT_EQ(active->name(), "Second & last");
    }
}
