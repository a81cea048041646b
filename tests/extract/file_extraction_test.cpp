#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include "extract/file_extraction.h"
#include "extract/folder_search.h"
#include "extract/recording_host.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::extract;
using tablinor::test::RecordingHost;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// B2 holds "x-a,y-a"; C1 is empty.
const char* const kBook = "h1,h2\r\nk,\"x-a,y-a\"\r\n";

ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

std::string cellText(const fs::path& path, const char* address) {
  spreadsheet::Application app;
  auto book = app.open(path);
  if (!book) return "<" + book.error().reason + ">";
  auto value = (*book)->activeSheet()->value(address);
  return value ? spreadsheet::textOf(*value).value_or("<no text>") : "<" + value.error().reason + ">";
}

// Sets the file's modification time to the given local time; returns its text.
std::string setLocalMtime(const fs::path& path, int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const std::time_t t = std::mktime(&parts);
  utimbuf times{t, t};
  ::utime(path.c_str(), &times);
  return timeText(LocalTime{year, month, day, hour, minute, second});
}

RecordingHost runOne(const fs::path& file, Texts cells, spreadsheet::Application* app,
                     SheetMode mode = SheetMode::Active, std::string sheet = {}) {
  RecordingHost host;
  host.cells = std::move(cells);
  host.mode = mode;
  host.sheet = std::move(sheet);
  RunPipeline pipeline(host);
  FileDataGet(pipeline, app, file.string());
  return host;
}

}  // namespace

TEST(FileDataGet, CellSpecificationsShowRewriteAndWriteBack) {
  TempDir dir;
  const struct {
    const char* line;
    const char* shown;
    bool saved;
  } cases[] = {
      {"B2", "x-a,y-a", false},
      {"B2,x", "x-a,y-a", false},
      {"B2,-,/", "x/a,y/a", false},
      // A replacement holding its find text, so a replace applied twice would show.
      {"B2,a,ab", "x-ab,y-ab", false},
      {"B2,y,yy,データ置換", "x-a,yy-a", true},
      {"B2,<kanma>,", "x-ay-a", false},
      {"B2,a,b,データ置換", "x-b,y-b", true},
      {"B2,a,b,データ置換,x", "x-b,y-b", false},
      {"B2,a,b,x", "x-b,y-b", false},
      {"B2,zzz,q,データ置換", "x-a,y-a", false},  // the cell already holds that text: no rewrite
  };
  spreadsheet::Application app;
  for (const auto& c : cases) {
    const fs::path file = dir / "book.csv";
    test::writeFile(file, kBook);
    const std::string oldTime = setLocalMtime(file, 2020, 2, 29, 13, 5, 9);
    const ino_t before = inodeOf(file);
    RecordingHost host = runOne(file, {c.line}, &app);
    ASSERT_EQ(host.rows.size(), 1u) << c.line;
    EXPECT_EQ(host.rows[0].values, Texts{c.shown}) << c.line;
    EXPECT_EQ(host.rows[0].modified, oldTime) << c.line;  // taken before the write-back
    EXPECT_EQ(inodeOf(file) != before, c.saved) << c.line;
    EXPECT_EQ(cellText(file, "B2"), c.saved ? c.shown : "x-a,y-a") << c.line;
    if (!c.saved) {
      EXPECT_EQ(test::readFile(file), kBook) << c.line;
    }
    EXPECT_TRUE(host.writeFailures.empty()) << c.line;
  }
}

TEST(FileDataGet, WritingWhatTheCellAlreadyHoldsRewritesNothingInEveryFormat) {
  const struct {
    const char* line;
    const char* shown;
    bool saved;
  } cases[] = {
      {"A1,zzz,q,データ置換", "見積", false},  // the same text
      {"E9,zzz,q,データ置換", "", false},      // an empty text into a cell that does not exist
      {"E9,,,データ置換", "", false},
      {"A1,見,検,データ置換", "検積", true},  // a real change, to show that the format writes back
  };
  spreadsheet::Application app;
  for (const char* name : {"book.xlsx", "book.xls", "book.csv", "book.txt"}) {
    for (const auto& c : cases) {
      TempDir dir;
      const fs::path file = dir / name;
      fs::copy_file(test::fixture("no_change") / name, file);
      const std::string original = test::readFile(file);
      const std::string oldTime = setLocalMtime(file, 2021, 3, 4, 5, 6, 7);
      RecordingHost host = runOne(file, {c.line}, &app);
      ASSERT_EQ(host.rows.size(), 1u) << name << " " << c.line;
      EXPECT_EQ(host.rows[0].values, Texts{c.shown}) << name << " " << c.line;
      EXPECT_TRUE(host.writeFailures.empty()) << name << " " << c.line;
      EXPECT_EQ(test::readFile(file) != original, c.saved) << name << " " << c.line;
      EXPECT_EQ(modificationTimeText(file) != oldTime, c.saved) << name << " " << c.line;
    }
  }
}

