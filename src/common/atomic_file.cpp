#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tablinor {
namespace {

std::atomic<ReplaceStep> injectedFailure{ReplaceStep::None};
thread_local ReplaceGuard* activeGuard = nullptr;

FileIdentity identityFromStat(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool failsAt(ReplaceStep step) { return injectedFailure.load() == step; }

Error ioError(const std::string& what, int err) { return makeError(ErrorCode::Io, what + ": " + std::strerror(err)); }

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

Result<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ioError("cannot find the file", errno);
  return identityFromStat(st);
}

Result<FileIdentity> identityOfLink(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ioError("cannot find the file", errno);
  return identityFromStat(st);
}

Result<FileIdentity> identityOfDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ioError("cannot read the file's attributes", errno);
  return identityFromStat(st);
}

ScopedReplaceGuard::ScopedReplaceGuard(ReplaceGuard& guard) : previous_(activeGuard) { activeGuard = &guard; }
ScopedReplaceGuard::~ScopedReplaceGuard() { activeGuard = previous_; }

Result<void> checkReplaceable(const std::filesystem::path& target, const std::filesystem::path& ownLockFile) {
  const auto file = resolveTarget(target);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return ioError("cannot find the file", errno);
  if (!S_ISREG(st.st_mode)) return makeError(ErrorCode::Refused, "not a regular file");
  // The permission bits themselves, not access(): root passes access() on a read-only file, but
  // a user who marked the file read-only did not want it rewritten.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0)
    return makeError(ErrorCode::Refused, "the file is read-only");
  const auto folder = file.parent_path();
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0 || (folderStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      ::access(folder.c_str(), W_OK) != 0)
    return makeError(ErrorCode::Refused, "the folder is not writable");
  // Lock files that Excel ("~$NAME") and LibreOffice (".~lock.NAME#") leave while a file is open.
  const std::string name = file.filename().string();
  // Looked at without following links: a link there, even a dangling one, is not our lock file.
  struct stat own {};
  const bool ownExists = !ownLockFile.empty() && ::lstat(ownLockFile.c_str(), &own) == 0;
  for (const std::string& lock : {"~$" + name, ".~lock." + name + "#"}) {
    struct stat there {};
    if (::lstat((folder / lock).c_str(), &there) != 0) continue;
    if (ownExists && there.st_dev == own.st_dev && there.st_ino == own.st_ino) continue;
    return makeError(ErrorCode::Refused, "the file is open in another program (" + lock + ")");
  }
  return {};
}

namespace {

// Puts `temp` in the place of `file` only while `file` is still `expected`. The swap
// (RENAME_EXCHANGE) moves the replaced file to `temp`, where it is checked after the fact and
// swapped back when it is not the one expected; file systems without the call get a check just
// before a plain rename. On success the replaced file is gone.
Result<void> compareAndSwap(const std::filesystem::path& temp, const std::filesystem::path& file,
                            const FileIdentity& expected, bool& tempKeepsOtherVersion) {
  if (failsAt(ReplaceStep::Rename)) return ioError("cannot put the new file in place", EXDEV);
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) {
    auto replaced = identityOf(temp);
    if (replaced && *replaced == expected) {
      ::unlink(temp.c_str());
      return {};
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
      tempKeepsOtherVersion = true;
      return ioError("cannot put back the version another program saved (it is at " + temp.string() + ")", errno);
    }
    return makeError(ErrorCode::Refused, kChangedByAnotherProgram);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ioError("cannot put the new file in place", errno);
  auto current = identityOf(file);
  if (!current || !(*current == expected)) return makeError(ErrorCode::Refused, kChangedByAnotherProgram);
  if (::rename(temp.c_str(), file.c_str()) != 0) return ioError("cannot put the new file in place", errno);
  return {};
}

}  // namespace

