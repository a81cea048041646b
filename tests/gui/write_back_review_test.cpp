// Write-back a person can review and take back, on the main window with a real event loop:
// with 書き戻しを確認 ticked a run lists as usual but writes nothing and ends in the preview
// dialog (write all now: the files are written and can be undone; discard: they stay as they
// were); unticked it writes as before. The dialog sorts by a column click and copies rows.
// 書き戻しを元に戻す asks about the last run and restores what still holds what the run wrote.
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "gui/main_window_support.h"
#include "gui/write_preview_dialog.h"
#include "history/journal.h"
#include "spreadsheet/workbook.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// In the order of the folder listing.
const QStringList kExtensions = {"csv", "xls", "xlsx"};

// B2 of the file's active sheet as the engine reads it.
QString b2Of(const QString& path) {
  spreadsheet::Application app;
  auto book = app.open(fsPath(path));
  if (!book) return QStringLiteral("<") + QString::fromStdString(book.error().reason) + QLatin1Char('>');
  auto value = (*book)->activeSheet()->value("B2");
  if (!value) return QStringLiteral("<") + QString::fromStdString(value.error().reason) + QLatin1Char('>');
  return QString::fromStdString(spreadsheet::textOf(*value).value_or(""));
}

// A folder with book.csv, book.xls and book.xlsx (copies of the three-sheet workbooks, opening
// on Sheet2), each with B2 of the active sheet "Sheet2の値 a-b".
struct Books {
  QString folder;
  QStringList paths;
  QList<QByteArray> originals;

  explicit Books(Setup& setup) : folder(setup.dir.filePath(QStringLiteral("books"))) {
    for (const QString& extension : kExtensions) {
      const QString path = folder + QStringLiteral("/book.") + extension;
      if (extension == QLatin1String("csv")) writeBytes(path, "h1,h2\r\nk,Sheet2\x82\xcc\x92\x6c a-b\r\n");
      else writeBytes(path, fileBytes(fixturePath(QStringLiteral("extract/three_sheets.") + extension)));
      paths << path;
      originals << fileBytes(path);
    }
  }

  bool untouched() const {
    for (int i = 0; i < paths.size(); ++i)
      if (fileBytes(paths[i]) != originals[i]) return false;
    return true;
  }
};

// A main window loaded with the job that rewrites "a" in B2 to "X", pointed at `folder`.
std::unique_ptr<ProbedMainWindow> writingForm(Setup& setup, const QString& folder) {
  setup.writeJob(QStringLiteral("置換"), {"A1", "B2,a,X,データ置換"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("xlsx,xls,csv"));
  c.folderEdit->setText(folder);
  return form;
}

QStringList modelColumn(QTableView& table, int column) {
  QStringList out;
  for (int row = 0; row < table.model()->rowCount(); ++row) out << table.model()->index(row, column).data().toString();
  return out;
}

}  // namespace

class WriteBackReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void previewListsWithoutWritingThenWritesOrDiscards_data();
  void previewListsWithoutWritingThenWritesOrDiscards();
  void untickedTheRunWritesAtOnceWithoutAPreview();
  void eachCellLineRewritesOnceInTheListAndInTheFile();
  void previewSortsByColumnAndCopiesRows();
  void undoFromTheMenu_data();
  void undoFromTheMenu();
};

void WriteBackReviewTest::previewListsWithoutWritingThenWritesOrDiscards_data() {
  QTest::addColumn<bool>("writeNow");
  QTest::addColumn<bool>("editOneMeanwhile");  // the csv is changed while the dialog is up
  QTest::newRow("write them all now") << true << false;
  QTest::newRow("write now, one edited meanwhile") << true << true;
  QTest::newRow("discard") << false << false;
}