TEST(FileDataGet, AnUndecodableCsvCellDoesNotBlankItsRowWithOrWithoutAWriteBack) {
  TempDir dir;
  const fs::path file = dir / "row.csv";
  const std::string bytes = "\x8C\xA9\x90\xCF,b\x85\x40,c\r\n";
  test::writeFile(file, bytes);
  spreadsheet::Application app;
  const struct {
    Texts cells;
    Texts shown;
  } cases[] = {
      {{"A1", "B1", "C1"}, {"見積", "", "c"}},
      {{"A1", "B1", "C1", "C1,c,c,データ置換"}, {"見積", "", "c", "c"}},
  };
  for (const auto& c : cases) {
    RecordingHost host = runOne(file, c.cells, &app);
    ASSERT_EQ(host.rows.size(), 1u);
    EXPECT_EQ(host.rows[0].values, c.shown);
    EXPECT_NE(host.rows[0].error.find("the text is not CP932: bytes 85 40"), std::string::npos) << host.rows[0].error;
  }
  EXPECT_EQ(test::readFile(file), bytes);
}

TEST(FileDataGet, RejectedAddressesAndValuesWithoutTextGiveEmptyColumns) {
  TempDir dir;
  const fs::path file = dir / "book.csv";
  test::writeFile(file, kBook);
  spreadsheet::Application app;
  // A rejected address never repeats the value read before it.
  RecordingHost host = runOne(file, {"B2", "!!", "ZZZZ1", "A1:B2", "C1", "b2"}, &app);
  ASSERT_EQ(host.rows.size(), 1u);
  EXPECT_EQ(host.rows[0].values, (Texts{"x-a,y-a", "", "", "", "", "x-a,y-a"}));
  EXPECT_EQ(host.rows[0].error, "");

  // A write-back of a block: nothing to write, nothing saved, nothing reported.
  const ino_t before = inodeOf(file);
  RecordingHost block = runOne(file, {"A1:B2,a,b,データ置換", "!!,a,b,データ置換"}, &app);
  EXPECT_EQ(block.rows[0].values, (Texts{"", ""}));
  EXPECT_EQ(inodeOf(file), before);
  EXPECT_TRUE(block.writeFailures.empty());
}

TEST(FileDataGet, LaterReadsSeeAnEarlierWriteBackAndADryRunSavesNothing) {
  TempDir dir;
  const fs::path file = dir / "book.csv";
  test::writeFile(file, kBook);
  spreadsheet::Application app;
  const Texts cells{"B2", "B2,a,b,データ置換", "B2", "B2,x,X,データ置換"};
  auto settings = extractionSettings(SheetMode::Active, "", cells, false);
  FileExtraction dry = extractFile(&app, file.string(), FileKind::Workbook, settings);
  ASSERT_EQ(dry.rows.size(), 1u);
  EXPECT_EQ(dry.rows[0].values, (Texts{"x-a,y-a", "x-b,y-b", "x-b,y-b", "X-b,y-b"}));
  EXPECT_EQ(test::readFile(file), kBook);

  RecordingHost host = runOne(file, cells, &app);
  EXPECT_EQ(host.rows[0].values, dry.rows[0].values);
  EXPECT_EQ(cellText(file, "B2"), "X-b,y-b");
}

