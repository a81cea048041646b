#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "common/cp932.h"
#include "spreadsheet/workbook.h"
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

// Runs the command-line tool with `args` (no shell involved), its standard error in a file.
// `afterFirstOutput` runs, with the child's pid, once the first bytes of standard output have
// been read; the rest is read after it.
// `readerGoesAway`: standard output is closed after its first bytes, as "| head -1" does.
Outcome runCli(const std::vector<std::string>& args, const std::function<void(pid_t)>& afterFirstOutput = {},
               bool readerGoesAway = false) {
  TempDir scratch;
  const fs::path errFile = scratch / "stderr";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The undo journal of a write-back run goes to a settings folder of the test's own.
    if (!std::getenv("TABLINOR_HOME")) ::setenv("TABLINOR_HOME", (scratch / "home").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TABLINOR_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TABLINOR_CLI, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Outcome outcome;
  char buffer[4096];
  bool first = true;
  while (true) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<size_t>(n));
    if (first && afterFirstOutput) afterFirstOutput(pid);
    first = false;
    if (readerGoesAway) break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  outcome.err = test::readFile(errFile);
  return outcome;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

fs::path examples() { return fs::path(std::getenv("TABLINOR_SOURCE")) / "examples"; }

// A tree of every kind of file: workbooks of each format, copies in nested folders, a broken
// workbook, plain files and hidden ones.
void makeTree(const fs::path& root, int copies) {
  const fs::path fixtures = test::fixture("extract");
  for (int i = 0; i < copies; ++i) {
    const fs::path folder = root / ("部署" + std::to_string(i % 7)) / ("sub" + std::to_string(i % 3));
    fs::create_directories(folder);
    fs::copy_file(fixtures / "three_sheets.xls", folder / ("帳票" + std::to_string(i) + ".xls"));
    fs::copy_file(fixtures / "three_sheets.xlsx", folder / ("Book" + std::to_string(i) + ".xlsx"));
    test::writeFile(folder / ("list" + std::to_string(i) + ".csv"),
                    "名前,値\r\n" + std::to_string(i) + ",\"a-b, c\"\r\n");
    test::writeFile(folder / ("memo" + std::to_string(i) + ".txt"), "x\ty\r\n");
    test::writeFile(folder / ("note" + std::to_string(i) + ".doc"), "plain");
  }
  test::writeFile(root / "broken.xlsx", "PK\x03\x04 not a zip at all");
  test::writeFile(root / ".hidden.csv", "never listed");
}

}  // namespace

TEST(Cli, ListsTheBundledExamplesInTheSavedListFormat) {
  const std::vector<std::string> args{"--job",
                                      (examples() / "demo-job.txt").string(),
                                      "--subdirs",
                                      "--ext",
                                      "xls,xlsx,xlsm,csv,txt",
                                      (examples() / "workbooks").string()};
  std::vector<std::string> utf8Args = args;
  utf8Args.insert(utf8Args.begin(), {"--encoding", "utf-8"});
  const Outcome utf8 = runCli(utf8Args);
  EXPECT_EQ(utf8.status, 0) << utf8.err;
  EXPECT_EQ(utf8.err, "");
  EXPECT_EQ(utf8.out,
            "No,ファイル名,シート名,A1,B2,B3，-，/,B4，株式会社，(株),\r\n"
            "     1,月報_04.xlsx,月報,月報,札幌支店,2024/04/30,(株)北海物産,\r\n"
            "     2,月報_05.xls,月報,月報,仙台支店,2024/05/31,(株)東北電機,\r\n"
            "     3,memo.txt,memo,打合せメモ,福岡支店,2024/07/01,,\r\n"
            "     4,見積書_2024-001.xlsx,見積書,見積書,東京支店,2024/04/01,(株)山田商事,\r\n"
            "     5,請求書_2024-002.xls,請求書,請求書,大阪支店,2024/05/10,(株)鈴木工業,\r\n"
            "     6,顧客一覧.csv,顧客一覧,顧客一覧,名古屋支店,2024/06/15,(株)田中建設，本社,\r\n");
  // Standard output is UTF-8 by default; CP932 asked for is byte for byte the same list.
  EXPECT_EQ(runCli(args).out, utf8.out);
  std::vector<std::string> cp932Args = args;
  cp932Args.insert(cp932Args.begin(), {"--encoding", "cp932"});
  const Outcome cp932 = runCli(cp932Args);
  EXPECT_EQ(cp932.status, 0);
  EXPECT_EQ(cp932.out, *cp932::fromUtf8(utf8.out));

  // --details adds the extension and the time; --cell lines come after the job's.
  const Outcome details = runCli({"--details", "--encoding", "utf-8", "-e", "csv", "-c", "A1,一覧,LIST", "-j",
                                  (examples() / "demo-job.txt").string(), (examples() / "workbooks").string()});
  const auto rows = lines(details.out);
  ASSERT_EQ(rows.size(), 2u) << details.out;
  EXPECT_EQ(rows[0], "No,ファイル名,拡張子,更新日時,シート名,A1,B2,B3，-，/,B4，株式会社，(株),A1，一覧，LIST,\r");
  EXPECT_EQ(rows[1].rfind("     1,顧客一覧.csv,csv,", 0), 0u);
  EXPECT_NE(rows[1].find(",顧客LIST,\r"), std::string::npos);
}

