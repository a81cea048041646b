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
    EXPECT_TRUE(history::listRuns(folder.settings)[0].undone);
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
