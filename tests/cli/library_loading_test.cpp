// Which shared libraries a run of tablinor-cli maps, by the dynamic loader's own account
// (LD_DEBUG=files): libzip, libxlsxwriter, libcrypto and PCRE2 only in the runs that use them,
// and those runs still work when all of them are opened in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

#ifdef TABLINOR_CLI

namespace {

struct WatchedRun {
  int status = -1;
  std::string out;
  std::string err;
  std::set<std::string> libraries;  // file names without the version, e.g. "libzip.so"
};

// Runs tablinor-cli with `args`, the loader writing what it maps into a file of the scratch folder.
WatchedRun runWatchingTheLoader(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path log = scratch / "loader";
  // LD_DEBUG_OUTPUT sends the loader's report to a file; otherwise it would go to standard error
  // and mix with the program's own messages in err.
  test::CliProcess cli(args, scratch / "home", {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log.string()}});
  WatchedRun run;
  run.status = cli.finish();
  run.out = cli.out;
  run.err = cli.err;
  // The loader appends the process id to the name it was given.
  std::istringstream lines(test::readFile(log.string() + "." + std::to_string(cli.pid())));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("file=");
    if (at == std::string::npos) continue;
    // Takes the text between "file=" and the next blank. With "file=" at 10 and the blank at 26,
    // the length is 26 - 10 - 5 = 11, enough for "libzip.so.N". filename() then drops the folder
    // of a library named by its full path.
    std::string name = fs::path(line.substr(at + 5, line.find(' ', at) - at - 5)).filename().string();
    // Cuts behind ".so": in "libpcre2-8.so.N" it is found at 10, and 13 characters remain.
    if (const auto so = name.find(".so"); so != std::string::npos) name.resize(so + 3);
    // The loader names a library on several lines; the set keeps one entry.
    run.libraries.insert(name);
  }
  return run;
}

// Spelled as runWatchingTheLoader() shortens them. A misspelled name would pass unnoticed wherever
// a library must be absent, but the second test demands all four and would fail.
const std::vector<std::string> kOnDemand = {"libzip.so", "libxlsxwriter.so", "libcrypto.so", "libpcre2-8.so"};

TEST(LibraryLoading, ARunMapsOnlyTheLibrariesItUses) {
  struct Case {
    const char* what;
    const char* fixture;
    std::vector<std::string> args;
    std::string list;
    std::set<std::string> opened;  // of kOnDemand
  };
  // The lists are compared whole. The row number is padded to six characters, each line ends in a
  // comma, and the cell text "Sheet2の値 a-b" appears without its blank.
  const std::vector<Case> cases = {
      {"an xlsx into a csv list",
       "extract/three_sheets.xlsx",
       {"-e", "xlsx", "-c", "B2"},
       "No,ファイル名,シート名,B2,\r\n     1,three_sheets.xlsx,Sheet2,Sheet2の値a-b,\r\n",
       {}},
      {"an xls into a csv list",
       "extract/three_sheets.xls",
       {"-e", "xls", "-c", "B2"},
       "No,ファイル名,シート名,B2,\r\n     1,three_sheets.xls,Sheet2,Sheet2の値a-b,\r\n",
       {}},
      {"an xlsx encrypted with the default password",
       "encrypted/default_key.xlsx",
       {"-e", "xlsx", "-c", "A1"},
       "No,ファイル名,シート名,A1,\r\n     1,default_key.xlsx,Values,行1テキスト,\r\n",
       {"libcrypto.so"}},
  };
  // A new temporary folder for each case keeps its workbook, list and loader report apart from the
  // others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "books");
    fs::copy_file(test::fixture(c.fixture), dir / "books" / fs::path(c.fixture).filename());
    std::vector<std::string> args = c.args;
    // The list is asked for in UTF-8 to match the literals above, and is written beside the books
    // folder rather than into it. The folder to read comes last.
    for (const std::string& more : {std::string("--encoding"), std::string("utf-8"), std::string("-o"),
                                    (dir / "list.csv").string(), (dir / "books").string()})
      args.push_back(more);
    const WatchedRun run = runWatchingTheLoader(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::readFile(dir / "list.csv"), c.list);
    // The loader's account is there: the libraries linked at start are in it.
    EXPECT_TRUE(run.libraries.count("libexpat.so")) << "the loader named no libexpat";
    // count() on a set gives 0 or 1, so the equality checks both that a needed library was opened
    // and that the others were not.
    for (const std::string& library : kOnDemand)
      EXPECT_EQ(run.libraries.count(library), c.opened.count(library)) << library;
  }
}

