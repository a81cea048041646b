// The formula text of an xlsx cell that follows a shared formula (<f t="shared" si="0"/>, no
// text of its own): its master's text with every relative reference moved by the distance
// from the master's cell, as Excel fills a formula (ECMA-376 18.3.1.40).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/cell_address.h"

namespace tablinor::spreadsheet::xlsx {

// `formula` with each relative column of an A1 reference moved by `columns` and each relative
// row by `rows`: single cells, both ends of ranges, whole columns ("A:C") and rows ("2:5"),
// with or without a sheet ("Sheet2!A1", "'My sheet'!A1"). Absolute parts ("$A$1"), strings,
// function and sheet names, defined names, structured references and numbers stay. nullopt
// when a reference would move off the sheet or the text holds something not read surely (an
// open string, an unknown "#" form).
std::optional<std::string> shiftFormula(std::string_view formula, std::int64_t rows, std::int64_t columns);

// The masters of a sheet part's shared formulas as a pass meets them, and the texts of the
// cells that follow them. Memory: one text per shared-formula group of the part.
class SharedFormulas {
 public:
  // A <f t="shared" si=...> of `cell`: one with text is a master and kept (a later master of
  // the same index replaces it, as it does for the cells after it); one without gets its
  // master's text shifted, or nullopt when no master came before or the shift fails.
  std::optional<std::string> formulaOf(std::string_view index, CellRef cell, std::string text);

 private:
  struct Master {
    CellRef cell;
    std::string text;
  };
  std::map<std::string, Master, std::less<>> masters_;
};

}  // namespace tablinor::spreadsheet::xlsx
