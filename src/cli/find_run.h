// tablinor-cli --find: every cell of the target workbooks under a folder searched for a text, one
// row per hit on standard output (or --output), in walk order at every thread count; with
// --replace the text cells among the hits are rewritten as one undoable write-back run (or, with
// --dry-run, only shown before and after).
#pragma once

#include <cstdio>
#include <string>

#include "cli/options.h"

namespace tablinor::cli {

// Exit statuses of a find, as grep's: a hit, none, trouble (a workbook that could not be read or
// written, a bad regular expression, an output that failed). Trouble wins over a hit.
inline constexpr int kFindHit = 0;
inline constexpr int kFindNoHit = 1;
inline constexpr int kFindTrouble = 2;

// Runs the find of `options` over options.folder, writing rows to `out` (named `outName` in
// messages); messages go to standard error. Returns the exit status.
int runFind(const Options& options, std::FILE* out, const std::string& outName);

}  // namespace tablinor::cli
