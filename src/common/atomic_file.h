// Replacing a user's file without ever leaving it half-written: the new content goes into a
// temporary file in the same folder, which is flushed to disk and renamed over the original.
// Any failure before the rename leaves the original byte-identical.
#pragma once

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace tablinor {

// Checks that `target` may be rewritten: it exists, is a regular file (after following symbolic
// links), is writable, its folder is writable, and no other program holds it open (a lock file
// "~$NAME" or ".~lock.NAME#" beside it). Refused or Io with a reason otherwise.
Result<void> checkReplaceable(const std::filesystem::path& target);

// Replaces the file `target` (a symbolic link is written through to its final target) by what
// `writeTemp` writes into the temporary path it is given (an empty, already created file in the
// same folder). Then: fsync the temporary file, give it the original's mode, rename it over the
// original, fsync the folder. Runs checkReplaceable first. On any failure the temporary file is
// removed and the original is untouched.
Result<void> replaceFile(const std::filesystem::path& target,
                         const std::function<Result<void>(const std::filesystem::path& temp)>& writeTemp);

// Test seam: makes the given step of the next replaceFile calls fail as the operating system
// would, so that every failure path can be shown to leave the original intact.
enum class ReplaceStep { None, CreateTemp, WriteTemp, SyncTemp, CopyMode, Rename, SyncFolder };
void setReplaceFailureForTesting(ReplaceStep step);

}  // namespace tablinor
