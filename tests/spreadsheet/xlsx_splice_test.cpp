// The write-back splices a sheet part through the fast scanner, and through expat where the
// scanner hands the part back. Held against each other and against openpyxl over every xlsx of
// the fixtures and of the shared corpus:
// - the scanner's splice gives, byte for byte, the part expat's gives (or the same refusal), for
//   a table of targets: an existing cell, a cell cleared, new cells in and past the data;
// - a file written that way reads in openpyxl with only the written cell changed, and every
//   other zip entry keeps its compressed bytes.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "spreadsheet/cell_address.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/sheet_rewrite.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> xlsxFilesUnder(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".xlsx" || ext == ".xlsm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

CellRef cellAt(std::string_view address) { return parseAddress(address)->first; }

// The targets of one rewrite, sorted by cell as rewriteSheet takes them.
const std::vector<std::vector<xlsx::CellText>>& targetTable() {
  static const std::vector<std::vector<xlsx::CellText>> table = {
      {{cellAt("B2"), "書き戻し <&> text"}},                                          // most often an existing cell
      {{cellAt("A1"), ""}},                                                           // cleared
      {{cellAt("C5000"), " new row past the data "}},                                 // a row appended
      {{cellAt("A1"), "x"}, {cellAt("D3"), "y\r\nz"}, {cellAt("AA100"), "_x0041_"}},  // several at once
  };
  return table;
}

std::string inflated(const package::DeflatedPart& part) {
  std::string out(part.size, '\0');
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                 &libdeflate_free_decompressor);
  std::size_t n = 0;
  if (libdeflate_deflate_decompress(d.get(), part.compressed.data(), part.compressed.size(), out.data(), out.size(),
                                    &n) != LIBDEFLATE_SUCCESS ||
      n != part.size)
    return "<does not inflate to its size>";
  if (libdeflate_crc32(0, out.data(), out.size()) != part.crc) return "<CRC-32 differs>";
  return out;
}

// What a rewrite gave, to compare: the part's bytes or the refusal.
std::string outcome(const Result<xlsx::RewrittenSheet>& rewritten) {
  if (!rewritten) return "refused: " + rewritten.error().reason;
  std::string out = rewritten->formulaReplaced ? "formula replaced\n" : "\n";
  if (rewritten->part) out += inflated(*rewritten->part);
  return out;
}

class EventsIgnored final : public package::XmlHandler {
 public:
  void startElement(const package::XmlName&, const char**) override {}
  void endElement(const package::XmlName&) override {}
};

// Whether the fast scanner reads the part to its end without handing it back.
bool scannerReadsWhole(const package::ZipArchive& zip, zip_uint64_t index) {
  auto entry = package::ZipEntryStream::open(zip, index, package::kMaxSheetBytes);
  if (!entry) return false;
  EventsIgnored handler;
  package::XmlParser watched(handler, "part");
  package::FastXmlScanner scanner(handler, watched);
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) { return entry->read(buffer, capacity); });
  return outcome && *outcome == package::FastXmlScanner::Outcome::Done;
}

struct SpliceCount {
  std::size_t parts = 0;
  std::size_t readByScanner = 0;
};

// Every worksheet part of every file, every row of the target table, both passes, writing and
// checking only.
SpliceCount expectScannerSplicesAsExpat(const std::vector<fs::path>& files) {
  SpliceCount count;
  for (const auto& file : files) {
    auto zip = package::ZipArchive::open(file);
    if (!zip) continue;
    auto pkg = xlsx::readPackage(*zip);
    if (!pkg) continue;
    for (const auto& sheet : pkg->sheets) {
      if (sheet.entry.kind != SheetKind::Worksheet || sheet.part.empty()) continue;
      const auto index = zip->locate(sheet.part);
      if (!index) continue;
      ++count.parts;
      if (scannerReadsWhole(*zip, *index)) ++count.readByScanner;
      for (const auto& texts : targetTable())
        for (const bool checkOnly : {false, true}) {
          const auto fast = xlsx::rewriteSheet(*zip, *index, sheet.part, texts, checkOnly, xlsx::SheetPass::Scanner);
          const auto slow = xlsx::rewriteSheet(*zip, *index, sheet.part, texts, checkOnly, xlsx::SheetPass::Expat);
          EXPECT_EQ(outcome(fast), outcome(slow))
              << file << " " << sheet.part << ": " << texts.size() << " targets from " << formatCell(texts[0].cell)
              << (checkOnly ? ", check only" : "");
        }
    }
  }
  return count;
}

// Each entry's name and compressed bytes, in archive order.
std::vector<std::pair<std::string, std::string>> rawEntries(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip.get(), 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.comp_size, '\0');
    if (zip_file_t* f = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
      zip_fread(f, bytes.data(), bytes.size());
      zip_fclose(f);
    }
    entries.emplace_back(st.name, std::move(bytes));
  }
  return entries;
}

