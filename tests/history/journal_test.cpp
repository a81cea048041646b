#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "extract/file_extraction.h"
#include "history/journal.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kJob{"B2,a,A,データ置換", "A1"};

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return FileState{test::readFile(path), st.st_mode & 07777,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A folder of one workbook per writer and format, each with its own mode and an old time with
// nanoseconds, and a settings folder for the journal.
struct WriteBackFolder {
  TempDir dir;
  fs::path settings = dir / "settings";
  fs::path books = dir / "books";
  std::map<std::string, FileState> before;

  WriteBackFolder() {
    fs::create_directories(books);
    fs::copy_file(test::fixture("extract/three_sheets.xls"), books / "lo.xls");
    fs::copy_file(test::fixture("extract/three_sheets.xlsx"), books / "op.xlsx");
    test::writeFile(books / "note.csv", "h\r\nk,xa-ab\r\n");
    mode_t mode = 0600;
    for (const char* name : {"lo.xls", "op.xlsx", "note.csv"}) {
      const fs::path path = books / name;
      ::chmod(path.c_str(), mode);
      mode += 040;
      const struct timespec times[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      before[name] = stateOf(path);
    }
  }

  // Runs the job over every workbook as one journaled run; the write failures by file name.
  std::map<std::string, std::string> run() {
    history::RunJournal journal(settings, books.string(), "B2,a,A,データ置換\nA1\n");
    auto settingsOfRun = extract::extractionSettings(extract::SheetMode::Active, {}, kJob);
    settingsOfRun.journal = &journal;
    spreadsheet::Application app;
    std::map<std::string, std::string> failures;
    for (const auto& [name, state] : before) {
      auto done = extract::extractFile(&app, (books / name).string(), extract::FileKind::Workbook, settingsOfRun);
      if (!done.writeFailure.empty()) failures[name] = done.writeFailure;
    }
    return failures;
  }
};

std::set<std::string> namesOf(const std::vector<std::string>& paths) {
  std::set<std::string> names;
  for (const auto& path : paths) names.insert(fs::path(path).filename().string());
  return names;
}

}  // namespace

TEST(UndoJournal, UndoPutsBackWhatTheRunReplacedAndNothingElse) {
  const struct {
    const char* name;
    std::function<void(const fs::path& books)> between;  // what happens between run and undo
    std::set<std::string> restored;
    std::set<std::string> refused;
  } cases[] = {
      {"nothing in between", [](const fs::path&) {}, {"lo.xls", "op.xlsx", "note.csv"}, {}},
      {"one file edited",
       [](const fs::path& books) { test::writeFile(books / "note.csv", "edited\r\n"); },
       {"lo.xls", "op.xlsx"},
       {"note.csv"}},
      {"one file deleted",
       [](const fs::path& books) { fs::remove(books / "op.xlsx"); },
       {"lo.xls", "note.csv"},
       {"op.xlsx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackFolder folder;
    ASSERT_TRUE(folder.run().empty());
    for (const auto& [name, state] : folder.before) ASSERT_NE(stateOf(folder.books / name).bytes, state.bytes) << name;
    auto runs = history::listRuns(folder.settings);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].files, 3u);
    EXPECT_EQ(runs[0].folder, folder.books.string());
    EXPECT_EQ(runs[0].job, "B2,a,A,データ置換\nA1\n");
    EXPECT_FALSE(runs[0].undone);

    std::map<std::string, FileState> changed;
    c.between(folder.books);
    for (const auto& [name, state] : folder.before)
      if (fs::exists(folder.books / name)) changed[name] = stateOf(folder.books / name);

    auto report = history::undoRun(folder.settings, "");
    ASSERT_TRUE(report) << report.error().reason;
    EXPECT_EQ(namesOf(report->restored), c.restored);
    std::set<std::string> refused;
    for (const auto& [path, reason] : report->refused) {
      refused.insert(fs::path(path).filename().string());
      EXPECT_FALSE(reason.reason.empty());
    }
    EXPECT_EQ(refused, c.refused);
    // Restored: byte for byte, with mode and time to the nanosecond; refused: as the user left it.
    for (const auto& name : c.restored) EXPECT_TRUE(stateOf(folder.books / name) == folder.before[name]) << name;
    for (const auto& name : c.refused)
      if (changed.count(name)) {
        EXPECT_TRUE(stateOf(folder.books / name) == changed[name]) << name;
      }
    // Undone only when every file is back; a file left alone keeps the run open for another try.
    EXPECT_EQ(history::listRuns(folder.settings)[0].undone, c.refused.empty());
    // Nothing is left beside the workbooks: no temporaries, no lock files.
    for (const auto& entry : fs::directory_iterator(folder.books))
      EXPECT_TRUE(folder.before.count(entry.path().filename().string())) << entry.path();
  }
}

TEST(UndoJournal, UndoTwiceIsANoOpWithAMessage) {
  WriteBackFolder folder;
  ASSERT_TRUE(folder.run().empty());
  const std::string id = history::listRuns(folder.settings).at(0).id;
  ASSERT_TRUE(history::undoRun(folder.settings, ""));
  // The user edits a restored file; a second undo, by default or by id, must not touch it.
  test::writeFile(folder.books / "note.csv", "mine\r\n");
  for (const std::string& again : {std::string(), id}) {
    auto report = history::undoRun(folder.settings, again);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->restored.empty());
    EXPECT_TRUE(report->refused.empty());
    EXPECT_FALSE(report->message.empty());
    EXPECT_EQ(test::readFile(folder.books / "note.csv"), "mine\r\n");
  }
  auto unknown = history::undoRun(folder.settings, "19990101-000000-001");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
}

