// Holding a workbook while it is rewritten, so that two runs (or the window and the command-line
// tool) never interleave on one file and office programs on the same share see it in use: an
// advisory lock (flock) on the workbook itself and a LibreOffice-style ".~lock.NAME#" beside it.
// Also the clearing of hidden temporaries that a killed run left beside workbooks.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "common/atomic_file.h"
#include "common/result.h"

namespace tablinor {

class WorkbookLock {
 public:
  // Whether a symbolic link at the path is followed to the file it names (a run writes through
  // a link to its target, as LibreOffice does) or refused (an undo puts a file back only at the
  // very path the run wrote, never where a link planted there since leads).
  enum class Links { Follow, Refuse };

  // Locks the workbook at `path` (by `links`). Waits while another Tablinor holds
  // it, for at most about a minute and only while `keepWaiting` (when given) says so. After a
  // wait the path is opened again, so the lock always covers the file the path names now.
  // Refused when an office program has the file open (its lock file exists), Busy when the
  // wait ends. First clears stale temporaries in the workbook's folder (once per folder).
  static Result<std::unique_ptr<WorkbookLock>> acquire(const std::filesystem::path& path,
                                                       const std::function<bool()>& keepWaiting = {},
                                                       Links links = Links::Follow);
  // Removes the lock file and releases the lock.
  ~WorkbookLock();
  WorkbookLock(const WorkbookLock&) = delete;
  WorkbookLock& operator=(const WorkbookLock&) = delete;

  // The file locked, as it was when the lock was taken: what a replace must still find.
  const FileIdentity& identity() const { return identity_; }
  const std::filesystem::path& lockFile() const { return lockFile_; }

 private:
  WorkbookLock(int fd, FileIdentity identity, std::filesystem::path lockFile);
  int fd_;
  FileIdentity identity_;
  std::filesystem::path lockFile_;
};

// Removes from `folder` the hidden temporaries ".NAME.tablinor-*" older than a day whose
// workbook NAME no running Tablinor holds. The number removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

}  // namespace tablinor