void WriteBackReviewTest::previewListsWithoutWritingThenWritesOrDiscards() {
  QFETCH(bool, writeNow);
  QFETCH(bool, editOneMeanwhile);
  const QByteArray edited = "h1,h2\r\nk,edited by hand\r\n";
  Setup setup;
  Books books(setup);
  auto form = writingForm(setup, books.folder);
  auto& c = form->controls();
  QVERIFY(!c.previewAction->isChecked());
  c.previewAction->trigger();
  QVERIFY(c.previewAction->isChecked());
  QVERIFY(!c.undoAction->isEnabled());  // no run to take back yet

  bool untouchedWhileShown = false;
  QString summary;
  QStringList files, sheets, cells, before, after, listed;
  setup.runner.during = [&](QDialog& dialog) {
    auto* preview = qobject_cast<gui::WritePreviewDialog*>(&dialog);
    QVERIFY(preview);
    untouchedWhileShown = books.untouched();
    listed = columnTexts(*c.resultList, 6);
    summary = preview->findChild<QLabel*>(QStringLiteral("summary"))->text();
    QTableView& table = *preview->table();
    files = modelColumn(table, 0);
    sheets = modelColumn(table, 1);
    cells = modelColumn(table, 2);
    before = modelColumn(table, 3);
    after = modelColumn(table, 4);
    if (editOneMeanwhile) writeBytes(books.paths[0], edited);
    QTest::mouseClick(writeNow ? preview->writeButton() : preview->discardButton(), Qt::LeftButton);
  };
  c.runButton->click();

  QCOMPARE(setup.runner.runs, 2);  // the job list at start-up, then the preview
  QVERIFY(untouchedWhileShown);
  if (!editOneMeanwhile) QVERIFY(!writeNow || !books.untouched());
  // The list shows the texts as they would be written, as an unticked run does.
  QCOMPARE(listed, QStringList({"Sheet2の値 X-b", "Sheet2の値 X-b", "Sheet2の値 X-b"}));
  QCOMPARE(summary, QStringLiteral("%1 個のブックの %2 個のセルへの書き戻しを保留しています。").arg(3).arg(3));
  QStringList expectedFiles;
  for (const QString& path : books.paths) expectedFiles << path;
  QCOMPARE(files, expectedFiles);
  QCOMPARE(sheets, QStringList({"book", "Sheet2", "Sheet2"}));
  QCOMPARE(cells, QStringList({"B2", "B2", "B2"}));
  QCOMPARE(before, QStringList({"Sheet2の値 a-b", "Sheet2の値 a-b", "Sheet2の値 a-b"}));
  QCOMPARE(after, QStringList({"Sheet2の値 X-b", "Sheet2の値 X-b", "Sheet2の値 X-b"}));
  QCOMPARE(form->statusText(), QStringLiteral("完了"));

  if (writeNow && editOneMeanwhile) {
    // The cell no longer holds what the preview showed: that workbook is left as the person
    // saved it, the others are written, and the summary names it.
    QCOMPARE(fileBytes(books.paths[0]), edited);
    QCOMPARE(b2Of(books.paths[1]), QStringLiteral("Sheet2の値 X-b"));
    QCOMPARE(b2Of(books.paths[2]), QStringLiteral("Sheet2の値 X-b"));
    // Two of three written: a warning, not an error; the reason in Japanese, the detail after it.
    QCOMPARE(setup.prompts.kinds(), QStringList({"warning"}));
    QVERIFY(setup.prompts.shown[0].text.startsWith(QStringLiteral("書き込んだブック：%1").arg(2)));
    QVERIFY(setup.prompts.shown[0].text.contains(QStringLiteral("書き込まなかったブック：%1").arg(1) +
                                                 QStringLiteral("\r\n") + books.paths[0] +
                                                 QStringLiteral("：ブックを守るため、書き込みませんでした（")));
    QCOMPARE(history::listRuns(fsPath(setup.settings)).at(0).files, std::size_t{2});
  } else if (writeNow) {
    for (const QString& path : books.paths) QCOMPARE(b2Of(path), QStringLiteral("Sheet2の値 X-b"));
    QCOMPARE(setup.prompts.kinds(), QStringList({"information"}));
    QVERIFY(setup.prompts.shown[0].text.startsWith(QStringLiteral("書き込んだブック：%1").arg(3)));
    QVERIFY(c.undoAction->isEnabled());
    const auto runs = history::listRuns(fsPath(setup.settings));
    QCOMPARE(runs.size(), std::size_t{1});
    QCOMPARE(runs[0].files, std::size_t{3});
  } else {
    QVERIFY(books.untouched());
    QVERIFY(setup.prompts.shown.empty());
    QVERIFY(!c.undoAction->isEnabled());
    QVERIFY(history::listRuns(fsPath(setup.settings)).empty());
  }
}