TEST(UndoJournal, AFileWhoseOriginalCannotBeJournaledIsNotWritten) {
  WriteBackFolder folder;
  // The journal's folder cannot be made: a file stands where it would go.
  test::writeFile(folder.settings / "history", "not a folder");
  const auto failures = folder.run();
  EXPECT_EQ(failures.size(), folder.before.size());
  for (const auto& [name, reason] : failures) EXPECT_NE(reason.find("undo journal"), std::string::npos) << reason;
  for (const auto& [name, state] : folder.before) EXPECT_TRUE(stateOf(folder.books / name) == state) << name;
  EXPECT_TRUE(history::listRuns(folder.settings).empty());
}

TEST(UndoJournal, KeepsTheLastTwentyRunsAndNothingForARunThatWroteNothing) {
  TempDir dir;
  const fs::path settings = dir / "settings";
  test::writeFile(dir / "books" / "a.csv", "h\r\nk,x\r\n");
  auto settingsOfRun = extract::extractionSettings(extract::SheetMode::Active, {}, {"B2,x,y,データ置換"});
  spreadsheet::Application app;
  std::vector<std::string> ids;
  for (int i = 0; i < 23; ++i) {
    // Each run turns x into y; the file is put back to x between runs.
    test::writeFile(dir / "books" / "a.csv", "h\r\nk,x\r\n");
    history::RunJournal journal(settings, (dir / "books").string(), "B2,x,y,データ置換\n");
    settingsOfRun.journal = &journal;
    auto done =
        extract::extractFile(&app, (dir / "books" / "a.csv").string(), extract::FileKind::Workbook, settingsOfRun);
    ASSERT_EQ(done.writeFailure, "");
    ids.push_back(journal.id());
  }
  auto runs = history::listRuns(settings);
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.front().id, ids.back());
  EXPECT_EQ(runs.back().id, ids[ids.size() - 20u]);
  // A run without write-back, and one whose only file refuses the write, keep no journal.
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"B2,x,y"}, std::vector<std::string>{"B2,x,y,データ置換"}}) {
    history::RunJournal journal(settings, (dir / "books").string(), job[0]);
    settingsOfRun = extract::extractionSettings(extract::SheetMode::Active, {}, job);
    settingsOfRun.journal = &journal;
    ::chmod((dir / "books" / "a.csv").c_str(), 0444);
    auto done =
        extract::extractFile(&app, (dir / "books" / "a.csv").string(), extract::FileKind::Workbook, settingsOfRun);
    EXPECT_TRUE(done.writes.empty());
    EXPECT_EQ(journal.id(), "");
  }
  EXPECT_EQ(history::listRuns(settings).front().id, ids.back());
}

