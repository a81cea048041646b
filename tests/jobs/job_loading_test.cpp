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
  const struct {
    std::string bytes;
    std::optional<std::pair<const char*, const char*>> job;
  } cases[] = {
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
  const struct {
    std::string bytes;
    Lines lines;
    std::optional<std::size_t> undecodable;
  } cases[] = {
      {sjis("A1\r\nB2,-,/\r\n\r\nC3\r\n"), {"A1", "B2,-,/"}, {}},
      {sjis("C2,株式会社,(株)\r\nD4,<kanma>,,データ置換\r\n"), {"C2,株式会社,(株)", "D4,<kanma>,,データ置換"}, {}},
      {"A1\r\n  \r\nB2", {"A1", "  ", "B2"}, {}},  // a line of blanks is not empty
      {"A1\nB2\n", {"A1", "B2"}, {}},
      {"A1\r\n\x81\x20\r\nB2\r\n", {"A1"}, 2},  // stops at a line that is not CP932, and says so
      {kBom + "A1\r\n😀,x\r\n", {"A1", "😀,x"}, {}},
      {kBom + "A1\r\n\xFF\r\n", {"A1"}, 2},
      // UTF-8 without a BOM, as Linux editors save it; the second line happens to be valid CP932
      // too (as "繧ｵ繧､繧ｺ"), the whole file is not plausible CP932.
      {"B2,株式会社,(株),データ置換\nC3,サイズ\n", {"B2,株式会社,(株),データ置換", "C3,サイズ"}, {}},
      {"C3,サイズ\r\n", {"C3,サイズ"}, {}},
      {"A1,café\r\n", {"A1,café"}, {}},
      // Neither: CP932 up to a broken line.
      {sjis("A1,見積\r\n") + "B2,\x85\x40\r\nC3\r\n", {"A1,見積"}, 2},
      {"\r\nA1\r\n", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::writeFile(dir / "config" / "1.ini", c.bytes);
    const JobLines job = readJobLines(jobFilePath(dir.path(), "1.ini"));
    EXPECT_EQ(job.lines, c.lines) << c.bytes;
    EXPECT_EQ(job.undecodableLine, c.undecodable) << c.bytes;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "config");
  EXPECT_TRUE(readJobLines(dir / "config" / "missing.ini").lines.empty());
  EXPECT_TRUE(readJobLines(jobFilePath(dir.path(), "")).lines.empty());  // names the folder itself
}

TEST(JobLoading, TheMessageNamesTheJobAndTheLine) {
  EXPECT_EQ(undecodableJobLineMessage("見積チェック", 3),
            "抽出ジョブ「見積チェック」の 3 行目は CP932 でも UTF-8 でもないため読み込めません。\r\n"
            "3 行目から後のセル指定は使われません。");
}
