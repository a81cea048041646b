#include <gtest/gtest.h>

#include "common/cp932.h"
#include "jobs/job_loading.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::jobs;
using tablinor::test::TempDir;

namespace {

const std::string kBom(cp932::kUtf8Bom);

std::string sjis(const char* utf8) { return *cp932::fromUtf8(utf8); }

}  // namespace

TEST(JobLoading, TheCurrentJobIsTheFirstLineOfExactlyTwoFields) {
  const struct { std::string bytes; std::optional<std::pair<const char*, const char*>> job; } cases[] = {
      {sjis("1.ini,見積チェック\r\n"), {{"1.ini", "見積チェック"}}},
      {"12.ini,no line end", {{"12.ini", "no line end"}}},
      {"1.ini,a\n", {{"1.ini", "a"}}},
      {"1.ini,a\r\n2.ini,b\r\n", {{"1.ini", "a"}}},
      {"1.ini,a\r\n\x81\x20\r\n", {{"1.ini", "a"}}},  // a broken later line is never read
      {kBom + "3.ini,絵文字😀\r\n", {{"3.ini", "絵文字😀"}}},
      {",\r\n", {{"", ""}}},
      {"1.ini\r\n", std::nullopt},
      {"1.ini,a,b\r\n", std::nullopt},
      {"\r\n1.ini,a\r\n", std::nullopt},
      {"x\r\n2.ini,b\r\n", std::nullopt},
      {"", std::nullopt},
      {"\x81\x20,a\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::writeFile(dir / "default.ini", c.bytes);
    const auto job = readCurrentJob(dir.path());
    ASSERT_EQ(job.has_value(), c.job.has_value()) << c.bytes;
    if (job) {
      EXPECT_EQ(job->jobFile, c.job->first);
      EXPECT_EQ(job->jobName, c.job->second);
    }
  }
  TempDir empty;
  EXPECT_EQ(readCurrentJob(empty.path()), std::nullopt);
  EXPECT_EQ(jobFilePath(empty.path(), "4.ini"), empty / "config" / "4.ini");
}

TEST(JobLoading, JobLinesUpToTheFirstEmptyLineKeepingWhatWasRead) {
  using Lines = std::vector<std::string>;
  const struct { std::string bytes; Lines lines; } cases[] = {
      {sjis("A1\r\nB2,-,/\r\n\r\nC3\r\n"), {"A1", "B2,-,/"}},
      {sjis("C2,株式会社,(株)\r\nD4,<kanma>,,データ置換\r\n"), {"C2,株式会社,(株)", "D4,<kanma>,,データ置換"}},
      {"A1\r\n  \r\nB2", {"A1", "  ", "B2"}},  // a line of blanks is not empty
      {"A1\nB2\n", {"A1", "B2"}},
      {"A1\r\n\x81\x20\r\nB2\r\n", {"A1"}},  // stops at a line that is not CP932
      {kBom + "A1\r\n😀,x\r\n", {"A1", "😀,x"}},
      {"\r\nA1\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::writeFile(dir / "config" / "1.ini", c.bytes);
    EXPECT_EQ(readJobLines(jobFilePath(dir.path(), "1.ini")), c.lines) << c.bytes;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "config");
  EXPECT_TRUE(readJobLines(dir / "config" / "missing.ini").empty());
  EXPECT_TRUE(readJobLines(jobFilePath(dir.path(), "")).empty());  // names the folder itself
}
