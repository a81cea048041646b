// Settings-text files: the small CP932 text files the program keeps beside itself ("path.ini",
// "default.ini", "config.ini", job files). Read line by line; written whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cp932.h"
#include "common/result.h"

namespace tablinor {

// Whole file as bytes. Fails with NotFound, Io, or TooLarge beyond `maxBytes`.
Result<std::string> readFileBytes(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

// A settings text decoded line by line. The encoding is chosen once for the whole text (UTF-8
// after a BOM or when cp932::detectEncoding says so, CP932 otherwise); lines end in CR LF or LF
// (the terminator is not part of the line); a last line without terminator counts, a final
// terminator does not start another line. Decoding stops at the first line that is not valid in
// that encoding: `lines` holds the lines before it and `undecodableLine` its number (from 1).
struct DecodedLines {
  std::vector<std::string> lines;
  std::optional<std::size_t> undecodableLine;
};

// The encoding of a whole settings text by the rule above; removes a leading BOM from `text`.
cp932::TextEncoding settingsTextEncoding(std::string_view& text);

// One raw line in that encoding, or nullopt when it is not valid there.
std::optional<std::string> decodeLine(std::string_view raw, cp932::TextEncoding encoding);

// Decodes `bytes` by the rule above; stops before the first empty line when `stopAtEmpty`, and
// after `maxLines` lines.
DecodedLines decodeLines(std::string_view bytes, bool stopAtEmpty = false,
                         std::size_t maxLines = static_cast<std::size_t>(-1));

// The "line N is neither ..." reason for an undecodable line of a text in that encoding.
std::string undecodableLineReason(std::size_t line);

// The file's lines in UTF-8 by decodeLines. Fails when the file cannot be read or a line cannot
// be decoded (the reason names the line).
Result<std::vector<std::string>> readTextLines(const std::filesystem::path& path);

// Splits decoded text into lines by the rule above.
std::vector<std::string> splitLines(std::string_view text);

// The settings text writer: creates `fname` or empties it, writes `iniData` followed by CR LF,
// closes it. CP932 when CP932 can hold the text, otherwise the whole file as UTF-8 with a BOM.
// Silent: a failure is ignored and the caller goes on as if the write had succeeded.
void iniSave(const std::filesystem::path& fname, std::string_view iniData);

}  // namespace tablinor