TEST(UndoJournal, RetentionInAnotherProcessNeverRemovesTheJournalOfARunInProgress) {
  TempDir dir;
  const fs::path settings = dir / "settings";
  test::writeFile(dir / "books" / "held.csv", "h\r\nk,x\r\n");
  test::writeFile(dir / "books" / "a.csv", "h\r\nk,x\r\n");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The older run: it records a file, waits while the other process makes runs of its own,
    // then records a second one into the same journal.
    int status = 1;
    {
      history::RunJournal journal(settings, (dir / "books").string(), "B2,x,y,データ置換\n");
      const fs::path written = dir / "books" / "held.new";
      test::writeFile(written, "h\r\nk,y\r\n");
      if (journal.record(dir / "books" / "held.csv", written)) {
        const std::string id = journal.id() + "\n";
        [[maybe_unused]] auto sent = ::write(ready[1], id.data(), id.size());
        char byte = 0;
        [[maybe_unused]] auto got = ::read(go[0], &byte, 1);
        if (journal.record(dir / "books" / "held.csv", written) &&
            fs::exists(settings / "history" / journal.id() / "run"))
          status = 0;
      }
    }
    ::_exit(status);
  }
  char buffer[64] = {};
  ASSERT_GT(::read(ready[0], buffer, sizeof buffer - 1), 0);
  const std::string heldId(buffer, std::strlen(buffer) - 1);

  // More runs than retention keeps, each trimming the history as it ends.
  auto settingsOfRun = extract::extractionSettings(extract::SheetMode::Active, {}, {"B2,x,y,データ置換"});
  spreadsheet::Application app;
  for (int i = 0; i < 22; ++i) {
    test::writeFile(dir / "books" / "a.csv", "h\r\nk,x\r\n");
    history::RunJournal journal(settings, (dir / "books").string(), "B2,x,y,データ置換\n");
    settingsOfRun.journal = &journal;
    auto done =
        extract::extractFile(&app, (dir / "books" / "a.csv").string(), extract::FileKind::Workbook, settingsOfRun);
    ASSERT_EQ(done.writeFailure, "");
  }
  std::set<std::string> listed;
  for (const auto& run : history::listRuns(settings)) listed.insert(run.id);
  EXPECT_EQ(listed.count(heldId), 1u);
  EXPECT_EQ(listed.size(), 21u);  // twenty of the ended runs, and the one in progress

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the held run could not go on writing its journal";
  // Once it has ended, the held run is the oldest and goes by the count at the next run's end.
  listed.clear();
  for (const auto& run : history::listRuns(settings)) listed.insert(run.id);
  EXPECT_EQ(listed.count(heldId), 1u);
  {
    test::writeFile(dir / "books" / "a.csv", "h\r\nk,x\r\n");
    history::RunJournal journal(settings, (dir / "books").string(), "B2,x,y,データ置換\n");
    settingsOfRun.journal = &journal;
    extract::extractFile(&app, (dir / "books" / "a.csv").string(), extract::FileKind::Workbook, settingsOfRun);
  }
  listed.clear();
  for (const auto& run : history::listRuns(settings)) listed.insert(run.id);
  EXPECT_EQ(listed.count(heldId), 0u);
  EXPECT_EQ(listed.size(), 20u);
}

