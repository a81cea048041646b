/*
 * Runs the built tablinor-cli on copies of fixture workbooks and checks find, replace and undo by
 * exit status, standard output, standard error and the bytes left on disk. Each test works in a
 * temporary folder of its own, with a home folder inside it that its runs share, which is how the
 * final --undo reaches the journal of the replace before it. Edited workbooks are read back
 * through Python readers into one map of cells, so that the whole content before and after can be
 * compared. Without TABLINOR_CLI defined, no test is compiled.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/cli_process.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

#ifdef TABLINOR_CLI

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// tablinor-cli with `args`, the undo journals into `home`.
Outcome runCli(const std::vector<std::string>& args, const fs::path& home) {
  test::CliProcess cli(args, home);
  // Finished in a statement of its own, before out and err are moved from, so that the texts
  // belong to the ended run.
  const int status = cli.finish();
  return {status, std::move(cli.out), std::move(cli.err)};
}

// The replace test's counts (16 cells in 5 workbooks) rest on this list, and independentCells()
// names the same files by hand, so a new fixture has to be added there too.
const char* const kFiles[] = {"layout.xlsx", "layout.xls", "layout.ods", "inline.xlsx", "fields.csv"};

// The find fixtures copied into `folder`, each also into a subfolder of its own.
void copyFindFixtures(const fs::path& folder, bool nested = false) {
  for (const char* name : kFiles) {
    fs::create_directories(folder);
    // copy_file without options throws when the target exists, so a folder can be filled only
    // once.
    fs::copy_file(test::fixture("find") / name, folder / name);
    if (nested) {
      fs::create_directories(folder / "sub");
      fs::copy_file(test::fixture("find") / name, folder / "sub" / name);
    }
  }
}

// The root of the source tree, from which the Python helpers are run; the current directory when
// the variable is unset.
std::string source() {
  const char* s = std::getenv("TABLINOR_SOURCE");
  return s ? s : ".";
}

// Quotes a path for the shell: blanks and dollar signs stay literal. The path itself must hold no
// single quote, which would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every cell of `folder`'s workbooks as readers no one here wrote see them: openpyxl and xlrd
// (tests/support/independent_cells.py), LibreOffice for ods, Python's csv module for csv.
// "file sheet!cell" -> the reader's text.
std::map<std::string, std::string> independentCells(const fs::path& folder, const fs::path& work) {
  // All readers fill this one map. Values start with the reader's kind of cell, or with "shown"
  // for ods and "text" for csv, so a cell that turns from text into another kind also counts as
  // changed.
  std::map<std::string, std::string> cells;
  std::string output;
  // The paths reach the script on standard input, one a line. EXPECT is used because ASSERT needs
  // a function that returns void.
  EXPECT_EQ(test::runCommand("printf '%s\\n' " + quoted(folder / "layout.xlsx") + " " + quoted(folder / "layout.xls") +
                                 " " + quoted(folder / "inline.xlsx") + " | /usr/bin/python3 " + source() +
                                 "/tests/support/independent_cells.py",
                             &output),
            0);
  std::istringstream lines(output);
  // A FILE line sets the workbook for the CELL lines after it, so this has to outlive the loop's
  // single line.
  std::string file;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f[0] == "FILE") file = fs::path(f[1]).filename().string();
    if (f[0] == "ERROR") ADD_FAILURE() << file << ": " << line;
    // After a FILE line for layout.xlsx, the fields CELL, データ, A1, text, 旧社名株式会社 give the key
    // "layout.xlsx データ!A1" with the value "text 旧社名株式会社". A cell with empty text is skipped:
    // getline yields no field after a final tab, which leaves four.
    if (f[0] == "CELL" && f.size() == 5) cells[file + " " + f[1] + "!" + f[2]] = f[3] + " " + f[4];
  }
  output.clear();
  EXPECT_EQ(test::runCommand("/usr/bin/python3 " + source() + "/tests/fixtures/_ods_check.py shown " + quoted(work) +
                                 " " + quoted(folder / "layout.ods"),
                             &output),
            0)
      << output;
  std::istringstream odsLines(output);
  for (std::string line; std::getline(odsLines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() == 3 && !f[2].empty()) cells["layout.ods " + f[0] + "!" + f[1]] = "shown " + f[2];
  }
  output.clear();
  // Prints a cell name, a tab and the text for each field: row 0, column 1 becomes B1. chr(65 + c)
  // holds for columns A to Z only. A line break inside a field is printed as a backslash and an n,
  // so that each cell stays on one line for the loop below.
  EXPECT_EQ(test::runCommand("/usr/bin/python3 -c 'import csv,sys\n"
                             "rows = csv.reader(open(sys.argv[1], encoding=\"cp932\", newline=\"\"))\n"
                             "for r, row in enumerate(rows):\n"
                             "    for c, v in enumerate(row):\n"
                             "        print(\"%s%d\\t%s\" % (chr(65 + c), r + 1, v.replace(\"\\n\", \"\\\\n\")))' " +
                                 quoted(folder / "fields.csv"),
                             &output),
            0);
  std::istringstream csvLines(output);
  for (std::string line; std::getline(csvLines, line);) {
    const auto tab = line.find('\t');
    // Skips empty fields: "A1" and a tab has the tab at 2 and a size of 3, and 2 + 1 is not below
    // 3.
    if (tab != std::string::npos && tab + 1 < line.size())
      cells["fields.csv fields!" + line.substr(0, tab)] = "text " + line.substr(tab + 1);
  }
  return cells;
}

TEST(FindCli, HitsComeInWalkOrderAtEveryThreadCount) {
  TempDir dir;
  copyFindFixtures(dir / "tree", true);
  const std::string folder = (dir / "tree").string();
  const Outcome one = runCli({"--find", "旧社名", "-r", "-e", "xlsx,ods", "-t", "1", folder}, dir / "home");
  EXPECT_EQ(one.status, 0) << one.err;
  std::vector<std::string> expected{"path,sheet,cell,text"};
  // The subfolder's hits come before the folder's own, nine rows each. The hit on the sheet 別紙 is
  // absent because -a is not given; the replace test passes it and does change that sheet.
  for (const std::string& prefix : {folder + "/sub/", folder + "/"}) {
    // Files go by name and cells row by row, so D1 precedes B2.
    for (const char* row :
         {"inline.xlsx,Sheet1,A1,インラインの旧社名", "inline.xlsx,Sheet1,B1,斜体の旧社名",
          "inline.xlsx,Sheet1,C1,共有の旧社名", "inline.xlsx,Sheet1,D1,太字の旧社名", "inline.xlsx,Sheet1,B2,旧社名",
          "layout.ods,データ,A1,旧社名株式会社", "layout.ods,データ,A2,結合セル旧社名",
          "layout.xlsx,データ,A1,旧社名株式会社", "layout.xlsx,データ,A2,結合セル旧社名"})
      expected.push_back(prefix + row);
  }
  std::vector<std::string> rows;
  std::istringstream lines(one.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;  // RFC 4180 line ends
    // getline stops at the line feed and leaves the carriage return, which is cut off for the
    // comparison.
    rows.push_back(line.substr(0, line.size() - 1));
  }
  EXPECT_EQ(rows, expected);
  for (const char* threads : {"2", "8"}) {
    const Outcome many = runCli({"--find", "旧社名", "-r", "-e", "xlsx,ods", "-t", threads, folder}, dir / "home");
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.out, one.out) << threads << " threads";
  }
}

// 0 stands for a hit, 1 for none and 2 for trouble. Trouble outranks a hit: the broken folder also
// holds a workbook with hits and still ends in 2.
TEST(FindCli, ExitStatusesAreGrepsAndAnUnreadableWorkbookIsTrouble) {
  TempDir dir;
  copyFindFixtures(dir / "books");
  test::writeFile(dir / "broken" / "broken.xlsx", "PK\x03\x04 not a zip");
  fs::copy_file(test::fixture("find/layout.xlsx"), dir / "broken" / "layout.xlsx");
  fs::create_directories(dir / "shared");
  // Kept apart from books, so that the cases over that folder do not meet this workbook.
  fs::copy_file(test::fixture("formulas/shared.xlsx"), dir / "shared" / "shared.xlsx");
  const std::string books = (dir / "books").string();
  const std::string broken = (dir / "broken").string();
  const std::string shared = (dir / "shared").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* inErr;  // a text standard error holds
  };
  const Case cases[] = {
      {{"--find", "旧社名", "-e", "xlsx", books}, 0, ""},
      {{"--find", "どこにもない", "-e", "xlsx", books}, 1, ""},
      {{"--find", "旧社名", "-e", "xlsx", broken}, 2, "broken.xlsx: "},
      {{"--find", "(", "--regex", "-e", "xlsx", books}, 2, "the regular expression is not valid"},
      {{"--find", "旧", "--whole-cell", "--regex", books}, 2, "cannot be used together"},
      {{"--replace", "x", books}, 2, "--replace needs --find"},
      {{"--find", "x", "-c", "A1", books}, 2, "it takes no job and no --cell"},
      {{"--find", "B1*2", "--formulas", "-e", "xls", books}, 0, ""},
      // A shared formula whose reference would move off the sheet leaves a cell without text.
      {{"--find", "A1048576", "--formulas", "-e", "xlsx", shared}, 0, "1 formula cells were not searched"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome outcome = runCli(c.args, dir / "home");
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
  }
  // The readable workbook beside the broken one is still searched.
  const Outcome mixed = runCli({"--find", "旧社名", "-e", "xlsx", "--format", "jsonl", broken}, dir / "home");
  EXPECT_NE(mixed.out.find("{\"path\":\"" + broken + "/broken.xlsx\",\"error\":"), std::string::npos) << mixed.out;
  EXPECT_NE(mixed.out.find("{\"path\":\"" + broken +
                           "/layout.xlsx\",\"sheet\":\"データ\",\"cell\":\"A1\","
                           "\"text\":\"旧社名株式会社\"}"),
            std::string::npos)
      << mixed.out;
}

// Replace in every format, read back by other programs: exactly the text cells that matched
// changed, every other cell as it was; a dry run writes nothing; undo gives the bytes back.
TEST(FindCli, ReplaceChangesOnlyTheMatchedTextCellsAndUndoRestoresTheBytes) {
  TempDir dir;
  const fs::path folder = dir / "books";
  copyFindFixtures(folder);
  std::map<std::string, std::string> original;
  // Taken before the first run; both the dry run and the undo are measured against these bytes.
  for (const char* name : kFiles) original[name] = test::readFile(folder / name);
  const auto before = independentCells(folder, dir / "work1");
  ASSERT_FALSE(before.empty());

  const std::vector<std::string> replace{"--find", "旧社名", "--replace",        "新社名",
                                         "-a",     "-e",     "xlsx,xls,ods,csv", folder.string()};
  std::vector<std::string> dryRun = replace;
  // Built from the real run's arguments, so the preview and the write cannot drift apart.
  dryRun.insert(dryRun.begin(), "--dry-run");
  const Outcome preview = runCli(dryRun, dir / "home");
  EXPECT_EQ(preview.status, 0) << preview.err;
  // The columns are path, sheet, cell, text, after and note. This cell holds quotes and a line
  // break, so its text is quoted with the inner quotes doubled, and the empty note leaves a comma
  // before the line end.
  EXPECT_NE(
      preview.out.find(folder.string() +
                       "/fields.csv,fields,B1,\"他社\"\"旧社名\"\"\n二行目\",\"他社\"\"新社名\"\"\n二行目\",\r\n"),
      std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("/inline.xlsx,Sheet1,B2,旧社名,,not rewritten: the cell holds a formula"),
            std::string::npos);
  // 3 cells in each of the three layout files, 4 in inline.xlsx and 3 in fields.csv make 16; the
  // formula cell B2 is listed as a hit but not counted.
  EXPECT_NE(preview.err.find("16 cells in 5 workbooks would be written"), std::string::npos) << preview.err;
  for (const char* name : kFiles) EXPECT_EQ(test::readFile(folder / name), original[name]) << name;

  const Outcome written = runCli(replace, dir / "home");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_NE(written.err.find("16 cells in 5 workbooks written; tablinor-cli --undo "), std::string::npos)
      << written.err;
  const auto after = independentCells(folder, dir / "work2");
  const std::map<std::string, std::string> changed{
      {"layout.xlsx データ!A1", "text 新社名株式会社"},
      {"layout.xlsx データ!A2", "text 結合セル新社名"},
      {"layout.xlsx 別紙!B2", "text 新社名"},
      {"layout.xls データ!A1", "text 新社名株式会社"},
      {"layout.xls データ!A2", "text 結合セル新社名"},
      {"layout.xls 別紙!B2", "text 新社名"},
      {"layout.ods データ!A1", "shown 新社名株式会社"},
      {"layout.ods データ!A2", "shown 結合セル新社名"},
      {"layout.ods 別紙!B2", "shown 新社名"},
      {"inline.xlsx Sheet1!A1", "text インラインの新社名"},
      {"inline.xlsx Sheet1!B1", "text 斜体の新社名"},
      {"inline.xlsx Sheet1!C1", "text 共有の新社名"},
      {"inline.xlsx Sheet1!D1", "text 太字の新社名"},
      {"fields.csv fields!A1", "text 新社名"},
      {"fields.csv fields!B1", "text 他社\"新社名\"\\n二行目"},
      {"fields.csv fields!B2", "text 末尾の新社名"},
  };
  // Lays the 16 changes over the earlier content and compares whole maps, so a cell that was lost,
  // added or altered elsewhere fails too.
  std::map<std::string, std::string> expected = before;
  for (const auto& [where, text] : changed) expected[where] = text;
  EXPECT_EQ(after, expected);

  // Must run with the same home as the write, since the journal is looked up there.
  const Outcome undone = runCli({"--undo"}, dir / "home");
  EXPECT_EQ(undone.status, 0) << undone.err;
  for (const char* name : kFiles) EXPECT_EQ(test::readFile(folder / name), original[name]) << name;
}

}  // namespace

#endif