TEST(FileDataGet, AFailedSaveIsReportedAndTheFileStaysAsItWas) {
  TempDir dir;
  const fs::path file = dir / "book.csv";
  test::writeFile(file, kBook);
  // Another program holds the workbook open: its lock file lies beside it.
  test::writeFile(dir / ".~lock.book.csv#", "someone,host,1;");
  spreadsheet::Application app;
  RecordingHost host = runOne(file, {"B2,a,b,データ置換"}, &app);
  EXPECT_EQ(host.rows[0].values, Texts{"x-b,y-b"});
  ASSERT_EQ(host.writeFailures.size(), 1u);
  EXPECT_EQ(host.writeFailures[0].first, file);
  EXPECT_FALSE(host.writeFailures[0].second.empty());
  EXPECT_EQ(test::readFile(file), kBook);
  EXPECT_EQ(host.statuses, Texts{"リスト数：1"});
}

namespace {

void checkSheetModes(const fs::path& file) {
  spreadsheet::Application app;
  const Texts cells{"A1", "B2,-,/"};

  RecordingHost active = runOne(file, cells, &app);
  ASSERT_EQ(active.rows.size(), 1u);
  EXPECT_EQ(active.rows[0].sheet, "Sheet2");  // the sheet the file opens on
  EXPECT_EQ(active.rows[0].values, (Texts{"2", "Sheet2の値 a/b"}));
  EXPECT_EQ(active.rows[0].extension, file.extension().string().substr(1));
  EXPECT_EQ(active.rows[0].fileName, file.filename());

  RecordingHost all = runOne(file, cells, &app, SheetMode::All);
  ASSERT_EQ(all.rows.size(), 3u);
  const char* names[] = {"一覧", "Sheet2", "集計"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(all.rows[i].number, "     " + std::to_string(i + 1));
    EXPECT_EQ(all.rows[i].sheet, names[i]);
    EXPECT_EQ(all.rows[i].values, (Texts{std::to_string(i + 1), std::string(names[i]) + "の値 a/b"}));
  }
  EXPECT_EQ(all.statuses, Texts{"リスト数：3"});  // once, after the third row

  const struct {
    const char* typed;
    const char* sheet;
    const char* a1;
    bool found;
  } named[] = {
      {"集計", "集計", "3", true},
      {"sheet2", "Sheet2", "2", true},  // the name as the workbook holds it
      {"2", "", "", false},             // always by name, never by position
      {"Nope", "", "", false},
  };
  for (const auto& n : named) {
    RecordingHost host = runOne(file, cells, &app, SheetMode::Named, n.typed);
    ASSERT_EQ(host.rows.size(), 1u) << n.typed;
    EXPECT_EQ(host.rows[0].sheet, n.sheet) << n.typed;
    EXPECT_EQ(host.rows[0].values.empty() ? "" : host.rows[0].values[0], n.a1) << n.typed;
    EXPECT_EQ(host.rows[0].error.empty(), n.found) << n.typed;
  }

  // A job without cell specifications still opens the workbook for the sheet name.
  RecordingHost bare = runOne(file, {}, &app);
  EXPECT_EQ(bare.rows[0].sheet, "Sheet2");
  EXPECT_TRUE(bare.rows[0].values.empty());
}

}  // namespace

TEST(FileDataGet, SheetModesOnAWorkbookOfThreeWorksheets) {
  for (const char* name : {"three_sheets.xls", "three_sheets.xlsx"}) {
    SCOPED_TRACE(name);
    checkSheetModes(test::fixture("extract") / name);
  }
}

TEST(FileDataGet, AWorkbookWithoutWorksheets) {
  const fs::path file = test::fixture("extract/chart_only.xlsx");
  spreadsheet::Application app;
  RecordingHost all = runOne(file, {"A1"}, &app, SheetMode::All);
  EXPECT_TRUE(all.rows.empty());
  EXPECT_EQ(all.statuses, Texts{"リスト数：0"});
  // The sheet it opens on is the chart sheet: named, but nothing can be read from it.
  RecordingHost active = runOne(file, {"A1"}, &app);
  ASSERT_EQ(active.rows.size(), 1u);
  EXPECT_EQ(active.rows[0].sheet, "グラフ");
  EXPECT_EQ(active.rows[0].values, Texts{""});
  EXPECT_EQ(active.rows[0].error, "");
}