namespace {

std::set<std::string> refusedNames(const history::UndoReport& report) {
  std::set<std::string> names;
  for (const auto& [path, reason] : report.refused) names.insert(fs::path(path).filename().string());
  return names;
}

// The reason given for the file named `name` in `report`; empty when it was not refused.
std::string refusalOf(const history::UndoReport& report, const std::string& name) {
  for (const auto& [path, reason] : report.refused)
    if (fs::path(path).filename() == name) return reason.reason;
  return {};
}

}  // namespace

// Another program has one file open while the undo runs: the run stays not undone, and a later
// undo (by default or by its id) puts back that file alone, not the ones the user has edited
// since they were restored.
TEST(UndoJournal, AFileLeftAloneIsTriedAgainAndTheRunIsUndoneOnlyWhenEveryFileIsBack) {
  for (const bool byId : {false, true}) {
    SCOPED_TRACE(byId ? "--undo ID" : "--undo");
    WriteBackFolder folder;
    ASSERT_TRUE(folder.run().empty());
    const std::string id = history::listRuns(folder.settings).at(0).id;
    const fs::path officeLock = folder.books / ".~lock.note.csv#";
    test::writeFile(officeLock, ",Someone,pc,01.12.2026 10:00,file:///home/someone/.config/libreoffice/4;");

    auto first = history::undoRun(folder.settings, "");
    ASSERT_TRUE(first) << first.error().reason;
    EXPECT_EQ(namesOf(first->restored), (std::set<std::string>{"lo.xls", "op.xlsx"}));
    EXPECT_EQ(refusalOf(*first, "note.csv"), "the file is open in another program (.~lock.note.csv#)");
    EXPECT_EQ(first->message, "run " + id + ": 2 files restored, 1 left alone; undoing run " + id +
                                  " again tries the files left alone");
    EXPECT_FALSE(history::listRuns(folder.settings).at(0).undone);

    test::writeFile(folder.books / "lo.xls", "edited after the undo");
    fs::remove(officeLock);
    auto second = history::undoRun(folder.settings, byId ? id : "");
    ASSERT_TRUE(second) << second.error().reason;
    EXPECT_EQ(namesOf(second->restored), std::set<std::string>{"note.csv"});
    EXPECT_TRUE(second->refused.empty());
    EXPECT_EQ(second->message, "run " + id + ": 1 files restored, 0 left alone, 2 restored by an earlier undo");
    EXPECT_TRUE(stateOf(folder.books / "note.csv") == folder.before["note.csv"]);
    EXPECT_TRUE(stateOf(folder.books / "op.xlsx") == folder.before["op.xlsx"]);
    EXPECT_EQ(test::readFile(folder.books / "lo.xls"), "edited after the undo");
    EXPECT_TRUE(history::listRuns(folder.settings).at(0).undone);

    auto third = history::undoRun(folder.settings, id);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->message, "run " + id + " has already been undone; nothing to do");
  }
}

