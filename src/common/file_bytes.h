// Reading files for the readers, without C stdio: every fopen and fclose takes one process-wide
// lock (glibc's list of open streams), which threads reading many small files queue on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/result.h"

namespace tablinor {

// The whole file. Fails NotFound or Io with the system's reason, or TooLarge beyond `maxBytes`.
Result<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);

// One look at a file through one descriptor, so that a reader that needs its first bytes to tell
// the format and then all of them opens it once, and the identity is that of the bytes read.
struct FileSnapshot {
  FileIdentity identity;  // from fstat of the descriptor the bytes were read from
  std::string bytes;      // the whole file when `whole`, else at most its first `headBytes`
  bool whole = false;
};

// Whether a file that begins with `head` is wanted whole, when it is small enough.
using WantsWhole = bool (*)(std::string_view head);

// The file's first `headBytes` (all of it when it is shorter), and the rest too when it holds at
// most `wholeUpTo` bytes and `wantsWhole` says so of its head: a reader that streams the file
// itself is not given a copy. A file that grows past its size while it is read comes back as
// its head. Fails NotFound or Io with the system's reason.
Result<FileSnapshot> readFileSnapshot(const std::filesystem::path& path, std::size_t wholeUpTo, std::size_t headBytes,
                                      WantsWhole wantsWhole);

}  // namespace tablinor
