// A cell specification: one line of a job, split at every "," (no quoting, no trimming): the
// address of one cell, then optionally a find text and a replacement text, then optionally the
// write-back keyword.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tablinor::extract {

// The keyword of a write-back line, as its exact fourth field.
inline constexpr std::string_view kWriteBackKeyword = "データ置換";
// A find or replacement field that is exactly this stands for a single ",".
inline constexpr std::string_view kCommaPlaceholder = "<kanma>";

struct CellSpec {
  std::string address;      // field 1, unchanged
  bool replaces = false;    // the line has three or more fields
  std::string findText;     // field 2, "<kanma>" as a whole field already turned into ","
  std::string replacement;  // field 3, likewise
  bool writeBack = false;   // exactly four fields, the fourth exactly the keyword
};

// The fields of `text` between every ","; n commas give n + 1 fields.
std::vector<std::string> splitAtCommas(std::string_view text);

CellSpec parseCellSpec(std::string_view line);

// Every occurrence of `find` in `text` replaced by `replacement`, scanning from the left;
// occurrences do not overlap and inserted text is not searched again. An empty `find` leaves the
// text unchanged.
std::string replaceEvery(std::string_view text, std::string_view find, std::string_view replacement);

// The text as the cell specification shows it: replaced when the line has a find part, else as is.
std::string rewrittenText(const CellSpec& spec, std::string_view text);

}  // namespace tablinor::extract