TEST(LibraryLoading, AWriteBackAnXlsxHitListAndARegularExpressionInOneRun) {
  TempDir dir;
  fs::create_directories(dir / "books");
  const fs::path book = dir / "books" / "three_sheets.xlsx";
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), book);
  // The pattern is anchored at both ends and matches "一覧の値 a-b" and "集計の値 a-b" but not "Sheet2の値
  // a-b", so one sheet has to stay as it is.
  const WatchedRun run =
      runWatchingTheLoader({"--find", "^(一覧|集計)の値 [a-z]-b$", "--regex", "--replace", "新しい値", "-a", "-e",
                            "xlsx", "-o", (dir / "hits.xlsx").string(), (dir / "books").string()},
                           dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& library : kOnDemand) EXPECT_TRUE(run.libraries.count(library)) << library;

  const std::string cells =
      "/usr/bin/python3 '" + std::string(std::getenv("TABLINOR_SOURCE")) + "/tests/support/xlsx_cells.py' ";
  std::string hits;
  // tail drops the first line of the script's output. The status tested is that of tail, the last
  // command of the pipe, so a failure of the script shows in the comparison below, where its error
  // text lands through 2>&1.
  ASSERT_EQ(test::runCommand(cells + "'" + (dir / "hits.xlsx").string() + "' 2>&1 | tail -n +2", &hits), 0);
  // One header row and two hits. Column F has a header but no cells below it, as neither hit
  // carries a note.
  EXPECT_EQ(hits,
            "リスト\tA1\ttext\tpath\nリスト\tB1\ttext\tsheet\nリスト\tC1\ttext\tcell\nリスト\tD1\ttext\ttext\n"
            "リスト\tE1\ttext\tafter\nリスト\tF1\ttext\tnote\n"
            "リスト\tA2\ttext\t" +
                book.string() +
                "\nリスト\tB2\ttext\t一覧\nリスト\tC2\ttext\tB2\nリスト\tD2\ttext\t一覧の値 a-b\n"
                "リスト\tE2\ttext\t新しい値\n"
                "リスト\tA3\ttext\t" +
                book.string() +
                "\nリスト\tB3\ttext\t集計\nリスト\tC3\ttext\tB2\nリスト\tD3\ttext\t集計の値 a-b\n"
                "リスト\tE3\ttext\t新しい値\n");
  std::string written;
  // Reads the workbook itself after the run: only B2 on 一覧 and 集計 differs, while the numbers, the
  // Sheet2 text and the cells with a line break are kept.
  ASSERT_EQ(test::runCommand(cells + "'" + book.string() + "' 2>&1 | tail -n +2", &written), 0);
  EXPECT_EQ(written,
            "一覧\tA1\tnumber\t1.0\n一覧\tB2\ttext\t新しい値\n一覧\tC3\ttext\t改行\\nあり, 空白 有\n"
            "Sheet2\tA1\tnumber\t2.0\nSheet2\tB2\ttext\tSheet2の値 a-b\nSheet2\tC3\ttext\t改行\\nあり, 空白 有\n"
            "集計\tA1\tnumber\t3.0\n集計\tB2\ttext\t新しい値\n集計\tC3\ttext\t改行\\nあり, 空白 有\n");
}

}  // namespace

#endif  // TABLINOR_CLI
