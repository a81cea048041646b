#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "extract/file_extraction.h"
#include "extract/folder_search.h"
#include "extract/guarded_save.h"
#include "extract/held_writes.h"
#include "extract/recording_host.h"
#include "extract/run_pipeline.h"
#include "history/journal.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

namespace {

size_t entryCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Another program's save as Excel and LibreOffice make it: a new file renamed over the old one,
// by a process of its own.
void saveByOtherProgram(const fs::path& target, const fs::path& content) {
  ASSERT_EQ(test::runCommand("cp '" + content.string() + "' '" + target.string() + ".new' && mv '" + target.string() +
                             ".new' '" + target.string() + "'"),
            0);
}

struct Format {
  const char* name;
  fs::path original;
  fs::path otherVersion;
};

}  // namespace

TEST(CompareAndSwap, AnotherProgramsSaveDuringTheWriteIsKept) {
  TempDir dir;
  test::writeFile(dir / "theirs.bin", "their version");
  const struct {
    const char* name;
    std::string command;  // run while the new content is being written
  } cases[] = {
      {"renamed over", "cp '" + (dir / "theirs.bin").string() + "' '" + (dir / "t.new").string() + "' && mv '" +
                           (dir / "t.new").string() + "' '" + (dir / "book.xlsx").string() + "'"},
      {"written in place", "printf ' appended' >> '" + (dir / "book.xlsx").string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "book.xlsx", "original");
    const std::string before = "original";
    auto result = replaceFile(dir / "book.xlsx", [&](const fs::path& temp) -> Result<void> {
      test::writeFile(temp, "ours");
      EXPECT_EQ(test::runCommand(c.command), 0);
      return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Refused);
    EXPECT_EQ(result.error().reason, "changed by another program while it was being written");
    EXPECT_NE(test::readFile(dir / "book.xlsx"), "ours");
    EXPECT_NE(test::readFile(dir / "book.xlsx"), before);
    EXPECT_EQ(entryCount(dir.path()), 2u) << "a temporary file was left behind";
  }
}

TEST(CompareAndSwap, AWorkbookSavedElsewhereBetweenReadAndSaveIsNotOverwritten) {
  TempDir dir;
  test::writeFile(dir / "src" / "book.csv", "h\r\nk,a\r\n");
  test::writeFile(dir / "src" / "other.csv", "h\r\nk,theirs\r\n");
  const Format formats[] = {
      {"xls", test::fixture("extract/three_sheets.xls"), test::fixture("extract/formula.xls")},
      {"xlsx", test::fixture("extract/three_sheets.xlsx"), test::fixture("extract/formula.xlsx")},
      {"csv", dir / "src" / "book.csv", dir / "src" / "other.csv"},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const fs::path books = dir / format.name;
    const fs::path target = books / ("book." + std::string(format.name));
    fs::create_directories(books);
    fs::copy_file(format.original, target);
    history::RunJournal journal(dir / "settings", books.string(), "B2,a,A,データ置換\n");
    {
      auto lock = WorkbookLock::acquire(target);
      ASSERT_TRUE(lock);
      spreadsheet::Application app;
      auto book = app.open(target);
      ASSERT_TRUE(book);
      ASSERT_TRUE((*book)->activeSheet()->setText("B2", "ours"));
      saveByOtherProgram(target, format.otherVersion);
      auto saved = extract::saveGuarded(**book, **lock, {}, &journal);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().reason, "changed by another program while it was being written");
    }
    EXPECT_EQ(test::readFile(target), test::readFile(format.otherVersion));
    EXPECT_EQ(entryCount(books), 1u) << "a temporary or lock file was left behind";
    EXPECT_EQ(journal.filesRecorded(), 0u);
  }
  EXPECT_TRUE(history::listRuns(dir / "settings").empty());
}

