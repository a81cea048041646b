#include <gtest/gtest.h>

#include "common/cp932.h"
#include "common/text_file.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

TEST(Cp932, FollowsMicrosoftsTable) {
  // 0x8160 is the fullwidth tilde, not the JIS wave dash; NEC row 13 and IBM extensions decode.
  EXPECT_EQ(cp932::toUtf8("\x81\x60"), "\xEF\xBD\x9E");
  EXPECT_EQ(cp932::toUtf8("\x87\x40"), "①");
  EXPECT_EQ(cp932::toUtf8("\xFA\x40"), "ⅰ");
  EXPECT_EQ(cp932::toUtf8("\x93\xFA\x96\x7B"), "日本");
  // Text typed on Linux (wave dash, minus sign) encodes as the Windows forms.
  EXPECT_EQ(cp932::fromUtf8("\xE3\x80\x9C"), "\x81\x60");
  EXPECT_EQ(cp932::fromUtf8("\xE2\x88\x92"), "\x81\x7C");
  EXPECT_EQ(cp932::fromUtf8("ｱｲｳ"), "\xB1\xB2\xB3");
}

TEST(Cp932, NothingIsTurnedIntoAQuestionMark) {
  EXPECT_EQ(cp932::fromUtf8("😀"), std::nullopt);
  EXPECT_EQ(cp932::fromUtf8("\xFF"), std::nullopt);  // not UTF-8
  EXPECT_EQ(cp932::toUtf8("\x81"), std::nullopt);    // truncated double byte
  EXPECT_EQ(cp932::encodeText("a😀"), std::string(cp932::kUtf8Bom) + "a😀");
  EXPECT_EQ(cp932::decodeText(std::string(cp932::kUtf8Bom) + "a😀"), "a😀");
}

TEST(IniSave, WritesTheTextAndCrLfInCp932OrUtf8WithBom) {
  TempDir dir;
  const struct { const char* data; std::string bytes; } cases[] = {
      {"1.ini,見積", "1.ini,\x8C\xA9\x90\xCF\r\n"},
      {"", "\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"絵文字😀", std::string(cp932::kUtf8Bom) + "絵文字😀\r\n"},
  };
  for (const auto& c : cases) {
    iniSave(dir / "x.ini", c.data);
    EXPECT_EQ(test::readFile(dir / "x.ini"), c.bytes) << c.data;
  }
  // An existing longer file is emptied first.
  test::writeFile(dir / "y.ini", std::string(100, 'z'));
  iniSave(dir / "y.ini", "k");
  EXPECT_EQ(test::readFile(dir / "y.ini"), "k\r\n");
  // Failure is silent.
  iniSave(dir / "no-such-folder" / "z.ini", "k");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(ReadTextLines, LineEndsAndEncodings) {
  TempDir dir;
  const struct { std::string bytes; std::vector<std::string> lines; } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"\x8C\xA9\x90\xCF\r\n", {"見積"}},
      {std::string(cp932::kUtf8Bom) + "見積😀\r\nx", {"見積😀", "x"}},
  };
  for (const auto& c : cases) {
    test::writeFile(dir / "t.ini", c.bytes);
    auto lines = readTextLines(dir / "t.ini");
    ASSERT_TRUE(lines) << c.bytes;
    EXPECT_EQ(*lines, c.lines) << c.bytes;
  }
  EXPECT_EQ(readTextLines(dir / "missing.ini").error().code, ErrorCode::NotFound);
}
