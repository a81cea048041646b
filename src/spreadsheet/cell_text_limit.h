// The ceiling on one cell's text, the same on every read path (xlsx shared and inline strings,
// xls, ods paragraphs, csv and txt fields): 16 MiB as the file stores it. Spreadsheet programs
// hold far less in a cell (Excel 32,767 characters, at most 128 KiB of UTF-8); the rest is room
// for csv exports of other programs. A cell beyond it fails its file with the reason, so that a
// read's memory is bounded by this and the rows it keeps. (An xls text cannot reach it: its
// length field counts at most 65,535 characters.)
#pragma once

#include <cstddef>

#include "common/result.h"

namespace tablinor::spreadsheet {

inline constexpr std::size_t kMaxCellTextBytes = std::size_t{16} << 20;

inline Error cellTextTooLong() { return makeError(ErrorCode::TooLarge, "a cell holds more than 16 MiB of text"); }

}  // namespace tablinor::spreadsheet