TEST(ReadBack, AWrittenFileThatDoesNotReadAsExpectedKeepsTheOriginal) {
  TempDir dir;
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), dir / "book.xlsx");
  const std::string original = test::readFile(dir / "book.xlsx");
  auto lock = WorkbookLock::acquire(dir / "book.xlsx");
  ASSERT_TRUE(lock);
  spreadsheet::Application app;
  auto book = app.open(dir / "book.xlsx");
  ASSERT_TRUE(book);
  auto sheet = (*book)->activeSheet();
  ASSERT_TRUE(sheet->setText("B2", "new"));
  const std::vector<std::string> sheets = (*book)->worksheets();
  const auto index = static_cast<std::size_t>(std::find(sheets.begin(), sheets.end(), sheet->name()) - sheets.begin());
  const std::pair<std::size_t, std::string> cells[] = {{index, "B2"}, {index, "A1"}};
  auto expected = extract::expectedReadBack(**book, cells);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0].text, "new");
  // What the engine would have to find if it had been told something else.
  expected[1].text = "not what A1 holds";
  auto saved = extract::saveGuarded(**book, **lock, expected, nullptr);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().reason.find("A1"), std::string::npos) << saved.error().reason;
  EXPECT_EQ(test::readFile(dir / "book.xlsx"), original);
}

TEST(ReadBack, AfterARefusedReadBackTheWorkbookReadsItsFileAndSavesAgain) {
  // The read-back of a small xlsx reads the bytes written, in the open workbook itself: a
  // refused replace must leave it reading the file it opened, its edits still pending.
  TempDir dir;
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), dir / "book.xlsx");
  const std::string original = test::readFile(dir / "book.xlsx");
  auto lock = WorkbookLock::acquire(dir / "book.xlsx");
  ASSERT_TRUE(lock);
  spreadsheet::Application app;
  auto book = app.open(dir / "book.xlsx");
  ASSERT_TRUE(book);
  auto sheet = (*book)->activeSheet();
  auto textAt = [](spreadsheet::Worksheet& ws, std::string_view address) -> std::optional<std::string> {
    auto value = ws.value(address);
    return value ? spreadsheet::textOf(value.value()) : "<" + value.error().reason + ">";
  };
  const auto a1 = textAt(*sheet, "A1");
  ASSERT_TRUE(a1);
  ASSERT_TRUE(sheet->setText("B2", "new"));
  const std::vector<std::string> sheets = (*book)->worksheets();
  const auto index = static_cast<std::size_t>(std::find(sheets.begin(), sheets.end(), sheet->name()) - sheets.begin());
  const std::pair<std::size_t, std::string> cells[] = {{index, "B2"}, {index, "A1"}};
  auto expected = extract::expectedReadBack(**book, cells);
  ASSERT_EQ(expected.size(), 2u);
  auto wrong = expected;
  wrong[1].text = "not what A1 holds";
  ASSERT_FALSE(extract::saveGuarded(**book, **lock, wrong, nullptr));
  EXPECT_EQ(test::readFile(dir / "book.xlsx"), original);
  EXPECT_FALSE((*book)->readsWrittenBytes());
  EXPECT_TRUE((*book)->hasPendingEdits());
  EXPECT_EQ(textAt(*sheet, "A1"), a1);
  EXPECT_EQ(textAt(*sheet, "B2"), "new");

  auto saved = extract::saveGuarded(**book, **lock, expected, nullptr);
  ASSERT_TRUE(saved) << saved.error().reason;
  EXPECT_NE(test::readFile(dir / "book.xlsx"), original);
  EXPECT_FALSE((*book)->hasPendingEdits());
  // Read by an application of its own, and by the workbook, which now reads the written bytes.
  spreadsheet::Application other;
  auto written = other.open(dir / "book.xlsx");
  ASSERT_TRUE(written);
  auto writtenSheet = (*written)->worksheet(sheet->name());
  ASSERT_TRUE(writtenSheet);
  EXPECT_EQ(textAt(*writtenSheet, "B2"), "new");
  EXPECT_TRUE((*book)->readsWrittenBytes());
  EXPECT_EQ(textAt(*sheet, "B2"), "new");
  EXPECT_EQ(textAt(*sheet, "A1"), a1);
}

