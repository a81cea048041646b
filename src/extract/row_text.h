// The file columns of a row and the decision what a file is: the running number, the
// modification time text, the file name and extension, and the target extensions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/folder_listing.h"

namespace tablinor::extract {

// Five spaces followed by `count` in decimal, of which the last six characters remain: the
// number right-aligned in six characters, only its last six digits from the seventh on.
std::string runningNumberText(std::int64_t count);

// "yyyy/mm/dd hh:mm:ss": four-digit year, two digits for every other part, 24-hour clock.
std::string timeText(const LocalTime& time);

// The file's last modification time in local time as timeText; empty when it cannot be read.
std::string modificationTimeText(const std::filesystem::path& path);
// The same for a modification time already read, in nanoseconds since the epoch.
std::string modificationTimeText(std::int64_t nanosecondsSinceEpoch);

// The part of `path` after its last "/".
std::string_view fileNameOf(std::string_view path);

// The text after the last "." of the file name (not of the folders above it); nullopt when the
// name holds no ".", which is a file without extension (no target matches it).
std::optional<std::string> extensionOf(std::string_view path);

// True when the ASCII upper-case form of `extension` is XLS, XLSX, XLSM, CSV, TXT or ODS.
bool isWorkbookType(std::string_view extension);

enum class FileKind { Skipped, Plain, Workbook };

// What a file is under the target text. Empty target text: every file is listed, a workbook when
// its extension is a workbook type. Otherwise the text is cut at every "," into targets, each
// exactly as typed (no trimming), and the first target equal to the extension (exact, case
// counts) decides: a workbook when that target is a workbook type, else a plain file; no
// equal target: skipped.
FileKind fileKind(const std::optional<std::string>& extension, std::string_view targetText);

}  // namespace tablinor::extract
