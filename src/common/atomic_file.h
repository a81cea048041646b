// Replacing a user's file without ever leaving it half-written: the new content goes into a
// temporary file in the same folder, which is flushed to disk and renamed over the original.
// Any failure before the rename leaves the original byte-identical.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/cancellation.h"
#include "common/result.h"

namespace tablinor {

// What names one version of a file: a save by another program (a new file renamed over the
// old one) changes device or inode, a write in place changes size or modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (symbolic links followed), or of an open descriptor.
Result<FileIdentity> identityOf(const std::filesystem::path& path);
Result<FileIdentity> identityOfDescriptor(int fd);
// The identity of what stands at `path` itself: a symbolic link is not followed.
Result<FileIdentity> identityOfLink(const std::filesystem::path& path);
// The identity of the file at `path`, or none when it cannot be had (then no later identity
// equals it, so a save that checks it refuses).
inline std::optional<FileIdentity> identityIfAny(const std::filesystem::path& path) {
  auto identity = identityOf(path);
  if (!identity) return std::nullopt;
  return *identity;
}

// The reason a replace gives when the path no longer names the file that was opened.
inline constexpr const char* kChangedByAnotherProgram = "changed by another program while it was being written";

// A replace taken up to its swap: `temp` holds the new content of `file`, which must still be
// `expected` when the two are swapped.
struct StagedReplace {
  std::filesystem::path file;
  std::filesystem::path temp;
  FileIdentity expected;
};

// What the saves of one open workbook are held to, beyond writing a temporary file and renaming
// it: the file they replace must still be `expected` at the moment of the replace, a lock file
// of our own does not count as another program's, and `beforeReplace` (when set) runs once the
// new content is on disk and before it takes the original's place — a failure there keeps the
// original (used to check the written file and to journal the original).
struct ReplaceGuard {
  FileIdentity expected;
  std::filesystem::path ownLockFile;
  std::function<Result<void>(const std::filesystem::path& target, const std::filesystem::path& temp)> beforeReplace;
  // When set, a stop requested on it before the swap begins abandons the replace (the temporary
  // removed, the original untouched, stoppedError returned); the swap itself always runs to its
  // end. The writer, the read-back and beforeReplace may see it too.
  CancellationToken* stop = nullptr;
  // Set by replaceFile once the new file has taken the original's place (a later failure to
  // flush the folder does not undo that).
  bool replaced = false;
  // When set, replaceFile stops short of the swap: the new content is written (not yet flushed),
  // given the original's mode and passed by beforeReplace, and is left at `staged` for a batch
  // to flush and swap together with others (swapStaged).
  bool stageOnly = false;
  std::optional<StagedReplace> staged;
};

// While it lives, every replaceFile on this thread is held to `guard` (which must outlive it and
// is written to).
// The format backends save through replaceFile without knowing of run-level checks.
class ScopedReplaceGuard {
 public:
  explicit ScopedReplaceGuard(ReplaceGuard& guard);
  ~ScopedReplaceGuard();
  ScopedReplaceGuard(const ScopedReplaceGuard&) = delete;
  ScopedReplaceGuard& operator=(const ScopedReplaceGuard&) = delete;

 private:
  ReplaceGuard* previous_;
};

// Checks that `target` may be rewritten: it exists, is a regular file (after following symbolic
// links), is writable, its folder is writable, and no other program holds it open (a lock file
// "~$NAME" or ".~lock.NAME#" beside it, other than `ownLockFile`, the one this process made).
// Refused or Io with a reason otherwise.
Result<void> checkReplaceable(const std::filesystem::path& target, const std::filesystem::path& ownLockFile = {});

// Replaces the file `target` (a symbolic link is written through to its final target) by what
// `writeTemp` writes into the temporary path it is given (an empty, already created hidden file
// ".NAME.tablinor-XXXXXX.EXT" in the same folder). Then: fsync the temporary file, give it the
// original's mode, run the guard's beforeReplace, swap it with the original as a
// compare-and-swap, fsync the folder. The swap happens only while `target` still names the file
// it named when replaceFile began (or the guard's `expected`): otherwise Refused with
// kChangedByAnotherProgram and the other version stays. Runs checkReplaceable first. On any
// failure the temporary file is removed and the original is untouched.
Result<void> replaceFile(const std::filesystem::path& target,
                         const std::function<Result<void>(const std::filesystem::path& temp)>& writeTemp);

// Puts a staged replace's temporary in its file's place as replaceFile would, with the same
// compare-and-swap (Refused with kChangedByAnotherProgram when the file is no longer the one
// expected). The temporary is gone afterwards, unless a swap back failed and it keeps the other
// program's version (the reason names it). The folder is not flushed.
Result<void> swapStaged(const StagedReplace& staged);

// Flushes a file's content, or a folder's entries, to disk.
Result<void> syncFile(const std::filesystem::path& path);
Result<void> syncFolder(const std::filesystem::path& folder);
// Starts writing a file's content to disk without waiting: a later syncFile of many files so
// started waits for all of them at once instead of one after another.
void startWriteback(const std::filesystem::path& path);

// Writes `bytes` as the whole content of the file at `path` (a symbolic link is written through)
// by a temporary file beside it, flushed and renamed over it, so a failure leaves any previous
// content as it was; a new file gets the mode the umask allows, a replaced one keeps its own.
// A target that is no regular file (a device such as /dev/stdout) is written directly. Reasons
// name `path`.
Result<void> writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into `temp`, the empty temporary a replaceFile or a staged replace made, and
// checks the size it then has. Opened without O_CREAT and O_TRUNC: a create takes its folder's
// lock, for which every other create, rename and unlink in that folder waits, and ext4 starts
// writing a truncated file out as soon as it is closed, before the flush is asked for.
Result<void> writeIntoTemporary(const std::filesystem::path& temp, std::string_view bytes);

// Test seam: makes the given step of the next replaceFile calls fail as the operating system
// would, so that every failure path can be shown to leave the original intact.
enum class ReplaceStep { None, CreateTemp, WriteTemp, SyncTemp, CopyMode, Rename, SyncFolder };
void setReplaceFailureForTesting(ReplaceStep step);

}  // namespace tablinor
