// What the command line's two kinds of run (a list, a find) share about their walk over a folder.
#pragma once

#include <optional>
#include <string>

#include "extract/folder_search.h"

namespace tablinor::cli {

// Whether `path` names the run's own output file, so that a run never reads what it writes:
// first by name (cheap, and false for nearly every file), then as the same file.
bool isOutputFile(const std::string& path, const std::optional<std::string>& outputFile);

// A walk that stops listing after a cancel and keeps a failed listing's folder and reason in
// `detail`, as "(FOLDER: REASON)", for the message that ends the run; `detail` outlives the walk.
extract::WalkOptions stoppableWalk(std::string& detail);

}  // namespace tablinor::cli