TEST(Cli, JsonLinesKeepNamesAndNameTheWorkbooksThatFailed) {
  TempDir dir;
  makeTree(dir.path(), 1);
  const Outcome run =
      runCli({"--format", "jsonl", "-r", "-e", "xls,xlsx,doc", "-a", "-c", "B2", "-c", "ZZ", dir.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((dir / "broken.xlsx").string() + ": "), std::string::npos) << run.err;
  const auto rows = lines(run.out);
  ASSERT_EQ(rows.size(), 8u) << run.out;  // 3 + 3 sheets, a plain file, the broken workbook
  const std::string folder = (dir / "部署0" / "sub0").string();
  EXPECT_EQ(rows[0], "{\"no\":1,\"path\":\"" + folder +
                         "/Book0.xlsx\",\"file\":\"Book0.xlsx\",\"ext\":\"xlsx\",\"modified\":\"" +
                         rows[0].substr(rows[0].find("\"modified\":\"") + 12, 19) +
                         "\",\"sheet\":\"一覧\",\"values\":[\"一覧の値 a-b\",\"\"]}");
  EXPECT_NE(rows[3].find("\"file\":\"note0.doc\",\"ext\":\"doc\""), std::string::npos);
  EXPECT_NE(rows[3].find("\"sheet\":\"\",\"values\":[\"\",\"\"]}"), std::string::npos);
  EXPECT_NE(rows[4].find("\"file\":\"帳票0.xls\""), std::string::npos);
  EXPECT_EQ(rows[7].find("{\"no\":8,\"path\":\"" + (dir / "broken.xlsx").string()), 0u);
  EXPECT_NE(rows[7].find(",\"error\":\""), std::string::npos);
}

TEST(Cli, EightThreadsGiveTheOutputOfOne) {
  TempDir dir;
  makeTree(dir.path(), 60);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-r", "-e", "", "-a", "-c", "A1", "-c", "B2,-,<kanma>", "-c", "C3", "--details"},
        std::vector<std::string>{"-r", "-e", "xls,csv,txt,xlsx", "--format", "jsonl", "-c", "B2", "-s", "集計"}}) {
    std::vector<std::string> one = options, eight = options;
    one.insert(one.end(), {"-t", "1", dir.path().string()});
    eight.insert(eight.end(), {"--threads=8", dir.path().string()});
    const Outcome a = runCli(one), b = runCli(eight);
    EXPECT_EQ(a.status, 1);  // the broken workbook
    EXPECT_EQ(b.status, a.status);
    EXPECT_GT(lines(a.out).size(), 240u);
    EXPECT_TRUE(a.out == b.out) << "the outputs differ";
    EXPECT_EQ(a.err, b.err);
  }
  // An xlsx list, whose rows go into the workbook's temporary from whichever thread delivers them.
  TempDir lists;
  std::string cells[2];
  for (const int threads : {1, 8}) {
    const std::string list = (lists / ("list" + std::to_string(threads) + ".xlsx")).string();
    const Outcome run =
        runCli({"-r", "-e", "", "-c", "A1", "-t", std::to_string(threads), "-o", list, dir.path().string()});
    EXPECT_EQ(run.status, 1) << run.err;  // the broken workbook
    ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + std::string(std::getenv("TABLINOR_SOURCE")) +
                                   "/tests/support/xlsx_cells.py' '" + list + "' 2>&1 | tail -n +2",
                               &cells[threads == 8]),
              0);
  }
  EXPECT_GT(lines(cells[0]).size(), 4 * 240u);
  EXPECT_TRUE(cells[0] == cells[1]) << "the lists differ";
}

