#include <gtest/gtest.h>

#include "common/cp932.h"
#include "common/text_file.h"
#include "common/utf8.h"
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

TEST(Cp932, Utf8WithoutABomIsToldFromCp932) {
  using cp932::TextEncoding;
  const struct {
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"A1,abc\r\n", TextEncoding::Cp932},  // ASCII reads the same either way
      {*cp932::fromUtf8("見積チェック,ｷｬﾝｾﾙ\r\n"), TextEncoding::Cp932},
      {"ここには間違ったテキストがあり", TextEncoding::Utf8},            // also valid CP932 (as 縺薙％縺ｫ...)
      {"サイズ", TextEncoding::Utf8},                                    // also valid CP932 (as 繧ｵ繧､繧ｺ)
      {"見積チェック", TextEncoding::Utf8},                              // not valid CP932
      {"café", TextEncoding::Utf8},                                      // also valid CP932 (as cafﾃｩ)
      {"Äx", TextEncoding::Utf8},                                        // also valid CP932 (ﾃ and a Cyrillic letter)
      {"x\xE3\x81", TextEncoding::Cp932},                                // a UTF-8 character cut off
      {*cp932::fromUtf8("見積") + "\xE3\x81\x82", TextEncoding::Cp932},  // mixed: not valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(cp932::detectEncoding(c.bytes), c.encoding) << c.bytes;
  // A sample cut from a longer text may end inside a character of either encoding.
  EXPECT_EQ(cp932::detectEncoding("サイ\xE3\x82", true), TextEncoding::Utf8);
  EXPECT_EQ(cp932::detectEncoding(*cp932::fromUtf8("見積") + "\x8C", true), TextEncoding::Cp932);
  EXPECT_EQ(cp932::decodeText("サイズ"), "サイズ");
  EXPECT_EQ(cp932::decodeText("\x83\x54\x83\x43\x83\x59"), "サイズ");
}

TEST(Cp932, FileNamesAreDecodedOnceByOneRule) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"見積.xls", "見積.xls"},              // UTF-8, as Linux names are
      {"\x8C\xA9\x90\xCF.xls", "見積.xls"},  // CP932, from a Windows zip
      {"\xB1\xB2.csv", "ｱｲ.csv"},            // half-width kana in CP932
      {"a\xFF\x80"
       "b.xls",
       "a\xEF\xBF\xBD"
       "FF\xEF\xBF\xBD"
       "80b.xls"},  // neither: escaped per byte
      {"見\xFF.xls",
       "見\xEF\xBF\xBD"
       "FF.xls"},  // UTF-8 kept around an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp932::fileNameText(c.bytes), c.text) << c.bytes;
    EXPECT_TRUE(utf8::isValid(cp932::fileNameText(c.bytes)));
  }
}

TEST(IniSave, WritesTheTextAndCrLfInCp932OrUtf8WithBom) {
  TempDir dir;
  const struct {
    const char* data;
    std::string bytes;
  } cases[] = {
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
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"\x8C\xA9\x90\xCF\r\n", {"見積"}},
      {std::string(cp932::kUtf8Bom) + "見積😀\r\nx", {"見積😀", "x"}},
      {"見積\r\nサイズ\r\n", {"見積", "サイズ"}},
  };
  for (const auto& c : cases) {
    test::writeFile(dir / "t.ini", c.bytes);
    auto lines = readTextLines(dir / "t.ini");
    ASSERT_TRUE(lines) << c.bytes;
    EXPECT_EQ(*lines, c.lines) << c.bytes;
  }
  EXPECT_EQ(readTextLines(dir / "missing.ini").error().code, ErrorCode::NotFound);
  test::writeFile(dir / "t.ini", "a\r\n\x85\x40\r\n");
  EXPECT_EQ(readTextLines(dir / "t.ini").error().reason, "line 2 is neither CP932 nor UTF-8 text");
}
