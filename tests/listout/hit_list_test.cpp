// The hit list of a find written to a file: a write that fails leaves the folder as it was, an
// earlier file included, whichever format it was written in.
#include "listout/hit_list.h"

#include <gtest/gtest.h>

#include <set>

#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

namespace {

namespace fs = std::filesystem;

// Recurses into subfolders and returns paths relative to the folder, so two calls on the same
// folder compare equal whatever order the directory iterator uses.
std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

}  // namespace

TEST(HitList, AFailedWriteLeavesTheFolderAsItWas) {
  TempDir dir;
  // Folders that already have the target names make the first two writes fail for a reason outside
  // the list's content, even though the rows given to them can be written.
  fs::create_directories(dir / "hits.csv");
  fs::create_directories(dir / "hits.xlsx");
  test::writeFile(dir / "earlier.xlsx", "the hits saved before");
  const std::vector<std::string> header{"ファイル", "シート", "セル", "内容", "備考"};
  const std::vector<std::vector<std::string>> rows{{"/books/a.xlsx", "データ", "A1", "旧社名", ""}};
  // The bytes FF and FE cannot occur in UTF-8. They sit in the fourth column of the first data
  // row, and with the header in row 1 that is cell D2, as the expected reason says.
  const std::vector<std::vector<std::string>> badRows{{"/books/a.xlsx", "データ", "A1", "\xff\xfe", ""}};
  const struct {
    const char* name;
    listout::HitListFormat format;
    const std::vector<std::vector<std::string>>& rows;
    const char* reason;
  } cases[] = {
      {"hits.csv", listout::HitListFormat::Csv, rows, "Is a directory"},
      {"hits.xlsx", listout::HitListFormat::Xlsx, rows, "Is a directory"},
      {"earlier.xlsx", listout::HitListFormat::Xlsx, badRows, "cell D2 of the list is not valid UTF-8"},
  };
  const std::set<std::string> before = entriesOf(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = listout::writeHitList(dir / c.name, c.format, header, c.rows);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().reason.find(c.reason), std::string::npos) << written.error().reason;
    // Comparing the complete set of entries also catches a temporary file left behind by the
    // failed write.
    EXPECT_EQ(entriesOf(dir.path()), before);
    EXPECT_EQ(test::readFile(dir / "earlier.xlsx"), "the hits saved before");
  }
}
