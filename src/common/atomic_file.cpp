#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tablinor {
namespace {

std::atomic<ReplaceStep> injectedFailure{ReplaceStep::None};

bool failsAt(ReplaceStep step) { return injectedFailure.load() == step; }

Error ioError(const std::string& what, int err) {
  return makeError(ErrorCode::Io, what + ": " + std::strerror(err));
}

// A file descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path p) : path_(std::move(p)) {}
  ~TempGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

std::filesystem::path resolveTarget(const std::filesystem::path& target) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(target, ec);
  return ec ? target : resolved;
}

}  // namespace

void setReplaceFailureForTesting(ReplaceStep step) { injectedFailure.store(step); }

Result<void> checkReplaceable(const std::filesystem::path& target) {
  const auto file = resolveTarget(target);
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return ioError("cannot find the file", errno);
  if (!S_ISREG(st.st_mode)) return makeError(ErrorCode::Refused, "not a regular file");
  // The permission bits themselves, not access(): root passes access() on a read-only file, but
  // a user who marked the file read-only did not want it rewritten.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0)
    return makeError(ErrorCode::Refused, "the file is read-only");
  const auto folder = file.parent_path();
  struct stat folderStat{};
  if (::stat(folder.c_str(), &folderStat) != 0 ||
      (folderStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(folder.c_str(), W_OK) != 0)
    return makeError(ErrorCode::Refused, "the folder is not writable");
  // Lock files that Excel ("~$NAME") and LibreOffice (".~lock.NAME#") leave while a file is open.
  const std::string name = file.filename().string();
  for (const std::string& lock : {"~$" + name, ".~lock." + name + "#"}) {
    std::error_code ec;
    if (std::filesystem::exists(folder / lock, ec))
      return makeError(ErrorCode::Refused, "the file is open in another program (" + lock + ")");
  }
  return {};
}

Result<void> replaceFile(const std::filesystem::path& target,
                         const std::function<Result<void>(const std::filesystem::path&)>& writeTemp) {
  if (auto ok = checkReplaceable(target); !ok) return ok;
  const auto file = resolveTarget(target);
  const auto folder = file.parent_path();
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return ioError("cannot find the file", errno);

  std::string pattern = (folder / ("." + file.filename().string() + ".tablinor-XXXXXX")).string();
  int raw = failsAt(ReplaceStep::CreateTemp) ? (errno = ENOSPC, -1) : ::mkstemp(pattern.data());
  if (raw < 0) return ioError("cannot create a temporary file beside the workbook", errno);
  const std::filesystem::path temp = pattern;
  TempGuard guard(temp);
  {
    Fd fd(raw);
    if (failsAt(ReplaceStep::WriteTemp)) return ioError("cannot write the new content", ENOSPC);
    if (auto written = writeTemp(temp); !written) return written;
    // The writer may have replaced the file at `temp`; sync what is there now.
    Fd synced(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (synced.get() < 0) return ioError("cannot reopen the new content", errno);
    if (failsAt(ReplaceStep::SyncTemp) || ::fsync(synced.get()) != 0)
      return ioError("cannot flush the new content to disk", failsAt(ReplaceStep::SyncTemp) ? EIO : errno);
  }
  if (failsAt(ReplaceStep::CopyMode) || ::chmod(temp.c_str(), st.st_mode & 07777) != 0)
    return ioError("cannot give the new file the original's permissions",
                   failsAt(ReplaceStep::CopyMode) ? EPERM : errno);
  // Keep the owner where we may (as root, for a file of another user).
  if (::geteuid() == 0) {
    [[maybe_unused]] int ignored = ::chown(temp.c_str(), st.st_uid, st.st_gid);
  }
  if (failsAt(ReplaceStep::Rename) || ::rename(temp.c_str(), file.c_str()) != 0)
    return ioError("cannot put the new file in place", failsAt(ReplaceStep::Rename) ? EXDEV : errno);
  guard.release();

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (failsAt(ReplaceStep::SyncFolder) || dir.get() < 0 || ::fsync(dir.get()) != 0)
    return makeError(ErrorCode::Io,
                     "the workbook was saved, but its folder could not be flushed to disk");
  return {};
}

}  // namespace tablinor
