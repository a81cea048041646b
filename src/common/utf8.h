// UTF-8, the one encoding of text inside the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tablinor::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view text);

// Appends the code point `c` (at most U+10FFFF) in UTF-8.
void append(std::string& out, char32_t c);

// Length in UTF-16 code units, the unit in which spreadsheets count a cell's characters.
std::size_t utf16Length(std::string_view text);

}  // namespace tablinor::utf8