TEST(FileDataGet, AWorkbookThatCannotBeOpenedGivesOneRowInEveryMode) {
  TempDir dir;
  test::writeFile(dir / "good.csv", "1\r\n");
  test::writeFile(dir / "broken.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "not a compound file");
  const std::string time = setLocalMtime(dir / "good.csv", 2023, 12, 31, 23, 59, 58);
  spreadsheet::Application app;
  const struct {
    const char* file;
    spreadsheet::Application* app;
  } books[] = {
      {"good.csv", nullptr},  // no spreadsheet application
      {"broken.xls", &app},
      {"missing.csv", &app},
  };
  for (const auto& b : books) {
    for (SheetMode mode : {SheetMode::Active, SheetMode::All, SheetMode::Named}) {
      RecordingHost host = runOne(dir / b.file, {"A1"}, b.app, mode, "good");
      ASSERT_EQ(host.rows.size(), 1u) << b.file;
      const ResultRow& row = host.rows[0];
      EXPECT_EQ(row.number, "     1");
      EXPECT_EQ(row.fileName, b.file);
      EXPECT_EQ(row.sheet, "");
      EXPECT_TRUE(row.values.empty());
      EXPECT_FALSE(row.error.empty()) << b.file;
      EXPECT_EQ(host.statuses, Texts{"リスト数：1"});
    }
  }
  EXPECT_EQ(runOne(dir / "good.csv", {}, nullptr).rows[0].modified, time);
  EXPECT_EQ(runOne(dir / "missing.csv", {}, &app).rows[0].modified, "");
  // The application is free again after every failure.
  EXPECT_EQ(runOne(dir / "good.csv", {"A1"}, &app).rows[0].values, Texts{"1"});
}

// The time comes from the look at the file that reads it (for a workbook, the one its bytes are
// read through): whole seconds, rounded down also before 1970, plain file or workbook alike.
TEST(FileDataGet, TheModificationTimeIsInWholeSecondsRoundedDown) {
  TempDir dir;
  const struct {
    int year, month, day, hour, minute, second;
    long nanoseconds;
  } times[] = {
      {2021, 7, 4, 23, 59, 59, 999999999},
      {1969, 12, 31, 23, 59, 58, 500000000},
  };
  spreadsheet::Application app;
  for (const auto& t : times) {
    for (const char* name : {"book.csv", "plain.dat"}) {
      const fs::path file = dir / name;
      test::writeFile(file, kBook);
      const std::string expected = setLocalMtime(file, t.year, t.month, t.day, t.hour, t.minute, t.second);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      const timespec stamps[2] = {{st.st_mtim.tv_sec, t.nanoseconds}, {st.st_mtim.tv_sec, t.nanoseconds}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), stamps, 0), 0);
      RecordingHost host;
      host.cells = {"B2"};
      RunPipeline pipeline(host);
      FileDataGet(pipeline, &app, file.string());
      ASSERT_EQ(host.rows.size(), 1u) << name;
      EXPECT_EQ(host.rows[0].modified, expected) << name << " " << t.year;
    }
  }
}

TEST(FileDataGet, TargetTextOnRealFiles) {
  TempDir dir;
  for (const char* name : {"Book.csv", "BOOK.CSV", "Book.csvx", "Notes.doc", "README", "a.txt"})
    test::writeFile(dir / name, "v\r\n");
  test::writeFile(dir / "a.b" / "Makefile", "all:\n");
  const struct {
    const char* target;
    Texts rows;
    Texts sheets;
  } cases[] = {
      {"csv", {"Book.csv"}, {"Book"}},
      // The subfolder first; names equal but for case are ordered by their bytes.
      {"",
       {"Makefile", "a.txt", "BOOK.CSV", "Book.csv", "Book.csvx", "Notes.doc", "README"},
       {"", "a", "BOOK", "Book", "", "", ""}},
      {"csv,txt", {"a.txt", "Book.csv"}, {"a", "Book"}},
      {"doc,CSV", {"BOOK.CSV", "Notes.doc"}, {"BOOK", ""}},
  };
  spreadsheet::Application app;
  for (const auto& c : cases) {
    RecordingHost host;
    host.target = c.target;
    host.cells = {"A1"};
    FolderSearch(host, &app, dir.path().string());
    EXPECT_EQ(host.names(), c.rows) << c.target;
    Texts sheets;
    for (const auto& row : host.rows) sheets.push_back(row.sheet);
    EXPECT_EQ(sheets, c.sheets) << c.target;
    // Skipped files change neither the numbers nor the status text.
    EXPECT_EQ(host.rows.back().number, runningNumberText(static_cast<int>(c.rows.size())));
    EXPECT_EQ(host.statuses.size(), c.rows.size());
    for (const auto& row : host.rows)
      if (row.sheet.empty()) {
        EXPECT_TRUE(row.values.empty()) << row.fileName;
      }
  }
  // A file without extension has an empty extension column; the folder's "." gives none.
  RecordingHost host;
  FolderSearch(host, &app, (dir / "a.b").string());
  ASSERT_EQ(host.rows.size(), 1u);
  EXPECT_EQ(host.rows[0].extension, "");
  EXPECT_EQ(host.rows[0].error, "");
}