void WriteBackReviewTest::untickedTheRunWritesAtOnceWithoutAPreview() {
  Setup setup;
  Books books(setup);
  auto form = writingForm(setup, books.folder);
  auto& c = form->controls();
  bool writtenBeforeTheLastFile = false;
  form->onPass = [&](int pass) {
    if (pass == 3) writtenBeforeTheLastFile = b2Of(books.paths[0]) == QStringLiteral("Sheet2の値 X-b");
  };
  c.runButton->click();
  QVERIFY(writtenBeforeTheLastFile);
  for (const QString& path : books.paths) QCOMPARE(b2Of(path), QStringLiteral("Sheet2の値 X-b"));
  QCOMPARE(setup.runner.runs, 1);  // only the job list at start-up
  QVERIFY(setup.prompts.shown.empty());
  QVERIFY(c.undoAction->isEnabled());

  // A job without write-back lines never shows the preview, ticked or not.
  setup.writeJob(QStringLiteral("読む"), {"B2"});
  c.previewAction->trigger();
  c.runButton->click();
  QCOMPARE(setup.runner.runs, 1);
  QCOMPARE(c.resultList->itemCount(), 3);
}

void WriteBackReviewTest::eachCellLineRewritesOnceInTheListAndInTheFile() {
  // Replacements that hold their find texts: applied twice, they would show a second time.
  Setup setup;
  Books books(setup);
  setup.writeJob(QStringLiteral("二重"), {"B2,a,ab,データ置換", "B2", "B2,b,bb"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("xlsx,xls,csv"));
  c.folderEdit->setText(books.folder);
  c.runButton->click();
  QCOMPARE(columnTexts(*c.resultList, 1), QStringList({"book.csv", "book.xls", "book.xlsx"}));
  const QStringList written(3, QStringLiteral("Sheet2の値 ab-b"));
  QCOMPARE(columnTexts(*c.resultList, 5), written);
  QCOMPARE(columnTexts(*c.resultList, 6), written);
  QCOMPARE(columnTexts(*c.resultList, 7), QStringList(3, QStringLiteral("Sheet2の値 abb-bb")));
  for (const QString& path : books.paths) QCOMPARE(b2Of(path), QStringLiteral("Sheet2の値 ab-b"));
}

void WriteBackReviewTest::previewSortsByColumnAndCopiesRows() {
  std::vector<extract::PendingWrite> writes = {
      {"/f/b.xlsx", "S", "B2", "two", "2"},
      {"/f/a.xlsx", "S", "A1", "one\tand a tab", "1"},
      {"/f/c.xls", "T", "C3", "three \"quoted\"\nline", "3"},
  };
  int writes_called = 0;
  gui::WritePreviewDialog dialog(
      writes, [&] { ++writes_called; }, nullptr);
  dialog.show();
  QTableView& table = *dialog.table();
  QCOMPARE(modelColumn(table, 0), QStringList({"/f/b.xlsx", "/f/a.xlsx", "/f/c.xls"}));  // the run's order

  QHeaderView* header = table.horizontalHeader();
  auto clickHeader = [&](int section) {
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  clickHeader(0);
  QCOMPARE(modelColumn(table, 0), QStringList({"/f/a.xlsx", "/f/b.xlsx", "/f/c.xls"}));
  clickHeader(0);
  QCOMPARE(modelColumn(table, 0), QStringList({"/f/c.xls", "/f/b.xlsx", "/f/a.xlsx"}));
  clickHeader(4);
  QCOMPARE(modelColumn(table, 4), QStringList({"1", "2", "3"}));

  const QString header5 = QStringLiteral("ファイル\tシート\tセル\t変更前\t変更後\r\n");
  // Nothing selected: every row, as shown; texts with a tab, a quote or a line end in quotes.
  QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(),
           header5 + QStringLiteral("/f/a.xlsx\tS\tA1\t\"one\tand a tab\"\t1\r\n"
                                    "/f/b.xlsx\tS\tB2\ttwo\t2\r\n"
                                    "/f/c.xls\tT\tC3\t\"three \"\"quoted\"\"\nline\"\t3\r\n"));
  // One row selected, copied with the keyboard.
  table.selectRow(1);
  table.setFocus();
  QTest::keyClick(&table, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), header5 + QStringLiteral("/f/b.xlsx\tS\tB2\ttwo\t2\r\n"));
  QCOMPARE(writes_called, 0);
  QVERIFY(dialog.isVisible());
}

