#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/cli_process.h"
#include "support/test_support.h"

using tablinor::test::CliProcess;
using tablinor::test::TempDir;
namespace fs = std::filesystem;
namespace test = tablinor::test;

#ifdef TABLINOR_CLI

namespace {

int run(const std::vector<std::string>& args, const fs::path& home, std::string* out = nullptr,
        std::string* err = nullptr) {
  CliProcess cli(args, home);
  const int status = cli.finish();
  if (out) *out = cli.out;
  if (err) *err = cli.err;
  return status;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Names in `folder` that are not `expected` (temporaries, lock files).
std::vector<std::string> strayEntries(const fs::path& folder, size_t expected) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') stray.push_back(name);
  }
  if (static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())) != expected)
    stray.push_back("<count differs>");
  return stray;
}

// Whether `signal` is pending for the process `pid`, by its /proc status.
bool signalPending(pid_t pid, int signal) {
  std::istringstream status(test::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) return true;
  }
  return false;
}

// Whether files without a name (O_TMPFILE) can be made in `folder`.
bool holdsUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void makeBooks(const fs::path& folder) {
  test::writeFile(folder / "a.csv", "h\r\nk,ab\r\n");
  test::writeFile(folder / "b.csv", "h\r\nk,ab\r\n");
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), folder / "c.xlsx");
}

}  // namespace

TEST(CliWriteBack, ADryRunShowsEveryWriteAndWritesNothing) {
  TempDir dir;
  makeBooks(dir / "books");
  const std::string xlsxBefore = test::readFile(dir / "books" / "c.xlsx");
  const std::vector<std::string> job{"-e",    "csv,xlsx",  "-a", "--encoding",
                                     "utf-8", "--dry-run", "-c", "B2,a,A,データ置換"};
  std::string out, err;
  std::vector<std::string> csv = job;
  csv.push_back((dir / "books").string());
  ASSERT_EQ(run(csv, dir / "home", &out, &err), 0) << err;
  EXPECT_NE(err.find("5 cells in 3 workbooks would be written"), std::string::npos) << err;
  EXPECT_EQ(lines(out).at(1), "     1,a.csv,a,Ab,\r");  // the list as it would be
  EXPECT_EQ(lines(out).size(), 6u);

  std::vector<std::string> jsonl = job;
  jsonl.insert(jsonl.end(), {"--format", "jsonl", (dir / "books").string()});
  ASSERT_EQ(run(jsonl, dir / "home", &out, &err), 0) << err;
  const auto rows = lines(out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[0].find(R"("writes":[{"sheet":"a","cell":"B2","before":"ab","after":"Ab"}])"), std::string::npos)
      << rows[0];
  EXPECT_NE(rows[2].find(R"("writes":[{"sheet":"一覧","cell":"B2","before":"一覧の値 a-b","after":"一覧の値 A-b"}])"),
            std::string::npos)
      << rows[2];
  EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), "h\r\nk,ab\r\n");
  EXPECT_EQ(test::readFile(dir / "books" / "c.xlsx"), xlsxBefore);
  EXPECT_EQ(run({"--history"}, dir / "home", &out), 0);
  EXPECT_EQ(out, "");
}

TEST(CliWriteBack, HistoryAndUndoFromTheCommandLine) {
  TempDir dir;
  makeBooks(dir / "books");
  const std::string xlsxBefore = test::readFile(dir / "books" / "c.xlsx");
  std::string out, err;
  ASSERT_EQ(run({"-e", "csv,xlsx", "-c", "B2,a,A,データ置換", (dir / "books").string()}, dir / "home", &out, &err), 0)
      << err;
  EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), "h\r\nk,Ab\r\n");
  EXPECT_NE(err.find("3 cells in 3 workbooks written; tablinor-cli --undo "), std::string::npos) << err;

  ASSERT_EQ(run({"--history"}, dir / "home", &out), 0);
  auto history = lines(out);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], "id\ttime\tfolder\tfiles\tundone\tjob");
  const std::string id = history[1].substr(0, history[1].find('\t'));
  EXPECT_NE(history[1].find("\t" + fs::absolute(dir / "books").string() + "\t3\t-\tB2,a,A,データ置換"),
            std::string::npos)
      << history[1];

  test::writeFile(dir / "books" / "b.csv", "h\r\nk,mine\r\n");
  const struct {
    std::vector<std::string> args;
    const char* b;  // what b.csv holds before the step; null: as the step before left it
    int status;
    const char* out;
    const char* err;
  } steps[] = {
      {{"--undo"}, nullptr, 1, "restored\t", "b.csv: not restored: the file was changed after the run wrote it"},
      // Not undone while b.csv is left alone: each undo tries it again, and it alone.
      {{"--undo"}, nullptr, 1, "", "b.csv: not restored: the file was changed after the run wrote it"},
      {{"--undo", id}, nullptr, 1, "", ": 0 files restored, 1 left alone, 2 restored by an earlier undo; undoing run "},
      {{"--undo"}, "h\r\nk,Ab\r\n", 0, "restored\t", ": 1 files restored, 0 left alone, 2 restored by an earlier undo"},
      {{"--undo"}, nullptr, 0, "", "no write-back run to undo"},
      {{"--undo", id}, nullptr, 0, "", "has already been undone"},
      {{"--undo=20000101-000000-001"}, nullptr, 2, "", "no run 20000101-000000-001"},
      {{"--undo", (dir / "books").string()}, nullptr, 2, "", "no run "},
      {{"--undo", "nosuchid"}, nullptr, 2, "", "no run nosuchid in the history"},
      {{"--history", dir.path().string()}, nullptr, 2, "", "take no folder"},
  };
  for (const auto& step : steps) {
    if (step.b) test::writeFile(dir / "books" / "b.csv", step.b);
    const int status = run(step.args, dir / "home", &out, &err);
    EXPECT_EQ(status, step.status) << step.args[0] << err;
    EXPECT_EQ(out.rfind(step.out, 0), 0u) << out;
    EXPECT_NE(err.find(step.err), std::string::npos) << err;
  }
  EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), "h\r\nk,ab\r\n");
  EXPECT_EQ(test::readFile(dir / "books" / "b.csv"), "h\r\nk,ab\r\n");
  EXPECT_EQ(test::readFile(dir / "books" / "c.xlsx"), xlsxBefore);
  ASSERT_EQ(run({"--history"}, dir / "home", &out), 0);
  history = lines(out);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_NE(history[1].find("\tundone\t"), std::string::npos) << out;
}

