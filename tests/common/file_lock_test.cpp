#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The pid of a process that has ended.
pid_t endedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string hostName() {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  return host;
}

void setAge(const fs::path& path, std::time_t secondsAgo) {
  const std::time_t when = std::time(nullptr) - secondsAgo;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

TEST(WorkbookLock, LockFileBesideTheWorkbookWhileHeldAndGoneAfter) {
  const struct {
    const char* name;
    std::string existingLockFile;  // empty: none
    bool acquired;
  } cases[] = {
      {"no lock file", "", true},
      {"LibreOffice has it open", ",Someone,pc,01.12.2026 10:00,file:///home/someone/.config/libreoffice/4;", false},
      {"left by a killed Tablinor",
       "Tablinor,u," + hostName() + ",01.12.2026 10:00,tablinor-pid:" + std::to_string(endedPid()) + ";", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::writeFile(dir / "book.xls", "x");
    const fs::path lockFile = dir / ".~lock.book.xls#";
    if (!c.existingLockFile.empty()) test::writeFile(lockFile, c.existingLockFile);
    {
      auto lock = WorkbookLock::acquire(dir / "book.xls");
      ASSERT_EQ(static_cast<bool>(lock), c.acquired) << (lock ? "" : lock.error().reason);
      if (!c.acquired) {
        EXPECT_EQ(lock.error().code, ErrorCode::Refused);
        EXPECT_EQ(test::readFile(lockFile), c.existingLockFile);
        continue;
      }
      // LibreOffice's format: five comma-separated fields ended by ";".
      const std::string text = test::readFile(lockFile);
      EXPECT_EQ(std::count(text.begin(), text.end(), ','), 4) << text;
      EXPECT_EQ(text.back(), ';');
      EXPECT_NE(text.find("tablinor-pid:" + std::to_string(::getpid())), std::string::npos) << text;
      // Another open of the file cannot take the lock meanwhile.
      const int fd = ::open((dir / "book.xls").c_str(), O_RDONLY);
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
      ::close(fd);
    }
    EXPECT_FALSE(fs::exists(lockFile));
  }
}

// The command-line tool's workers lock workbooks of one folder at once: every lock file names
// this user, this host and this process. (Under ThreadSanitizer this also checks that writing
// lock files on several threads shares no unguarded state, such as getpwuid()'s static entry.)
TEST(WorkbookLock, LockFilesWrittenOnSeveralThreadsAtOnceNameTheUserHostAndProcess) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  ASSERT_EQ(::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found), 0);
  ASSERT_NE(found, nullptr);
  const std::string prefix = std::string("Tablinor,") + found->pw_name + "," + hostName() + ",";
  const std::string suffix = ",tablinor-pid:" + std::to_string(::getpid()) + ";";

  TempDir dir;
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) test::writeFile(dir / ("book" + std::to_string(i) + ".xlsx"), "x");
  std::atomic<int> ready{0};
  std::vector<std::string> texts(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const fs::path book = dir / ("book" + std::to_string(i) + ".xlsx");
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all start together
      for (int round = 0; round < 20; ++round) {
        auto lock = WorkbookLock::acquire(book);
        if (!lock) {
          failures[i] = lock.error().reason;
          return;
        }
        texts[i] = test::readFile((*lock)->lockFile());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(failures[i], "");
    ASSERT_GT(texts[i].size(), prefix.size() + suffix.size());
    EXPECT_EQ(texts[i].substr(0, prefix.size()), prefix);
    EXPECT_EQ(texts[i].substr(texts[i].size() - suffix.size()), suffix);
    EXPECT_FALSE(fs::exists(dir / (".~lock.book" + std::to_string(i) + ".xlsx#")));
  }
}

TEST(WorkbookLock, ASecondRunWaitsAndThenLocksTheFileThePathNamesNow) {
  TempDir dir;
  test::writeFile(dir / "book.csv", "first");
  auto first = WorkbookLock::acquire(dir / "book.csv");
  ASSERT_TRUE(first);
  std::atomic<bool> waited{false};
  Result<std::unique_ptr<WorkbookLock>> second = makeError(ErrorCode::Io, "not run");
  std::thread other([&] {
    second = WorkbookLock::acquire(dir / "book.csv", [&] {
      waited = true;
      return true;
    });
  });
  // The first run replaces the file and lets go; the second must lock the new file.
  while (!waited) std::this_thread::yield();
  test::writeFile(dir / "new.csv", "second");
  fs::rename(dir / "new.csv", dir / "book.csv");
  first->reset();
  other.join();
  ASSERT_TRUE(second) << second.error().reason;
  EXPECT_EQ((*second)->identity(), identityOf(dir / "book.csv").value());
}