TEST(Cli, WriteBackDryRunAndAFailedSave) {
  TempDir dir;
  test::writeFile(dir / "a.csv", "x\r\nab-ab\r\n");
  test::writeFile(dir / "b.csv", "x\r\nab-ab\r\n");
  const std::vector<std::string> job{"-e", "csv", "--encoding", "utf-8", "-c", "A2,a,A,データ置換", "-c", "A2"};

  std::vector<std::string> dry = job;
  dry.insert(dry.end(), {"--dry-run", dir.path().string()});
  const Outcome shown = runCli(dry);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(lines(shown.out)[1], "     1,a.csv,a,Ab-Ab,Ab-Ab,\r");
  EXPECT_EQ(test::readFile(dir / "a.csv"), "x\r\nab-ab\r\n");

  // b.csv is held open by another program: reported, left as it was; a.csv is rewritten.
  test::writeFile(dir / ".~lock.b.csv#", "someone");
  std::vector<std::string> real = job;
  real.push_back(dir.path().string());
  const Outcome written = runCli(real);
  EXPECT_EQ(written.status, 1);
  EXPECT_NE(written.err.find((dir / "b.csv").string() + ": "), std::string::npos) << written.err;
  EXPECT_EQ(written.out, shown.out);
  EXPECT_EQ(test::readFile(dir / "a.csv"), "x\r\nAb-Ab\r\n");
  EXPECT_EQ(test::readFile(dir / "b.csv"), "x\r\nab-ab\r\n");
}

TEST(Cli, EachCellLineRewritesOnceOnEveryThreadCount) {
  // Replacements that hold their find texts: applied twice, they would show a second time.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) test::writeFile(dir / name, "x\r\nab-ab\r\n");
    const Outcome run = runCli({"-e", "csv", "--encoding", "utf-8", "-t", threads, "-c", "A2,a,ab,データ置換", "-c",
                                "A2", "-c", "A2,b,bb", dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = lines(run.out);
    ASSERT_EQ(rows.size(), 4u) << run.out;
    EXPECT_EQ(rows[1], "     1,a.csv,a,abb-abb,abb-abb,abbbb-abbbb,\r");
    EXPECT_EQ(rows[3], "     3,c.csv,c,abb-abb,abb-abb,abbbb-abbbb,\r");
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) EXPECT_EQ(test::readFile(dir / name), "x\r\nabb-abb\r\n");
  }
}

TEST(Cli, AListNamedXlsxIsAWorkbookOfTextCells) {
  TempDir dir;
  test::writeFile(dir / "books" / "a.csv", "x,y\r\n00123,\"two\nlines\"\r\n");
  // A file named *.xlsx, and --format xlsx into a pipe.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named);
    std::vector<std::string> run{"-e", "csv", "-c", "A2", "-c", "B2"};
    if (named) run.insert(run.end(), {"-o", (dir / "list.xlsx").string()});
    else run.insert(run.end(), {"--format", "xlsx"});
    run.push_back((dir / "books").string());
    const Outcome outcome = runCli(run);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    if (named) {
      EXPECT_EQ(outcome.out, "");
    } else {
      test::writeFile(dir / "piped.xlsx", outcome.out);
    }
    std::string cells;
    ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + std::string(std::getenv("TABLINOR_SOURCE")) +
                                   "/tests/support/xlsx_cells.py' '" +
                                   (dir / (named ? "list.xlsx" : "piped.xlsx")).string() + "' 2>&1 | tail -n +2",
                               &cells),
              0);
    EXPECT_EQ(cells,
              "リスト\tA1\ttext\tNo\nリスト\tB1\ttext\tファイル名\nリスト\tC1\ttext\tシート名\n"
              "リスト\tD1\ttext\tA2\nリスト\tE1\ttext\tB2\n"
              "リスト\tA2\ttext\t     1\nリスト\tB2\ttext\ta.csv\nリスト\tC2\ttext\ta\n"
              "リスト\tD2\ttext\t00123\nリスト\tE2\ttext\ttwo\\nlines\n");
  }
  // An xlsx list has no csv encoding.
  EXPECT_EQ(runCli({"--format", "xlsx", "--encoding", "utf-8", (dir / "books").string()}).status, 2);
}

