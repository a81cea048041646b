#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/atomic_file.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

namespace {

Result<void> writeNew(const std::filesystem::path& temp) {
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << "new content";
  return {};
}

size_t entryCount(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(ReplaceFile, EveryFailingStepLeavesTheOriginalIntact) {
  const ReplaceStep steps[] = {ReplaceStep::CreateTemp, ReplaceStep::WriteTemp, ReplaceStep::SyncTemp,
                               ReplaceStep::CopyMode, ReplaceStep::Rename};
  for (ReplaceStep step : steps) {
    TempDir dir;
    test::writeFile(dir / "book.xlsx", "original");
    setReplaceFailureForTesting(step);
    auto result = replaceFile(dir / "book.xlsx", writeNew);
    setReplaceFailureForTesting(ReplaceStep::None);
    EXPECT_FALSE(result) << static_cast<int>(step);
    EXPECT_EQ(result.error().code, ErrorCode::Io);
    EXPECT_FALSE(result.error().reason.empty());
    EXPECT_EQ(test::readFile(dir / "book.xlsx"), "original") << static_cast<int>(step);
    EXPECT_EQ(entryCount(dir.path()), 1u) << "temporary file left behind at step " << static_cast<int>(step);
  }
  // A writer that fails is reported with its own reason, and nothing is left behind either.
  TempDir dir;
  test::writeFile(dir / "book.xlsx", "original");
  auto failed = replaceFile(dir / "book.xlsx", [](const std::filesystem::path&) -> Result<void> {
    return makeError(ErrorCode::Damaged, "writer gave up");
  });
  EXPECT_EQ(failed.error().reason, "writer gave up");
  EXPECT_EQ(test::readFile(dir / "book.xlsx"), "original");
  EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(ReplaceFile, AFailedFolderFlushIsReportedAfterTheFileIsInPlace) {
  TempDir dir;
  test::writeFile(dir / "book.xlsx", "original");
  setReplaceFailureForTesting(ReplaceStep::SyncFolder);
  auto result = replaceFile(dir / "book.xlsx", writeNew);
  setReplaceFailureForTesting(ReplaceStep::None);
  EXPECT_FALSE(result);
  EXPECT_EQ(test::readFile(dir / "book.xlsx"), "new content");
}

TEST(ReplaceFile, KeepsModeAndWritesThroughSymbolicLinks) {
  TempDir dir;
  test::writeFile(dir / "real" / "book.xls", "original");
  ::chmod((dir / "real" / "book.xls").c_str(), 0640);
  std::filesystem::create_symlink(dir / "real" / "book.xls", dir / "link.xls");
  ASSERT_TRUE(replaceFile(dir / "link.xls", writeNew));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xls"));
  EXPECT_EQ(test::readFile(dir / "real" / "book.xls"), "new content");
  struct stat st {};
  ::stat((dir / "real" / "book.xls").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, RefusesFilesThatMustNotBeRewritten) {
  TempDir dir;
  test::writeFile(dir / "excel.xlsx", "x");
  test::writeFile(dir / "~$excel.xlsx", "lock");
  test::writeFile(dir / "calc.xls", "x");
  test::writeFile(dir / ".~lock.calc.xls#", "lock");
  test::writeFile(dir / "readonly.csv", "x");
  ::chmod((dir / "readonly.csv").c_str(), 0444);
  test::writeFile(dir / "locked-folder" / "book.csv", "x");
  ::chmod((dir / "locked-folder").c_str(), 0555);
  for (const char* name : {"excel.xlsx", "calc.xls", "readonly.csv", "locked-folder/book.csv"}) {
    auto result = replaceFile(dir / name, writeNew);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().code, ErrorCode::Refused) << name;
    EXPECT_EQ(test::readFile(dir / name), "x") << name;
  }
  EXPECT_FALSE(replaceFile(dir / "missing.xlsx", writeNew));
  EXPECT_FALSE(replaceFile(dir.path(), writeNew));
}

TEST(WriteWholeFile, AFailedWriteKeepsThePreviousContentAndLeavesNothingBehind) {
  TempDir dir;
  test::writeFile(dir / "list.csv", "previous");
  ::chmod((dir / "list.csv").c_str(), 0640);
  ASSERT_TRUE(writeWholeFile(dir / "list.csv", "new list"));
  EXPECT_EQ(test::readFile(dir / "list.csv"), "new list");
  struct stat st {};
  ::stat((dir / "list.csv").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A write the system cuts short (a file size limit, as a full disk would): in a child process,
  // so that the limit is its own.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { 4096, 4096 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(writeWholeFile(dir / "list.csv", std::string(1 << 16, 'x')) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the write did not fail";
  EXPECT_EQ(test::readFile(dir / "list.csv"), "new list");
  EXPECT_EQ(entryCount(dir.path()), 1u);
}
