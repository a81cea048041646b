// Settings-text files: the small CP932 text files the program keeps beside itself ("path.ini",
// "default.ini", "config.ini", job files). Read line by line; written whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tablinor {

// Whole file as bytes. Fails with NotFound, Io, or TooLarge beyond `maxBytes`.
Result<std::string> readFileBytes(const std::filesystem::path& path,
                                  std::size_t maxBytes = 64u << 20);

// The file's lines in UTF-8: CP932, or UTF-8 when it starts with the BOM; lines end in CR LF or
// LF (the terminator is not part of the line); a last line without terminator counts, a final
// terminator does not start another line. Fails when the file cannot be read or decoded.
Result<std::vector<std::string>> readTextLines(const std::filesystem::path& path);

// Splits decoded text into lines by the rule above.
std::vector<std::string> splitLines(std::string_view text);

// The settings text writer: creates `fname` or empties it, writes `iniData` followed by CR LF,
// closes it. CP932 when CP932 can hold the text, otherwise the whole file as UTF-8 with a BOM.
// Silent: a failure is ignored and the caller goes on as if the write had succeeded.
void iniSave(const std::filesystem::path& fname, std::string_view iniData);

}  // namespace tablinor