TEST(Cli, FindHitsSaveAsAWorkbookToo) {
  TempDir dir;
  test::writeFile(dir / "books" / "a.csv", "h,v\r\nk,旧社名です\r\n00123,旧社名\r\n");
  const Outcome outcome =
      runCli({"--find", "旧社名", "-e", "csv", "-o", (dir / "hits.xlsx").string(), (dir / "books").string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string cells;
  ASSERT_EQ(
      test::runCommand("/usr/bin/python3 '" + std::string(std::getenv("TABLINOR_SOURCE")) +
                           "/tests/support/xlsx_cells.py' '" + (dir / "hits.xlsx").string() + "' 2>&1 | tail -n +2",
                       &cells),
      0);
  const std::string path = (dir / "books" / "a.csv").string();
  EXPECT_EQ(cells,
            "リスト\tA1\ttext\tpath\nリスト\tB1\ttext\tsheet\nリスト\tC1\ttext\tcell\nリスト\tD1\ttext\ttext\n"
            "リスト\tA2\ttext\t" +
                path +
                "\nリスト\tB2\ttext\ta\nリスト\tC2\ttext\tB2\n"
                "リスト\tD2\ttext\t旧社名です\n"
                "リスト\tA3\ttext\t" +
                path +
                "\nリスト\tB3\ttext\ta\nリスト\tC3\ttext\tB3\n"
                "リスト\tD3\ttext\t旧社名\n");
}

TEST(Cli, ExitStatusesAndUsage) {
  TempDir dir;
  test::writeFile(dir / "ok.csv", "1\r\n");
  TempDir jobs;
  test::writeFile(jobs / "badjob.ini", "A1\r\nA1,\x85\x40,x,\x83\x66\x81\x5B\x83\x5E\x92\x75\x8A\xB7\r\n");
  const std::string folder = dir.path().string();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{folder, "-e", "csv"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{}, 2, "no folder given"},
      {{(dir / "missing").string()}, 2, "no such folder"},
      {{(dir / "ok.csv").string()}, 2, "not a folder: "},
      {{folder, folder}, 2, "one folder only"},
      {{"--bogus", folder}, 2, "unknown option --bogus"},
      {{"-x", folder}, 2, "unknown option -x"},
      {{"-s", "A", "-a", folder}, 2, "cannot be used together"},
      {{"-t", "0", folder}, 2, "--threads"},
      {{"-t", "many", folder}, 2, "--threads"},
      {{"--format", "xml", folder}, 2, "--format"},
      {{"--encoding", "latin1", folder}, 2, "--encoding"},
      {{"-j", (dir / "nojob.txt").string(), folder}, 2, "cannot read the job file"},
      {{"-j", (jobs / "badjob.ini").string(), "-o", (dir / "never.csv").string(), folder},
       2,
       "badjob.ini: line 2 is neither CP932 nor UTF-8 text"},
      {{"-o", (dir / "no" / "such" / "out.csv").string(), folder}, 2, "cannot create"},
      {{folder, "-c"}, 2, "-c needs a value"},
      {{"--details=yes", folder}, 2, "takes no value"},
  };
  for (const auto& c : cases) {
    const Outcome run = runCli(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run.status, c.status) << joined << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << joined << run.err;
    if (c.status == 2) {
      EXPECT_TRUE(run.out.empty()) << joined;
    }
  }
  // A job that cannot be read whole stops the run before anything is read or written.
  EXPECT_FALSE(std::filesystem::exists(dir / "never.csv"));
  EXPECT_EQ(test::readFile(dir / "ok.csv"), "1\r\n");
  EXPECT_NE(runCli({"-h"}).out.find("Usage: tablinor-cli [OPTIONS] FOLDER"), std::string::npos);
  EXPECT_EQ(runCli({"--version"}).out.rfind("tablinor-cli ", 0), 0u);

  // --output writes the file and leaves standard output empty; the list being written is not
  // itself listed; combined short options work.
  const Outcome toFile = runCli({"-ra", "-eCSV,csv", "-o", (dir / "list.csv").string(), "-c", "A1", folder});
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(test::readFile(dir / "list.csv"),
            "No,\x83t\x83@\x83"
            "C\x83\x8B\x96\xBC,\x83V\x81[\x83g\x96\xBC,A1,\r\n     1,ok.csv,ok,1,\r\n");

  // A progress line only when asked (standard error is no terminal here).
  EXPECT_EQ(runCli({"-e", "csv", folder}).err, "");
  EXPECT_NE(runCli({"--progress", "-e", "csv", folder}).err.find("2 files, 2 rows, "), std::string::npos);
}

TEST(Cli, CtrlCWritesTheListSoFarAndLeavesNoWorkbookHalfSaved) {
  TempDir dir;
  const std::string original = "番号\r\n" + std::string(300, 'a') + "\r\n";
  // More files than four threads keep between the walk and the output (1,024).
  const int files = 1500;
  for (int i = 0; i < files; ++i) test::writeFile(dir / ("f" + std::to_string(10000 + i) + ".csv"), original);
  for (const char* threads : {"1", "4"}) {
    // The list goes to a pipe that is not read until the signal has been sent, so the run is
    // surely in the middle of the folder when it comes.
    const Outcome run =
        runCli({"--format", "jsonl", "-e", "csv", "-t", threads, "-c", "A2,a,b,データ置換", dir.path().string()},
               [](pid_t pid) { ::kill(pid, SIGINT); });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("処理を中断しました。"), std::string::npos) << run.err;
    const auto rows = lines(run.out);
    ASSERT_GT(rows.size(), 0u);
    ASSERT_LT(rows.size(), static_cast<size_t>(files)) << "the run was not interrupted";
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].rfind("{\"no\":" + std::to_string(i + 1) + ",", 0), 0u);
    // Every workbook is whole: either as it was or fully rewritten; no temporary file is left.
    std::vector<fs::path> rewritten;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string content = test::readFile(entry.path());
      if (content == "番号\r\n" + std::string(300, 'b') + "\r\n") rewritten.push_back(entry.path());
      else ASSERT_EQ(content, original) << entry.path();
    }
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())),
              static_cast<size_t>(files));
    EXPECT_EQ(rewritten.size(), rows.size());  // every listed file was saved, no other
    for (const auto& path : rewritten) test::writeFile(path, original);
  }
}

