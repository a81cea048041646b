#include <gtest/gtest.h>

#include "common/utf8.h"

namespace utf8 = tablinor::utf8;

TEST(Utf8, WellFormedSequencesOnly) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xE8\xA6\x8B\xE7\xA9\x8D", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},  // overlong forms
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},  // overlong; a surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},  // past U+10FFFF
      {"\x80", false},
      {"\xE8\xA6", false},
      {"\xE8\x41\x8B", false},  // stray, cut short, broken
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::isValid(c.bytes), c.valid) << c.bytes;
  const auto decoded = utf8::decodeAt("x\xF0\x9F\x98\x80", 1);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->character, U'\U0001F600');
  EXPECT_EQ(decoded->length, 4u);
}

TEST(Utf8, ToAndFromUtf16CodeUnits) {
  const std::string text = "A\xC3\xA9\xE8\xA6\x8B\xF0\x9F\x98\x80";  // A é 見 😀
  const std::u16string units = utf8::toUtf16(text);
  EXPECT_EQ(units, std::u16string(u"A\u00E9\u898B\xD83D\xDE00"));
  EXPECT_EQ(units.size(), utf8::utf16Length(text));
  EXPECT_EQ(utf8::fromUtf16(units), text);
  // A surrogate without its partner stands for no character.
  EXPECT_EQ(utf8::fromUtf16(u"a\xD83D"
                            u"b\xDE00"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8::fromUtf16(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8::toUtf16("a\xFF"
                          "b"),
            std::u16string(u"a\uFFFDb"));
}

// The binary formats store text as UTF-16LE bytes, and BIFF8 as Latin-1 where every character
// fits in one byte.
TEST(Utf8, FromUtf16LeBytesAndLatin1) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("A\0\xE9\0\x8B\x89", 6), "A\xC3\xA9\xE8\xA6\x8B"},  // A é 見
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},        // a surrogate pair
      {std::string("\x3D\xD8"
                   "b\0",
                   4),
       "\xEF\xBF\xBD"
       "b"},                                         // a high surrogate alone
      {std::string("\x00\xDE", 2), "\xEF\xBF\xBD"},  // a low surrogate alone
      {std::string("a\0b", 3), "a"},                 // an odd last byte
      {std::string(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::fromUtf16Le(c.bytes), c.text) << c.text;
  std::u16string units = u"x";
  utf8::appendUtf16LeUnits(units, std::string("\x8B\x89\x00\xD8", 4));
  EXPECT_EQ(units, std::u16string(u"x\u898B\xD800"));
  std::string latin1 = "a";
  utf8::appendLatin1(latin1, "\xE9\xFF\x41");
  EXPECT_EQ(latin1,
            "a\xC3\xA9\xC3\xBF"
            "A");
}
