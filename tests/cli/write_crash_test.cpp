// A write-back run killed with SIGKILL at each step of its batch (write_batch.h): every workbook
// is then its old or its new self, byte for byte, and --undo puts back every one replaced.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/test_support.h"

using tablinor::test::TempDir;
namespace fs = std::filesystem;
namespace test = tablinor::test;

#ifdef TABLINOR_CLI

namespace {

// Runs tablinor-cli with `home` as its settings folder and, when given, TABLINOR_TEST_STOP_AT;
// its exit status, or 1000 + the signal that ended it.
int runCli(const std::vector<std::string>& args, const fs::path& home, const std::string& stopAt = {}) {
  std::vector<std::pair<std::string, std::string>> environment;
  if (!stopAt.empty()) environment.emplace_back("TABLINOR_TEST_STOP_AT", stopAt);
  return test::CliProcess(args, home, environment).finish();
}

// Six workbooks of every kind that writes back: csv, xls and xlsx, in two folders.
void makeBooks(const fs::path& folder) {
  for (const char* sub : {"one", "two"}) {
    const fs::path at = folder / sub;
    test::writeFile(at / "a.csv", "h\r\nk,ab\r\n");
    test::writeFile(at / "b.csv", "h\r\nk,abab\r\n");
    fs::copy_file(test::fixture("extract/three_sheets.xlsx"), at / "c.xlsx");
    fs::copy_file(test::fixture("extract/three_sheets.xls"), at / "d.xls");
  }
}

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.')
      bytes[fs::relative(entry.path(), folder).string()] = test::readFile(entry.path());
  }
  return bytes;
}

}  // namespace

TEST(CliWriteCrash, AKillAtEveryStepLeavesEachWorkbookOldOrNewAndUndoPutsBackEveryOne) {
  TempDir dir;
  makeBooks(dir / "source");
  const auto oldBytes = contents(dir / "source");
  ASSERT_EQ(oldBytes.size(), 8u);
  const std::vector<std::string> job{"-r", "-e", "csv,xls,xlsx", "-a", "-c", "B2,a,A,データ置換"};

  // The new bytes, from a run that is not stopped.
  fs::copy(dir / "source", dir / "whole", fs::copy_options::recursive);
  std::vector<std::string> whole = job;
  whole.push_back((dir / "whole").string());
  ASSERT_EQ(runCli(whole, dir / "home-whole"), 0);
  const auto newBytes = contents(dir / "whole");
  for (const auto& [name, bytes] : newBytes) ASSERT_NE(bytes, oldBytes.at(name)) << name;

  const struct {
    const char* step;
    bool replacesSome;  // the manifest is flushed: some files may have been replaced
  } steps[] = {{"staged", false},  {"synced", false}, {"kept", true},
               {"swapping", true}, {"swapped", true}, {"flushed", true}};
  for (const char* threads : {"1", "3"}) {
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(step.step) + ", " + threads + " threads");
      const fs::path books = dir / (std::string("books-") + step.step + "-" + threads);
      const fs::path home = dir / (std::string("home-") + step.step + "-" + threads);
      fs::copy(dir / "source", books, fs::copy_options::recursive);
      std::vector<std::string> args = job;
      args.insert(args.end(), {"-t", threads, books.string()});
      ASSERT_EQ(runCli(args, home, step.step), 1000 + SIGKILL);

      std::size_t replaced = 0;
      for (const auto& [name, bytes] : contents(books)) {
        if (bytes == newBytes.at(name)) {
          ++replaced;
        } else {
          EXPECT_EQ(bytes, oldBytes.at(name)) << name << " is neither old nor new";
        }
      }
      const std::string name = step.step;
      if (!step.replacesSome) {
        EXPECT_EQ(replaced, 0u);
      }
      // One batch (fewer files than a batch holds): the kill comes right after its first swap.
      if (name == "kept") {
        EXPECT_EQ(replaced, 0u);
      }
      if (name == "swapping") {
        EXPECT_EQ(replaced, 1u);
      }
      if (name == "swapped" || name == "flushed") {
        EXPECT_EQ(replaced, 8u);
      }

      const int undo = runCli({"--undo"}, home);
      EXPECT_EQ(undo, 0);
      EXPECT_EQ(contents(books), oldBytes);
    }
  }
}

TEST(CliWriteCrash, AKillAfterTheFirstBatchLeavesItsFilesNewAndTheRestOld) {
  TempDir dir;
  const int files = 100;
  for (int i = 0; i < files; ++i)
    test::writeFile(dir / "books" / ("f" + std::to_string(100 + i) + ".csv"), "h\r\nab\r\n");
  ASSERT_EQ(
      runCli({"-t", "1", "-e", "csv", "-c", "A2,a,A,データ置換", (dir / "books").string()}, dir / "home", "flushed"),
      1000 + SIGKILL);
  // Files go in walk order (by name): the first batch is the first 64.
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(test::readFile(dir / "books" / ("f" + std::to_string(100 + i) + ".csv")),
              i < 64 ? "h\r\nAb\r\n" : "h\r\nab\r\n")
        << i;
  EXPECT_EQ(runCli({"--undo"}, dir / "home"), 0);
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(test::readFile(dir / "books" / ("f" + std::to_string(100 + i) + ".csv")), "h\r\nab\r\n") << i;
}

#endif  // TABLINOR_CLI