TEST(PendingWrites, ADryRunsWritesAppliedLaterRefuseAChangedWorkbook) {
  TempDir dir;
  test::writeFile(dir / "books" / "a.csv", "h\r\nk,ab\r\n");
  test::writeFile(dir / "books" / "b.csv", "h\r\nk,ab\r\n");
  fs::copy_file(test::fixture("extract/three_sheets.xlsx"), dir / "books" / "c.xlsx");
  auto settings = extract::extractionSettings(extract::SheetMode::All, {}, {"B2,a,A,データ置換"}, false);
  spreadsheet::Application app;
  std::vector<extract::PendingWrite> writes;
  for (const char* name : {"a.csv", "b.csv", "c.xlsx"}) {
    const std::string path = (dir / "books" / name).string();
    const std::string before = test::readFile(path);
    auto dry = extract::extractFile(&app, path, extract::FileKind::Workbook, settings);
    EXPECT_EQ(test::readFile(path), before) << "a dry run wrote " << name;
    writes.insert(writes.end(), dry.writes.begin(), dry.writes.end());
  }
  ASSERT_EQ(writes.size(), 5u);  // one per csv, one per sheet of the workbook
  EXPECT_EQ(writes[0].before, "ab");
  EXPECT_EQ(writes[0].after, "Ab");
  EXPECT_EQ(writes[2].sheet, "一覧");
  // Someone changes b.csv before the writes are applied.
  test::writeFile(dir / "books" / "b.csv", "h\r\nk,changed\r\n");

  auto report =
      extract::applyPendingWrites(app, writes, dir / "settings", (dir / "books").string(), "B2,a,A,データ置換\n");
  EXPECT_EQ(report.written.size(), 2u);
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_EQ(fs::path(report.refused[0].first).filename(), "b.csv");
  EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), "h\r\nk,Ab\r\n");
  EXPECT_EQ(test::readFile(dir / "books" / "b.csv"), "h\r\nk,changed\r\n");
  ASSERT_FALSE(report.runId.empty());
  auto runs = history::listRuns(dir / "settings");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, report.runId);
  EXPECT_EQ(runs[0].files, 2u);
  auto undone = history::undoRun(dir / "settings", report.runId);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->restored.size(), 2u);
  EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), "h\r\nk,ab\r\n");
}

TEST(PendingWrites, AWindowsRunPreviewsOrJournalsThroughItsHost) {
  TempDir dir;
  test::writeFile(dir / "books" / "a.csv", "h\r\nk,ab\r\n");
  history::RunJournal journal(dir / "settings", (dir / "books").string(), "B2,a,A,データ置換\n");
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save);
    test::RecordingHost host;
    host.cells = {"B2,a,A,データ置換"};
    host.save = save;
    host.journal = &journal;
    spreadsheet::Application app;
    extract::RunPipeline pipeline(host);
    extract::FileDataGet(pipeline, &app, (dir / "books" / "a.csv").string());
    ASSERT_EQ(host.noted.size(), 1u);
    EXPECT_EQ(host.noted[0].before, "ab");
    EXPECT_EQ(host.noted[0].after, "Ab");
    EXPECT_EQ(test::readFile(dir / "books" / "a.csv"), save ? "h\r\nk,Ab\r\n" : "h\r\nk,ab\r\n");
    EXPECT_EQ(journal.filesRecorded(), save ? 1u : 0u);
  }
}

TEST(GuardedWrite, AWaitForAnotherRunsLockEndedByACancelDropsTheFile) {
  TempDir dir;
  const auto path = dir / "a.csv";
  test::writeFile(path, "h\r\nk,ab\r\n");
  // Another run holds the workbook.
  const int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  spreadsheet::Application app;
  const auto settings = extract::extractionSettings(extract::SheetMode::Active, {}, {"B2,a,A,データ置換"});
  int asked = 0;
  auto extraction = extract::extractFile(&app, path.string(), extract::FileKind::Workbook, settings, [&] {
    return ++asked < 3;  // the third look at the lock finds the cancel
  });
  ::close(held);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(extraction.abandoned);
  EXPECT_TRUE(extraction.rows.empty());
  EXPECT_TRUE(extraction.writes.empty());
  EXPECT_EQ(test::readFile(path), "h\r\nk,ab\r\n");

  // Delivered, it adds no row and no status: the list goes on as if the file had not come.
  test::RecordingHost host;
  extract::RunPipeline pipeline(host);
  pipeline.deliver(std::move(extraction));
  EXPECT_TRUE(host.rows.empty());
  EXPECT_TRUE(host.statuses.empty());
  EXPECT_TRUE(host.writeFailures.empty());
}