// Every cell openpyxl finds in each file (tests/support/independent_cells.py, one process):
// "sheet!address" -> "kind\tvalue"; a file it cannot read is left out.
std::map<fs::path, std::map<std::string, std::string>> openpyxlCells(const std::vector<fs::path>& files,
                                                                     const test::TempDir& dir) {
  {
    std::ofstream list(dir / "files.txt");
    for (const auto& f : files) list << f.string() << "\n";
  }
  const char* source = std::getenv("TABLINOR_SOURCE");
  const std::string script = std::string(source ? source : ".") + "/tests/support/independent_cells.py";
  std::string out;
  EXPECT_EQ(test::runCommand("/usr/bin/python3 '" + script + "' < '" + (dir / "files.txt").string() + "'", &out), 0);
  std::map<fs::path, std::map<std::string, std::string>> books;
  std::map<std::string, std::string>* current = nullptr;
  fs::path currentPath;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    if (f[0] == "FILE" && f.size() == 4) {
      currentPath = f[1];
      current = &books[currentPath];
    } else if (f[0] == "ERROR" && current) {
      books.erase(currentPath);
      current = nullptr;
    } else if (f[0] == "CELL" && current && f.size() == 5) {
      (*current)[f[1] + "!" + f[2]] = f[3] + "\t" + f[4];
    }
  }
  return books;
}

// Into a copy of each file: a text into A1 of its first worksheet (a cell no merged range hides
// from openpyxl), one save. The copies that saved read in openpyxl as their originals but for A1; every entry but the
// written sheet, the workbook part (marked for recalculation) and what a replaced formula takes along (calcChain, its
// relationship, its content type) keeps its compressed bytes and its place. Returns how many files were written and
// compared.
std::size_t expectOnlyTheWrittenCellChanged(const std::vector<fs::path>& files) {
  const std::string text = "splice 書き戻し <&>";
  test::TempDir dir;
  struct Written {
    fs::path original, copy;
    std::string sheet, sheetPart;
  };
  std::vector<Written> written;
  Application app;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path copy = dir / ("copy" + std::to_string(i) + files[i].extension().string());
    fs::copy_file(files[i], copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    auto book = app.open(copy);
    if (!book) continue;
    const auto sheets = (*book)->worksheets();
    if (sheets.empty()) continue;
    auto sheet = (*book)->worksheet(sheets[0]);
    if (!sheet || !sheet->setText("A1", text)) continue;
    auto saved = (*book)->save();
    if (!saved) {
      EXPECT_FALSE(saved.error().reason.empty()) << files[i];
      continue;
    }
    auto zip = package::ZipArchive::open(copy);
    auto pkg = zip ? xlsx::readPackage(*zip) : Result<xlsx::WorkbookPackage>(zip.error());
    if (!pkg) {
      ADD_FAILURE() << files[i] << ": the written copy does not open: " << pkg.error().reason;
      continue;
    }
    std::string part;
    for (const auto& s : pkg->sheets)
      if (s.entry.kind == SheetKind::Worksheet) {
        part = s.part;
        break;
      }
    written.push_back(Written{files[i], copy, sheets[0], part});
  }

  std::vector<fs::path> all;
  for (const auto& w : written) all.insert(all.end(), {w.original, w.copy});
  const auto cells = openpyxlCells(all, dir);
  std::size_t compared = 0;
  for (const auto& w : written) {
    const auto before = cells.find(w.original);
    const auto after = cells.find(w.copy);
    // openpyxl cannot read the original, or finds none of its cells (it reads no strict file).
    if (before == cells.end() || before->second.empty()) continue;
    if (after == cells.end()) {
      ADD_FAILURE() << w.original << ": openpyxl cannot read the written copy";
      continue;
    }
    auto expected = before->second;
    expected[w.sheet + "!A1"] = "text\t" + text;
    EXPECT_EQ(after->second, expected) << w.original;
    ++compared;

    const auto a = rawEntries(w.original);
    const auto b = rawEntries(w.copy);
    auto mayChange = [&](const std::string& name) {
      return name == w.sheetPart || name.ends_with("workbook.xml") || name.ends_with("workbook.xml.rels") ||
             name.ends_with("calcChain.xml") || name == "[Content_Types].xml";
    };
    std::size_t j = 0;
    for (const auto& [name, bytes] : a) {
      if (j < b.size() && b[j].first == name) {
        if (!mayChange(name)) {
          EXPECT_EQ(b[j].second, bytes) << w.original << ": " << name << " changed";
        }
        ++j;
      } else {
        EXPECT_TRUE(name.ends_with("calcChain.xml")) << w.original << ": " << name << " gone or moved";
      }
    }
    EXPECT_EQ(j, b.size()) << w.original << ": entries added";
  }
  return compared;
}

}  // namespace

TEST(XlsxSplice, TheScannerSplicesEveryFixturePartAsExpatDoes) {
  const auto count = expectScannerSplicesAsExpat(xlsxFilesUnder(test::fixture()));
  ASSERT_GT(count.parts, 20u);
  // The comparison holds the scanner to expat only where it reads: most parts must be its.
  EXPECT_GE(count.readByScanner * 4, count.parts * 3) << count.readByScanner << " of " << count.parts;
}

TEST(XlsxSplice, TheScannerSplicesEveryCorpusPartAsExpatDoes) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  const auto count = expectScannerSplicesAsExpat(xlsxFilesUnder(*corpus));
  ASSERT_GT(count.parts, 100u);
  EXPECT_GE(count.readByScanner * 2, count.parts) << count.readByScanner << " of " << count.parts;
}

TEST(XlsxSplice, OpenpyxlReadsEachWrittenFixtureWithOnlyTheWrittenCellChanged) {
  EXPECT_GE(expectOnlyTheWrittenCellChanged(xlsxFilesUnder(test::fixture())), 15u);
}

TEST(XlsxSplice, OpenpyxlReadsEachWrittenCorpusFileWithOnlyTheWrittenCellChanged) {
  const auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "the shared corpus (../shared/corpus) is not there: this test did not run";
  EXPECT_GE(expectOnlyTheWrittenCellChanged(xlsxFilesUnder(*corpus)), 80u);
}