// A run killed between journalling a file and replacing it, or an undo killed after putting a
// file back but before noting it, leaves a file that already holds its original bytes: it counts
// as restored, not as changed, and is not written again.
TEST(UndoJournal, AFileThatAlreadyHoldsItsOriginalBytesCountsAsRestored) {
  const struct {
    const char* name;
    std::set<std::string> alreadyOriginal;
  } cases[] = {
      {"one file", {"note.csv"}},
      {"every file", {"lo.xls", "op.xlsx", "note.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackFolder folder;
    ASSERT_TRUE(folder.run().empty());
    std::map<std::string, FileState> putBack;
    for (const auto& name : c.alreadyOriginal) {
      test::writeFile(folder.books / name, folder.before[name].bytes);
      putBack[name] = stateOf(folder.books / name);
    }
    auto report = history::undoRun(folder.settings, "");
    ASSERT_TRUE(report) << report.error().reason;
    EXPECT_EQ(namesOf(report->restored), (std::set<std::string>{"lo.xls", "op.xlsx", "note.csv"}));
    EXPECT_TRUE(report->refused.empty()) << report->refused.front().second.reason;
    EXPECT_TRUE(history::listRuns(folder.settings).at(0).undone);
    // Found as it was: not rewritten, so its time is the one it was given by hand.
    for (const auto& [name, state] : putBack) EXPECT_TRUE(stateOf(folder.books / name) == state) << name;
  }
}

// After the run, a symbolic link takes a workbook's place, leading to a file that holds exactly
// what the run wrote: the undo refuses it and writes nothing through it. An edited manifest
// asks for set-user-ID and sticky bits: only the permission bits are restored.
TEST(UndoJournal, UndoNeverWritesThroughALinkAndRestoresPermissionBitsOnly) {
  WriteBackFolder folder;
  ASSERT_TRUE(folder.run().empty());
  const std::string id = history::listRuns(folder.settings).at(0).id;
  const fs::path elsewhere = folder.dir / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string written = test::readFile(folder.books / "note.csv");
  test::writeFile(elsewhere / "victim.csv", written);
  fs::remove(folder.books / "note.csv");
  fs::create_symlink(elsewhere / "victim.csv", folder.books / "note.csv");

  const fs::path manifest = folder.settings / "history" / id / "manifest";
  std::string text = test::readFile(manifest);
  std::ostringstream mode;
  mode << "\t" << std::oct << (folder.before["lo.xls"].mode & 0777) << "\t";
  const auto at = text.find(mode.str(), text.find("lo.xls"));
  ASSERT_NE(at, std::string::npos) << text;
  std::ostringstream setuid;
  setuid << "\t" << std::oct << (05000 | (folder.before["lo.xls"].mode & 0777)) << "\t";
  text.replace(at, mode.str().size(), setuid.str());
  test::writeFile(manifest, text);

  auto report = history::undoRun(folder.settings, "");
  ASSERT_TRUE(report) << report.error().reason;
  EXPECT_EQ(namesOf(report->restored), (std::set<std::string>{"lo.xls", "op.xlsx"}));
  EXPECT_EQ(refusalOf(*report, "note.csv"), "a symbolic link stands in the file's place");
  EXPECT_EQ(test::readFile(elsewhere / "victim.csv"), written);
  EXPECT_TRUE(fs::is_symlink(folder.books / "note.csv"));
  struct stat st {};
  ASSERT_EQ(::stat((folder.books / "lo.xls").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::readFile(folder.books / "lo.xls"), folder.before["lo.xls"].bytes);
}

// A journal that an earlier version marked undone without recording each file's outcome (it did
// so even when it left files alone): the default undo passes it over as before, and asked for by
// its id it is tried again, putting back each file that still holds what the run wrote.
TEST(UndoJournal, ARunMarkedUndoneWithoutFileStatesIsTriedAgainWhenAskedForByItsId) {
  WriteBackFolder folder;
  ASSERT_TRUE(folder.run().empty());
  const std::string id = history::listRuns(folder.settings).at(0).id;
  test::writeFile(folder.books / "lo.xls", folder.before["lo.xls"].bytes);  // the one it put back
  test::writeFile(folder.settings / "history" / id / "undone", "2026/01/05 09:00:00\n");
  ASSERT_TRUE(history::listRuns(folder.settings).at(0).undone);

  auto byDefault = history::undoRun(folder.settings, "");
  ASSERT_TRUE(byDefault);
  EXPECT_TRUE(byDefault->restored.empty());
  EXPECT_EQ(byDefault->message, "no write-back run to undo: the most recent, " + id + ", has already been undone");

  auto byId = history::undoRun(folder.settings, id);
  ASSERT_TRUE(byId) << byId.error().reason;
  EXPECT_EQ(namesOf(byId->restored), (std::set<std::string>{"lo.xls", "op.xlsx", "note.csv"}));
  EXPECT_TRUE(refusedNames(*byId).empty());
  for (const char* name : {"op.xlsx", "note.csv"})
    EXPECT_TRUE(stateOf(folder.books / name) == folder.before[name]) << name;
  EXPECT_TRUE(history::listRuns(folder.settings).at(0).undone);
}