void WriteBackReviewTest::undoFromTheMenu_data() {
  QTest::addColumn<bool>("answer");
  QTest::addColumn<bool>("editOneInBetween");
  QTest::newRow("yes: every file restored") << true << false;
  QTest::newRow("yes, one edited since: the others restored") << true << true;
  QTest::newRow("no: nothing changes") << false << false;
}

void WriteBackReviewTest::undoFromTheMenu() {
  QFETCH(bool, answer);
  QFETCH(bool, editOneInBetween);
  Setup setup;
  Books books(setup);
  auto form = writingForm(setup, books.folder);
  auto& c = form->controls();
  c.runButton->click();
  QVERIFY(!books.untouched());
  QVERIFY(c.undoAction->isEnabled());
  const auto runs = history::listRuns(fsPath(setup.settings));
  QCOMPARE(runs.size(), std::size_t{1});
  const QByteArray edited = "h1,h2\r\nk,edited by hand\r\n";
  if (editOneInBetween) writeBytes(books.paths[0], edited);
  QList<QByteArray> written;
  for (const QString& path : books.paths) written << fileBytes(path);

  setup.prompts.answers = {answer};
  c.undoAction->trigger();
  QCOMPARE(setup.prompts.shown[0].kind, QStringLiteral("question"));
  QCOMPARE(setup.prompts.shown[0].text,
           QStringLiteral("%1 に %2 で行った書き戻し（%3 ファイル）を元に戻しますか?")
               .arg(QString::fromStdString(runs[0].time), QString::fromStdString(runs[0].folder), "3"));
  QVERIFY(setup.prompts.shown[0].text.contains(books.folder));

  if (!answer) {
    QCOMPARE(setup.prompts.kinds(), QStringList({"question"}));
    for (int i = 0; i < books.paths.size(); ++i) QCOMPARE(fileBytes(books.paths[i]), written[i]);
    QVERIFY(c.undoAction->isEnabled());
    return;
  }
  QCOMPARE(fileBytes(books.paths[1]), books.originals[1]);
  QCOMPARE(fileBytes(books.paths[2]), books.originals[2]);
  QCOMPARE(setup.prompts.shown.size(), std::size_t{2});
  const FakePrompts::Shown& summary = setup.prompts.shown[1];
  if (editOneInBetween) {
    QCOMPARE(fileBytes(books.paths[0]), edited);  // what the person wrote is kept
    QCOMPARE(summary.kind, QStringLiteral("warning"));
    QVERIFY(summary.text.startsWith(QStringLiteral("元に戻したファイル：%1").arg(2)));
    QVERIFY(summary.text.contains(QStringLiteral("元に戻せなかったファイル：%1").arg(1) + QStringLiteral("\r\n") +
                                  books.paths[0] + QStringLiteral("：ブックを守るため、書き込みませんでした（")));
    QVERIFY(!summary.text.contains(QStringLiteral("files restored")));
  } else {
    QCOMPARE(fileBytes(books.paths[0]), books.originals[0]);
    QCOMPARE(summary.kind, QStringLiteral("information"));
    QVERIFY(summary.text.contains(QStringLiteral("元に戻したファイル：%1").arg(3)));
  }
  // Every file back: nothing is left to undo. One left alone: the run can be undone again, for
  // that file.
  QCOMPARE(c.undoAction->isEnabled(), editOneInBetween);
}

QTEST_MAIN(WriteBackReviewTest)
#include "write_back_review_test.moc"