TEST(FileDataGet, WriteBackInXlsSeenByAnotherReader) {
  TempDir dir;
  fs::copy_file(test::fixture("extract/three_sheets.xls"), dir / "three.xls");
  fs::copy_file(test::fixture("extract/formula.xls"), dir / "formula.xls");
  spreadsheet::Application app;
  // xlrd prints each sheet's name, its first row and, where there is one, its B2, as "type:value".
  const auto xlrdCells = [&](const char* name) {
    std::string out;
    test::runCommand(
        "/usr/bin/python3 -c 'import sys, xlrd\n"
        "for s in xlrd.open_workbook(sys.argv[1]).sheets():\n"
        "  print(s.name, [repr(c) for c in s.row(0)], repr(s.cell(1, 1)) if s.nrows > 1 else \"\")' " +
            (dir / name).string(),
        &out);
    return out;
  };

  // All sheets: each sheet's B2 rewritten, the workbook saved once after the last of them.
  RecordingHost all = runOne(dir / "three.xls", {"B2,a,A,データ置換", "A1"}, &app, SheetMode::All);
  ASSERT_EQ(all.rows.size(), 3u);
  EXPECT_TRUE(all.writeFailures.empty());
  EXPECT_EQ(all.rows[2].values, (Texts{"集計の値 A-b", "3"}));
  EXPECT_EQ(xlrdCells("three.xls"),
            "一覧 ['number:1.0', \"empty:''\", \"empty:''\"] text:'一覧の値 A-b'\n"
            "Sheet2 ['number:2.0', \"empty:''\", \"empty:''\"] text:'Sheet2の値 A-b'\n"
            "集計 ['number:3.0', \"empty:''\", \"empty:''\"] text:'集計の値 A-b'\n");

  // A formula gives way to the text of its value, also when the find text does not occur.
  RecordingHost formula = runOne(dir / "formula.xls", {"B1,zzz,y,データ置換", "C1,円,えん,データ置換"}, &app);
  EXPECT_EQ(formula.rows[0].values, (Texts{"10", "5えん"}));
  EXPECT_EQ(xlrdCells("formula.xls"), "式 ['number:5.0', \"text:'10'\", \"text:'5えん'\"] \n");
}

TEST(FileDataGet, WriteBackInXlsxSeenByAnotherReader) {
  TempDir dir;
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), dir / "three.xlsx");
  fs::copy_file(test::fixture("extract/formula.xlsx"), dir / "formula.xlsx");
  spreadsheet::Application app;
  // openpyxl prints each sheet's name and the given cells as "type:value" (formulas as written).
  const auto openpyxlCells = [&](const char* name, const char* cells) {
    std::string out;
    test::runCommand(
        "/usr/bin/python3 -c 'import sys, openpyxl\n"
        "for s in openpyxl.load_workbook(sys.argv[1]).worksheets:\n"
        "  print(s.title, [s[c].data_type + \":\" + str(s[c].value) for c in sys.argv[2].split()])' " +
            (dir / name).string() + " '" + cells + "'",
        &out);
    return out;
  };

  RecordingHost all = runOne(dir / "three.xlsx", {"B2,a,A,データ置換", "A1"}, &app, SheetMode::All);
  ASSERT_EQ(all.rows.size(), 3u);
  EXPECT_TRUE(all.writeFailures.empty()) << all.writeFailures[0].second;
  EXPECT_EQ(openpyxlCells("three.xlsx", "A1 B2"),
            "一覧 ['n:1', 's:一覧の値 A-b']\nSheet2 ['n:2', 's:Sheet2の値 A-b']\n集計 ['n:3', 's:集計の値 A-b']\n");

  RecordingHost formula = runOne(dir / "formula.xlsx", {"B1,zzz,y,データ置換", "C1,円,えん,データ置換"}, &app);
  EXPECT_EQ(formula.rows[0].values, (Texts{"10", "5えん"}));
  EXPECT_TRUE(formula.writeFailures.empty()) << formula.writeFailures[0].second;
  EXPECT_EQ(openpyxlCells("formula.xlsx", "A1 B1 C1"), "式 ['n:5', 's:10', 's:5えん']\n");
}

