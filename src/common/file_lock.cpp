#include "common/file_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tablinor {
namespace {

namespace fs = std::filesystem;

constexpr auto kLockWait = std::chrono::seconds(60);
constexpr auto kLockPoll = std::chrono::milliseconds(20);
constexpr std::time_t kStaleAge = 24 * 60 * 60;
// Stands in the lock file's last field (where LibreOffice puts its profile URL), so that our
// own lock files can be told apart and cleared once the process that made them is gone.
constexpr const char* kLockMarker = "tablinor-pid:";
// Lock files are one line; a larger one is read only this far.
constexpr std::size_t kLockFileMaxBytes = 64 * 1024;

Error ioError(const std::string& what, int err) { return makeError(ErrorCode::Io, what + ": " + std::strerror(err)); }

fs::path lockFileFor(const fs::path& file) { return file.parent_path() / (".~lock." + file.filename().string() + "#"); }

// The effective user's login name. getpwuid_r, not getpwuid: the command-line tool's workers
// write lock files on several threads at once, and getpwuid's entry is one static buffer.
std::string userName() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int err;
  while ((err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  return err == 0 && found && found->pw_name ? found->pw_name : "unknown";
}

// "Name,user,host,dd.mm.yyyy hh:mm,marker;" as LibreOffice writes it. The user and the host are
// looked up once per process: a write-back run makes a lock file for every workbook, and each
// lookup reads the password database.
std::string lockFileText() {
  static const std::string who = [] {
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    return userName() + "," + host;
  }();
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &local);
  return "Tablinor," + who + "," + when + "," + kLockMarker + std::to_string(::getpid()) + ";";
}

// The text of a lock file, read without following a link and without waiting on a pipe; none
// when it is gone or is no regular file.
std::optional<std::string> lockFileContent(const fs::path& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0 && text->size() < kLockFileMaxBytes;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        text.reset();
        break;
      }
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

// What stands at a lock file's place when it is no regular file (a symbolic link, dangling or
// not, a folder, a pipe): no office program and no Tablinor makes one, so it is never taken for
// a lock of ours, never followed and never waited for. Empty for a regular file or none.
std::string notALockFile(const fs::path& lockFile) {
  struct stat st {};
  if (::lstat(lockFile.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  const std::string name = lockFile.filename().string();
  if (S_ISLNK(st.st_mode)) return "the lock file " + name + " beside it is a symbolic link, not a lock file";
  return "the lock file " + name + " beside it is not a regular file";
}

// A lock file of ours whose process has ended (a run killed with SIGKILL, a power cut).
bool isStaleOwnLockFile(const fs::path& lockFile) {
  auto bytes = lockFileContent(lockFile);
  if (!bytes) return false;
  const std::string& text = *bytes;
  const auto at = text.rfind(kLockMarker);
  if (at == std::string::npos) return false;
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  if (text.find(std::string(",") + host + ",") == std::string::npos) return false;  // another machine's
  const long pid = std::strtol(text.c_str() + at + std::strlen(kLockMarker), nullptr, 10);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool heldByAnotherRun(const fs::path& workbook) {
  const int fd = ::open(workbook.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void clearStaleTemporariesOnce(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<fs::path> cleared;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleared.insert(folder).second) return;
  }
  removeStaleTemporaries(folder);
}

}  // namespace

WorkbookLock::WorkbookLock(int fd, FileIdentity identity, fs::path lockFile)
    : fd_(fd), identity_(identity), lockFile_(std::move(lockFile)) {}

WorkbookLock::~WorkbookLock() {
  ::unlink(lockFile_.c_str());
  ::close(fd_);  // releases the flock
}

Result<std::unique_ptr<WorkbookLock>> WorkbookLock::acquire(const fs::path& path,
                                                            const std::function<bool()>& keepWaiting, Links links) {
  std::error_code ec;
  fs::path file = links == Links::Follow ? fs::canonical(path, ec) : path;
  if (ec) file = path;
  clearStaleTemporariesOnce(file.parent_path());
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow);
    if (fd < 0 && errno == ELOOP && noFollow)
      return makeError(ErrorCode::Refused, "a symbolic link stands in the file's place");
    if (fd < 0) return ioError("cannot open the file", errno);
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) {
      const int err = errno;
      ::close(fd);
      return ioError("cannot lock the file", err);
    }
    if (locked) {
      // Another run may have replaced the file while we waited: lock what the path names now.
      auto held = identityOfDescriptor(fd);
      auto named = links == Links::Follow ? identityOf(file) : identityOfLink(file);
      if (held && named && held->device == named->device && held->inode == named->inode) {
        const fs::path lockFile = lockFileFor(file);
        int lockFd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Taken at once: the checks below make calls of their own that set errno.
        int err = lockFd < 0 ? errno : 0;
        // O_EXCL never follows a link, so a link there, even a dangling one, reads as EEXIST.
        if (lockFd < 0 && err == EEXIST) {
          if (const std::string refusal = notALockFile(lockFile); !refusal.empty()) {
            ::close(fd);
            return makeError(ErrorCode::Refused, refusal);
          }
        }
        if (lockFd < 0 && err == EEXIST && isStaleOwnLockFile(lockFile)) {
          ::unlink(lockFile.c_str());
          lockFd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          err = lockFd < 0 ? errno : 0;
        }
        if (lockFd >= 0) {
          const std::string text = lockFileText();
          const bool written = ::write(lockFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
          ::close(lockFd);
          if (!written) {
            ::unlink(lockFile.c_str());
            ::close(fd);
            return makeError(ErrorCode::Io, "cannot write the lock file " + lockFile.filename().string());
          }
          return std::unique_ptr<WorkbookLock>(new WorkbookLock(fd, *held, lockFile));
        }
        if (err != EEXIST) {
          ::close(fd);
          return ioError("cannot create the lock file " + lockFile.filename().string(), err);
        }
        // A lock file of a live Tablinor that has just replaced this file and is about to remove
        // it is waited for like the lock, and so is one that is gone by the time it is read;
        // any other means an office program has the file open.
        auto bytes = lockFileContent(lockFile);
        if (bytes && bytes->find(kLockMarker) == std::string::npos) {
          ::close(fd);
          return makeError(ErrorCode::Refused,
                           "the file is open in another program (" + lockFile.filename().string() + ")");
        }
      }
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline || (keepWaiting && !keepWaiting()))
      return makeError(ErrorCode::Busy, "the file is being written by another Tablinor run");
    std::this_thread::sleep_for(kLockPoll);
  }
}

std::size_t removeStaleTemporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  const std::time_t now = std::time(nullptr);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto marker = name.rfind(".tablinor-");
    if (name.size() < 2 || name[0] != '.' || marker == std::string::npos || marker < 2) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleAge) continue;
    if (heldByAnotherRun(folder / name.substr(1, marker - 1))) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tablinor