TEST(CliWriteBack, TwoRunsAtOnceOnOneFolderLoseNothing) {
  TempDir dir;
  const int files = 150;
  for (int i = 0; i < files; ++i) test::writeFile(dir / "books" / ("f" + std::to_string(i) + ".csv"), "h\r\nab\r\n");
  const std::string folder = (dir / "books").string();
  // Each run changes its own letter of the same cell: a lost update leaves one of them as it was.
  CliProcess first({"-e", "csv", "-t", "4", "-c", "A2,a,A,データ置換", folder}, dir / "home");
  CliProcess second({"-e", "csv", "-t", "4", "-c", "A2,b,B,データ置換", folder}, dir / "home");
  EXPECT_EQ(first.finish(), 0) << first.err;
  EXPECT_EQ(second.finish(), 0) << second.err;
  for (int i = 0; i < files; ++i) {
    const fs::path path = dir / "books" / ("f" + std::to_string(i) + ".csv");
    ASSERT_EQ(test::readFile(path), "h\r\nAB\r\n") << path;
  }
  EXPECT_EQ(strayEntries(dir / "books", files), std::vector<std::string>());
}

TEST(CliWriteBack, TermAndHangUpEndARunLikeCtrlC) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    const int files = 1200;
    const std::string original = "番号\r\n" + std::string(300, 'a') + "\r\n";
    for (int i = 0; i < files; ++i)
      test::writeFile(dir / "books" / ("f" + std::to_string(10000 + i) + ".csv"), original);
    // Standard output is not read after its first bytes until the signal has been sent, and two
    // threads keep at most 512 files between the walk and that blocked output: the run is surely
    // mid-folder. (With a thread for every core, every file could be read and staged by then, and
    // all of them are then replaced.)
    CliProcess cli({"--format", "jsonl", "-e", "csv", "-t", "2", "-c", "A2,a,b,データ置換", (dir / "books").string()},
                   dir / "home");
    const int status = cli.finish([&] { ::kill(cli.pid(), c.signal); });
    EXPECT_EQ(status, c.status) << cli.err;
    const auto rows = lines(cli.out);
    ASSERT_GT(rows.size(), 0u);
    ASSERT_LT(rows.size(), static_cast<size_t>(files)) << "the run was not interrupted";
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].rfind("{\"no\":" + std::to_string(i + 1) + ",", 0), 0u);
    size_t rewritten = 0;
    for (const auto& entry : fs::directory_iterator(dir / "books")) {
      const std::string content = test::readFile(entry.path());
      if (content == "番号\r\n" + std::string(300, 'b') + "\r\n") ++rewritten;
      else ASSERT_EQ(content, original) << entry.path();
    }
    EXPECT_EQ(rewritten, rows.size());
    EXPECT_EQ(strayEntries(dir / "books", files), std::vector<std::string>());
    // What was written can be taken back.
    std::string out;
    ASSERT_EQ(run({"--history"}, dir / "home", &out), 0);
    EXPECT_NE(out.find("\t" + std::to_string(rows.size()) + "\t-\t"), std::string::npos) << out;
  }
}