TEST(FileDataGet, WrittenWorkbooksAreRecalculatedWhenOpened) {
  TempDir dir;
  fs::copy_file(test::fixture("extract/formula.xls"), dir / "formula.xls");
  fs::copy_file(test::fixture("extract/formula.xlsx"), dir / "formula.xlsx");
  fs::copy_file(test::fixture("extract/three_sheets.xls"), dir / "three.xls");
  spreadsheet::Application app;
  // C1 is =A1&"円"; read in the same run it is the result cached before the write.
  for (const char* name : {"formula.xls", "formula.xlsx"}) {
    RecordingHost host = runOne(dir / name, {"A1,5,7,データ置換", "C1"}, &app);
    EXPECT_EQ(host.rows[0].values, (Texts{"7", "5円"})) << name;
    EXPECT_TRUE(host.writeFailures.empty()) << name;
  }
  EXPECT_TRUE(runOne(dir / "three.xls", {"B2,a,A,データ置換"}, &app).writeFailures.empty());

  // xls: LibreOffice shows the new result after opening; every worksheet carries UNCALCED right
  // after its BOF, which makes Excel recalculate it.
  const fs::path profile = dir / "profile", out = dir / "csv";
  std::string converted;
  ASSERT_EQ(test::runCommand("soffice -env:UserInstallation=file://" + profile.string() +
                             " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir " +
                             out.string() + " " + (dir / "formula.xls").string() + " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(test::readFile(out / "formula.csv"), "7,14,7円\n");
  std::string marks;
  ASSERT_EQ(
      test::runCommand("/usr/bin/python3 -c 'import sys, struct, xlrd\n"
                       "for path in sys.argv[1:]:\n"
                       "  s = xlrd.compdoc.CompDoc(open(path, \"rb\").read()).get_named_stream(\"Workbook\")\n"
                       "  at, prev, marks = 0, None, []\n"
                       "  while at + 4 <= len(s):\n"
                       "    t, n = struct.unpack(\"<HH\", s[at:at + 4])\n"
                       "    if prev is not None: marks.append(\"U\" if t == 0x5E else \"-\")\n"
                       "    prev = at if t == 0x809 and struct.unpack(\"<H\", s[at + 6:at + 8])[0] == 0x10 else None\n"
                       "    at += 4 + n\n"
                       "  print(\"\".join(marks))' " +
                           (dir / "formula.xls").string() + " " + (dir / "three.xls").string(),
                       &marks),
      0);
  EXPECT_EQ(marks, "U\nUUU\n");

  // xlsx: calcPr gets fullCalcOnLoad="1", the rest of the workbook part stays as it was.
  const auto workbookPart = [](const fs::path& path) {
    std::string xml;
    test::runCommand(
        "/usr/bin/python3 -c 'import sys, zipfile\n"
        "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\"xl/workbook.xml\").decode())' " +
            path.string(),
        &xml);
    return xml;
  };
  std::string before = workbookPart(test::fixture("extract/formula.xlsx"));
  const std::string after = workbookPart(dir / "formula.xlsx");
  const size_t calcPr = before.find("<calcPr ");
  ASSERT_NE(calcPr, std::string::npos);
  before.insert(before.find("/>", calcPr), " fullCalcOnLoad=\"1\"");
  EXPECT_EQ(after, before);
}
