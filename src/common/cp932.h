// CP932 (Windows Japanese) text through glibc's iconv, following Microsoft's table. Inside the
// program every text is UTF-8; CP932 exists only at the edges (settings files, the saved list,
// csv/txt workbooks, BIFF5 strings). Nothing is ever turned into "?" or dropped: a text that
// cannot be converted is reported as such.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tablinor::cp932 {

// CP932 bytes to UTF-8; nullopt when the bytes are not valid CP932.
std::optional<std::string> toUtf8(std::string_view cp932);

// UTF-8 to CP932 bytes; nullopt when the text holds a character CP932 has no code for (or is
// not valid UTF-8).
std::optional<std::string> fromUtf8(std::string_view utf8);

// Any single-byte or double-byte code page iconv knows by its Windows number (932, 1252, ...).
std::optional<std::string> toUtf8(std::string_view bytes, int codePage);
std::optional<std::string> fromUtf8(std::string_view utf8, int codePage);

// The UTF-8 byte order mark that marks a file written in UTF-8 instead of CP932.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Decodes a whole settings or data text: UTF-8 when it starts with the BOM (which is removed),
// CP932 otherwise. nullopt when neither decodes.
std::optional<std::string> decodeText(std::string_view bytes);

// Encodes a whole text for writing: CP932 when it can hold every character, otherwise the
// UTF-8 bytes preceded by the BOM.
std::string encodeText(std::string_view utf8);

}  // namespace tablinor::cp932