TEST(CliWriteBack, TheListFileIsReplacedOnlyWhenTheRunEndsProperly) {
  const struct {
    int signal;
    int status;
    bool listReplaced;  // SIGKILL gives no chance to finish: the previous list stays
  } cases[] = {{SIGKILL, 1000 + SIGKILL, false}, {SIGTERM, 143, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    test::writeFile(dir / "books" / "a.csv", "h\r\nab\r\n");
    test::writeFile(dir / "books" / "b.csv", "h\r\nab\r\n");
    test::writeFile(dir / "out" / "list.csv", "previous list");
    // Another run holds b.csv, so this one waits there with its list half made.
    const int held = ::open((dir / "books" / "b.csv").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    CliProcess cli({"-e", "csv", "-t", "1", "--encoding", "utf-8", "-o", (dir / "out" / "list.csv").string(), "-c",
                    "A2,a,A,データ置換", (dir / "books").string()},
                   dir / "home");
    // Once a.csv is rewritten the run is under way, and it cannot finish while b.csv is held.
    while (test::readFile(dir / "books" / "a.csv") != "h\r\nAb\r\n") std::this_thread::yield();
    EXPECT_EQ(test::readFile(dir / "out" / "list.csv"), "previous list");
    ::kill(cli.pid(), c.signal);
    EXPECT_EQ(cli.finish(), c.status) << cli.err;
    ::close(held);
    const std::string list = test::readFile(dir / "out" / "list.csv");
    if (c.listReplaced) {
      EXPECT_NE(list.find("a.csv,a,Ab,"), std::string::npos) << list;
      EXPECT_EQ(strayEntries(dir / "out", 1), std::vector<std::string>());
      EXPECT_EQ(strayEntries(dir / "books", 2), std::vector<std::string>());
    } else {
      EXPECT_EQ(list, "previous list");
      // Written as an unnamed file where the file system has them, the list in the making
      // leaves nothing even after SIGKILL.
      if (holdsUnnamedFiles(dir / "out")) {
        EXPECT_EQ(strayEntries(dir / "out", 1), std::vector<std::string>());
      }
    }
    EXPECT_EQ(test::readFile(dir / "books" / "b.csv"), "h\r\nab\r\n");
  }
}

// A second signal of the same kind ends the run at once (as `timeout -s INT` does, which sends
// two): no temporary of the list is left, and the list file is either the earlier one or the
// whole list so far — the latter whenever the first signal had time to have it written.
TEST(CliWriteBack, TwoSignalsInARowLeaveNoTemporaryOfTheList) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the first signal is at times not handled during the lock wait it is
  // timed against (the run waits out its 60 s), so the steps below cannot be held to; the normal
  // and AddressSanitizer builds run this test.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const struct {
    int signal;
    bool secondAfterTheList;  // sent once the list so far is in place, else right after the first
  } cases[] = {
      {SIGINT, false},
      {SIGTERM, false},
      {SIGHUP, false},
      {SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.secondAfterTheList ? " after the list" : " at once"));
    TempDir dir;
    test::writeFile(dir / "books" / "a.csv", "h\r\nab\r\n");
    test::writeFile(dir / "books" / "b.csv", "h\r\nab\r\n");
    test::writeFile(dir / "out" / "list.csv", "previous list");
    // Another run holds b.csv, so this one waits there with its list half made.
    const int held = ::open((dir / "books" / "b.csv").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    CliProcess cli({"-e", "csv", "-t", "1", "--encoding", "utf-8", "-o", (dir / "out" / "list.csv").string(), "-c",
                    "A2,a,A,データ置換", (dir / "books").string()},
                   dir / "home");
    // a.csv done and let go: the run waits for b.csv.
    while (test::readFile(dir / "books" / "a.csv") != "h\r\nAb\r\n" || fs::exists(dir / "books" / ".~lock.a.csv#"))
      std::this_thread::yield();
    ::kill(cli.pid(), c.signal);
    // Two signals of one kind that are both pending are one: the second is sent once the first
    // has been taken.
    while (signalPending(cli.pid(), c.signal)) std::this_thread::yield();
    if (c.secondAfterTheList)
      while (test::readFile(dir / "out" / "list.csv") == "previous list") std::this_thread::yield();
    ::kill(cli.pid(), c.signal);
    const int status = cli.finish();
    ::close(held);
    EXPECT_TRUE(status == 1000 + c.signal || status == 128 + c.signal) << status << cli.err;
    EXPECT_EQ(strayEntries(dir / "out", 1), std::vector<std::string>());
    EXPECT_EQ(strayEntries(dir / "books", 2), std::vector<std::string>());
    const std::string list = test::readFile(dir / "out" / "list.csv");
    const std::string partial = "No,ファイル名,シート名,A2，a，A，データ置換,\r\n     1,a.csv,a,Ab,\r\n";
    if (c.secondAfterTheList) EXPECT_EQ(list, partial);
    else EXPECT_TRUE(list == "previous list" || list == partial) << list;
    EXPECT_EQ(test::readFile(dir / "books" / "b.csv"), "h\r\nab\r\n");
  }
}

#endif  // TABLINOR_CLI