TEST(Cli, EndsQuietlyWhenTheReaderOfTheListGoesAway) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) test::writeFile(dir / ("f" + std::to_string(10000 + i) + ".csv"), "a,b\r\n");
  for (const char* format : {"csv", "csv-raw", "jsonl"}) {
    for (const char* threads : {"1", "4"}) {
      const Outcome run =
          runCli({"--format", format, "-e", "csv", "-t", threads, "-c", "A1", dir.path().string()}, {}, true);
      EXPECT_EQ(run.status, 141) << format << " " << threads;
      EXPECT_EQ(run.err, "") << format << " " << threads;
    }
  }
}

TEST(Cli, RawCsvKeepsTheValuesAsRead) {
  TempDir dir;
  test::writeFile(dir / "a b.csv", "\"x, y\",\"say \"\"hi\"\"\",\"two\nlines\", spaced  ,=1+1\r\n");
  const Outcome run = runCli({"--format", "csv-raw", "-e", "csv", "-c", "A1", "-c", "B1", "-c", "C1", "-c", "D1", "-c",
                              "E1", "-c", "A1,x,<kanma>", dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string path = (dir / "a b.csv").string();
  const auto rows = lines(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_EQ(rows[0], "No,path,ファイル名,拡張子,更新日時,シート名,A1,B1,C1,D1,E1,\"A1,x,<kanma>\"\r");
  EXPECT_EQ(rows[1].substr(0, path.size() + 17), "1," + path + ",a b.csv,csv,20");
  EXPECT_NE(rows[1].find(",a b,\"x, y\",\"say \"\"hi\"\"\",\"two"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2], "lines\", spaced  ,=1+1,\",, y\"\r");
  EXPECT_EQ(run.out.back(), '\n');
}

TEST(Cli, WarnsOncePerCellLineThatCannotDoWhatItSeemsToAsk) {
  TempDir dir;
  test::writeFile(dir / "b.csv", "ab\r\n");
  const struct {
    const char* spec;
    const char* warning;  // empty: none
  } cases[] = {
      {"A1,a,b,データ置き換え",
       "\"A1,a,b,データ置き換え\" writes nothing back: its fourth field \"データ置き換え\" is not データ置換"},
      {"A1,a,b,データ置換 ",
       "\"A1,a,b,データ置換 \" writes nothing back: its fourth field \"データ置換 \" is not データ置換"},
      {"A1,a,b,ﾃﾞｰﾀ置換", "\"A1,a,b,ﾃﾞｰﾀ置換\" writes nothing back: its fourth field \"ﾃﾞｰﾀ置換\" is not データ置換"},
      {"A1,a,b,yes", "\"A1,a,b,yes\" writes nothing back: its fourth field \"yes\" is not データ置換"},
      {"A1,a,b,データ置換,x", "\"A1,a,b,データ置換,x\" writes nothing back: it has 5 fields"},
      {"XFE1", "\"XFE1\" reads no cell: columns end at XFD"},
      {"A0", "\"A0\" reads no cell: rows are counted from 1"},
      {"B1048577", "\"B1048577\" reads no cell: rows end at 1048576"},
      {"R1C1", "\"R1C1\" reads no cell: R1C1 notation is not read"},
      {"", "\"\" reads no cell: it has no address"},
      {"A1:B", "\"A1:B\" reads no cell: it is neither a cell, a range nor a name"},
      {"A1", ""},
      {"$XFD$1048576", ""},
      {"A1:C4", ""},
      {"見積金額", ""},
      {"A1,a,b", ""},
      {"B2,x", ""},
  };
  for (const auto& c : cases) {
    // Given twice: said once. The run itself goes on as the job's rules say.
    const Outcome run = runCli({"--dry-run", "-e", "csv", "-c", c.spec, "-c", c.spec, dir.path().string()});
    EXPECT_EQ(run.status, 0) << c.spec << run.err;
    const std::string warning = std::string("tablinor-cli: warning: the cell line ") + c.warning;
    if (*c.warning) {
      ASSERT_NE(run.err.find(warning), std::string::npos) << c.spec << "\n" << run.err;
      EXPECT_EQ(run.err.find(warning, run.err.find(warning) + 1), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << c.spec << "\n" << run.err;
    }
  }
  // Only the exact keyword writes.
  const Outcome misspelt = runCli({"-e", "csv", "-c", "A1,a,X,データ置き換え", dir.path().string()});
  EXPECT_EQ(test::readFile(dir / "b.csv"), "ab\r\n") << misspelt.err;
  const Outcome exact = runCli({"-e", "csv", "-c", "A1,a,X,データ置換", dir.path().string()});
  EXPECT_EQ(test::readFile(dir / "b.csv"), "Xb\r\n") << exact.err;
  EXPECT_EQ(exact.err.find("warning"), std::string::npos) << exact.err;
}

TEST(Cli, SaysWhatTheExtensionFilterSkippedAndEscapesNamesOnStandardError) {
  TempDir dir;
  test::writeFile(dir / "a.xlsx", "x");
  test::writeFile(dir / "b.xlsx", "x");
  const Outcome filtered = runCli({dir.path().string()});
  EXPECT_EQ(filtered.status, 0);
  EXPECT_EQ(filtered.err,
            "tablinor-cli: 2 files were skipped by the extension filter -e \"xls\" and nothing was listed "
            "(-e \"\" lists every file)\n");
  EXPECT_EQ(runCli({"-e", "xlsx", dir.path().string()}).err.find("extension filter"), std::string::npos);

  TempDir named;
  test::writeFile(named / "\x8f\x9e.xlsx", "PK\x03\x04 not a zip");
  const Outcome broken = runCli({"-e", "xlsx", named.path().string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find((named / "").string() + "\\udc8f\\udc9e.xlsx: "), std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.find("\x8f"), std::string::npos);
}

#endif  // TABLINOR_CLI
