#include <gtest/gtest.h>

#include "spreadsheet/workbook.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

// Files the engine cannot read say why, in words a user can act on.
TEST(CorpusFailureReasons, NamedForWhatTheFileIs) {
  auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "did not run: ../shared/corpus is not beside the project";
  const struct {
    const char* file;
    ErrorCode code;
    const char* reason;
  } cases[] = {
      {"calamine/pass_protected.xlsx", ErrorCode::Encrypted, "encrypted"},
      {"sheetjs/password_2002_40_xor.xls", ErrorCode::Encrypted, "encrypted"},
      {"sheetjs/crlf/CRLFX5_2.XLS", ErrorCode::Unsupported, "BIFF2-BIFF4"},
      {"xlrd/biff4_no_format_no_window2.xls", ErrorCode::Unsupported, "BIFF2-BIFF4"},
      {"calamine/too_small.xls", ErrorCode::Unsupported, "not a spreadsheet"},
  };
  Application app;
  for (const auto& c : cases) {
    auto book = app.open(*corpus / c.file);
    ASSERT_FALSE(book) << c.file;
    EXPECT_EQ(book.error().code, c.code) << c.file;
    EXPECT_NE(book.error().reason.find(c.reason), std::string::npos) << c.file << ": " << book.error().reason;
  }
}

TEST(FailureReasons, OldBiffStreamsAreNamed) {
  test::TempDir dir;
  // The BOF record of a BIFF2 worksheet, then EOF: what Excel 2.1 wrote.
  test::writeFile(dir / "old.xls", std::string("\x09\x00\x04\x00\x02\x00\x10\x00\x0A\x00\x00\x00", 12));
  Application app;
  auto book = app.open(dir / "old.xls");
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().code, ErrorCode::Unsupported);
  EXPECT_NE(book.error().reason.find("Excel 2.1-4.0"), std::string::npos);
}
