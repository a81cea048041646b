// What the command line's two kinds of run (a list, a find) share about their walk over a folder
// and the threads that read what it finds.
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

// Gives the calling thread a descriptor table of its own (a copy of the process's), so that the
// open and close of every file it reads do not queue on the one lock of the shared table, as
// threads of one process otherwise do (separate processes never do). Only for a thread that
// closes every descriptor it opens and hands none to another thread, nor uses one opened by
// another thread after this call: a read that writes nothing back. Where the system refuses (a
// sandbox that forbids unshare), the thread keeps the shared table: slower, not different; so
// it does under ThreadSanitizer, which cannot tell two tables apart.
void useOwnDescriptorTable();

}  // namespace tablinor::cli
