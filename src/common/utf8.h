// UTF-8, the one encoding of text inside the program, and its conversions to and from the
// UTF-16 code units in which the file formats store and count characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tablinor::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view text);

struct Decoded {
  char32_t character;
  std::size_t length;  // in bytes, 1 to 4
};

// The well-formed UTF-8 sequence that starts at text[at] (at < text.size()), or nullopt where
// the bytes there are not one.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t at);

// Writes the code point `c` (at most U+10FFFF) in UTF-8 into `out`; how many bytes (1 to 4).
std::size_t encode(char32_t c, char out[4]);

// Appends the code point `c` (at most U+10FFFF) in UTF-8.
void append(std::string& out, char32_t c);

// Length in UTF-16 code units, the unit in which spreadsheets count a cell's characters.
std::size_t utf16Length(std::string_view text);

inline bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The character a high and a low surrogate stand for together.
inline char32_t fromSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends `c` (at most U+10FFFF) as one UTF-16 code unit or a surrogate pair.
void appendUtf16(std::u16string& out, char32_t c);

// UTF-8 to UTF-16 code units; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view units);

// Appends the code units that UTF-16LE `bytes` hold, two bytes each (an odd last byte is left
// out): the form in which the binary formats store text.
void appendUtf16LeUnits(std::u16string& out, std::string_view bytes);

// UTF-16LE bytes to UTF-8, as fromUtf16 does with their code units.
std::string fromUtf16Le(std::string_view bytes);

// Appends Latin-1 bytes (each byte the code point of its value) in UTF-8.
void appendLatin1(std::string& out, std::string_view bytes);

}  // namespace tablinor::utf8