Result<void> replaceFile(const std::filesystem::path& target,
                         const std::function<Result<void>(const std::filesystem::path&)>& writeTemp) {
  ReplaceGuard* guard = activeGuard;
  if (auto ok = checkReplaceable(target, guard ? guard->ownLockFile : std::filesystem::path()); !ok) return ok;
  const auto file = resolveTarget(target);
  const auto folder = file.parent_path();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return ioError("cannot find the file", errno);
  const FileIdentity expected = guard ? guard->expected : identityFromStat(st);
  if (!(identityFromStat(st) == expected)) return makeError(ErrorCode::Refused, kChangedByAnotherProgram);
  // Everything up to the swap may stop on the guard's token (the format's writer runs under a
  // NoStopScope of its own, which this lifts).
  std::optional<CancellationScope> stoppable;
  if (guard && guard->stop) stoppable.emplace(*guard->stop);
  if (stopRequested()) return stoppedError();

  // The original's extension stays last, so the written file can be opened again by type.
  const std::string suffix = file.extension().string();
  std::string pattern = (folder / ("." + file.filename().string() + ".tablinor-XXXXXX" + suffix)).string();
  int raw = failsAt(ReplaceStep::CreateTemp) ? (errno = ENOSPC, -1)
                                             : ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (raw < 0) return ioError("cannot create a temporary file beside the workbook", errno);
  const std::filesystem::path temp = pattern;
  TempGuard tempGuard(temp);
  const bool staging = guard && guard->stageOnly;
  {
    Fd fd(raw);
    if (failsAt(ReplaceStep::WriteTemp)) return ioError("cannot write the new content", ENOSPC);
    if (auto written = writeTemp(temp); !written) return written;
    // A staged replace is flushed by its batch, together with the others, before any swap.
    if (!staging) {
      // The writer may have replaced the file at `temp`; sync what is there now.
      Fd synced(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
      if (synced.get() < 0) return ioError("cannot reopen the new content", errno);
      if (failsAt(ReplaceStep::SyncTemp) || ::fsync(synced.get()) != 0)
        return ioError("cannot flush the new content to disk", failsAt(ReplaceStep::SyncTemp) ? EIO : errno);
    }
  }
  if (failsAt(ReplaceStep::CopyMode) || ::chmod(temp.c_str(), st.st_mode & 07777) != 0)
    return ioError("cannot give the new file the original's permissions",
                   failsAt(ReplaceStep::CopyMode) ? EPERM : errno);
  // Keep the owner where we may (as root, for a file of another user).
  if (::geteuid() == 0) {
    [[maybe_unused]] int ignored = ::chown(temp.c_str(), st.st_uid, st.st_gid);
  }
  if (stopRequested()) return stoppedError();
  if (guard && guard->beforeReplace)
    if (auto ready = guard->beforeReplace(file, temp); !ready) return ready;
  // The last moment a stop is heeded: whatever a stop cut short before it is never put in place.
  if (stopRequested()) return stoppedError();
  stoppable.reset();
  if (staging) {
    guard->staged = StagedReplace{file, temp, expected};
    tempGuard.release();
    return {};
  }
  const NoStopScope wholeSwap;
  bool tempKeepsOtherVersion = false;
  if (auto swapped = compareAndSwap(temp, file, expected, tempKeepsOtherVersion); !swapped) {
    if (tempKeepsOtherVersion) tempGuard.release();
    return swapped;
  }
  tempGuard.release();
  if (guard) guard->replaced = true;

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (failsAt(ReplaceStep::SyncFolder) || dir.get() < 0 || ::fsync(dir.get()) != 0)
    return makeError(ErrorCode::Io, "the workbook was saved, but its folder could not be flushed to disk");
  return {};
}

Result<void> swapStaged(const StagedReplace& staged) {
  const NoStopScope wholeSwap;
  TempGuard tempGuard(staged.temp);
  bool tempKeepsOtherVersion = false;
  auto swapped = compareAndSwap(staged.temp, staged.file, staged.expected, tempKeepsOtherVersion);
  if (swapped || tempKeepsOtherVersion) tempGuard.release();
  return swapped;
}

Result<void> syncFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ioError("cannot open " + path.string(), errno);
  if (failsAt(ReplaceStep::SyncTemp) || ::fsync(fd.get()) != 0)
    return ioError("cannot flush " + path.string() + " to disk", failsAt(ReplaceStep::SyncTemp) ? EIO : errno);
  return {};
}

Result<void> syncFolder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (failsAt(ReplaceStep::SyncFolder) || dir.get() < 0 || ::fsync(dir.get()) != 0)
    return makeError(ErrorCode::Io, "the folder " + folder.string() + " could not be flushed to disk");
  return {};
}

void startWriteback(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<void> writeIntoTemporary(const std::filesystem::path& temp, std::string_view bytes) {
  const auto failed = [](int err) {
    return makeError(ErrorCode::Io, std::string("cannot write the temporary file: ") + std::strerror(err));
  };
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return failed(errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0) return failed(errno);
  if (static_cast<std::uint64_t>(written.st_size) != bytes.size())
    return makeError(ErrorCode::Io, "cannot write the temporary file: it holds more than was written");
  return {};
}

Result<void> writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  const auto file = resolveTarget(path);
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return ioError("cannot create " + path.string(), EISDIR);
  auto writeAll = [&](int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (exists && !S_ISREG(st.st_mode)) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) return ioError("cannot create " + path.string(), errno);
    if (!writeAll(fd.get())) return ioError("cannot write " + path.string(), errno ? errno : ENOSPC);
    return {};
  }
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".tablinor-XXXXXX")).string();
  const int raw = ::mkstemp(pattern.data());
  if (raw < 0) return ioError("cannot create " + path.string(), errno);
  TempGuard tempGuard{std::filesystem::path(pattern)};
  {
    Fd fd(raw);
    if (!writeAll(fd.get())) return ioError("cannot write " + path.string(), errno ? errno : ENOSPC);
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return ioError("cannot write " + path.string(), errno);
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) return ioError("cannot put " + path.string() + " in place", errno);
  tempGuard.release();
  return {};
}

}  // namespace tablinor