// A lock file's place taken by something no office program makes is refused at once, with its
// name, and never followed: not waited for, not taken for a stale lock of ours, not removed.
TEST(WorkbookLock, ALockFileThatIsNoRegularFileIsRefusedAtOnceAndNeverFollowed) {
  const struct {
    const char* name;
    std::function<void(const fs::path& lockFile, const fs::path& elsewhere)> make;
    std::string reason;
  } cases[] = {
      {"a dangling symbolic link",
       [](const fs::path& lockFile, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", lockFile); },
       "the lock file .~lock.book.xls# beside it is a symbolic link, not a lock file"},
      {"a symbolic link to a stale lock of ours",
       [](const fs::path& lockFile, const fs::path& elsewhere) {
         test::writeFile(elsewhere / "target", "Tablinor,u," + hostName() + ",01.12.2026 10:00,tablinor-pid:" +
                                                   std::to_string(endedPid()) + ";");
         fs::create_symlink(elsewhere / "target", lockFile);
       },
       "the lock file .~lock.book.xls# beside it is a symbolic link, not a lock file"},
      {"a named pipe",
       [](const fs::path& lockFile, const fs::path&) { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); },
       "the lock file .~lock.book.xls# beside it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere;
    test::writeFile(dir / "book.xls", "x");
    const fs::path lockFile = dir / ".~lock.book.xls#";
    c.make(lockFile, elsewhere.path());
    bool waited = false;
    auto lock = WorkbookLock::acquire(dir / "book.xls", [&] {
      waited = true;
      return false;
    });
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, ErrorCode::Refused);
    EXPECT_EQ(lock.error().reason, c.reason);
    EXPECT_FALSE(waited);
    EXPECT_TRUE(fs::exists(fs::symlink_status(lockFile)));
    if (fs::exists(elsewhere / "target")) {
      EXPECT_NE(test::readFile(elsewhere / "target").find("tablinor-pid:"), std::string::npos);
    }
    // A save without the lock refuses it too, though the link leads nowhere.
    auto checked = checkReplaceable(dir / "book.xls");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().reason, "the file is open in another program (.~lock.book.xls#)");
  }
}

TEST(StaleTemporaries, OnlyOldOnesOfWorkbooksNoRunHoldsAreRemoved) {
  TempDir dir;
  test::writeFile(dir / "held.xls", "x");
  const struct {
    const char* name;
    std::time_t age;
    bool removed;
  } cases[] = {
      {".free.xls.tablinor-Ab12Cd.xls", 2 * 86400, true},
      {".gone.xlsx.tablinor-Ab12Cd.xlsx.q1W2e3", 2 * 86400, true},  // libzip's own temporary
      {".fresh.xls.tablinor-Ab12Cd.xls", 60, false},
      {".held.xls.tablinor-Ab12Cd.xls", 2 * 86400, false},
      {".other.xls.backup", 2 * 86400, false},
      {"visible.tablinor-Ab12Cd", 2 * 86400, false},
  };
  for (const auto& c : cases) {
    test::writeFile(dir / c.name, "temp");
    setAge(dir / c.name, c.age);
  }
  // A running Tablinor holds held.xls.
  const int fd = ::open((dir / "held.xls").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(removeStaleTemporaries(dir.path()), 2u);
  ::close(fd);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;

  // The first lock a run takes in a folder clears it.
  TempDir other;
  test::writeFile(other / "book.csv", "x");
  test::writeFile(other / ".left.csv.tablinor-Zz99Yy.csv", "temp");
  setAge(other / ".left.csv.tablinor-Zz99Yy.csv", 2 * 86400);
  ASSERT_TRUE(WorkbookLock::acquire(other / "book.csv"));
  EXPECT_FALSE(fs::exists(other / ".left.csv.tablinor-Zz99Yy.csv"));
}
