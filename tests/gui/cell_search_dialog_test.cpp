// The dialog セル検索と置換 on the main window, with a real event loop: it searches the main
// window's folder and targets, lists the hits (sorted by a column click), opens a hit's file on
// its sheet at a double-click, stops when asked, and replaces only through the preview, as one
// run that 書き戻しを元に戻す takes back; it words a replace's notes in Japanese, in the hit list
// and in the preview, and saves the hits as the list shows them, as csv or as a workbook.
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "gui/cell_search_dialog.h"
#include "gui/main_window_support.h"
#include "gui/write_preview_dialog.h"
#include "spreadsheet/workbook.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Each test copies fixture books into a folder of its own, points a main window at it and sets a
// `during` callback that acts for the user while a dialog is up. Triggering cellSearchAction opens
// the dialog and runs that callback; what it sees goes into locals, which the test compares after
// the trigger returns. The callback runs for the write preview too, so the tests that replace tell
// the two dialogs apart by a cast. Save dialogs, message boxes and opened files go through
// setup.prompts, whose answers must be queued before the click that asks for them.
const QStringList kBooks = {"layout.xlsx", "layout.ods", "fields.csv"};

// Copies the kBooks fixtures byte for byte, so that a replace or an undo works on copies and the
// originals can be compared as bytes.
QString copyBooks(Setup& setup) {
  const QString folder = setup.dir.filePath(QStringLiteral("books"));
  for (const QString& name : kBooks)
    writeBytes(folder + QLatin1Char('/') + name, fileBytes(fixturePath(QStringLiteral("find/") + name)));
  return folder;
}

// Opens a main window set up for a search. The dialog searches with the window's folder,
// extensions and sheet choice, so these are set before cellSearchAction is triggered. The expected
// lists hold hits on both データ and 別紙, which is why all sheets are chosen. The caller must keep the
// returned form while the dialog is up.
std::unique_ptr<ProbedMainWindow> searchingForm(Setup& setup, const QString& folder) {
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("xlsx,ods,csv"));
  c.folderEdit->setText(folder);
  c.allSheetsOption->click();
  return form;
}

// A folder of the given find fixtures.
QString copyOf(Setup& setup, const QStringList& names) {
  const QString folder = setup.dir.filePath(QStringLiteral("books"));
  for (const QString& name : names)
    writeBytes(folder + QLatin1Char('/') + name, fileBytes(fixturePath(QStringLiteral("find/") + name)));
  return folder;
}

// The preview's rows as "CELL=NOTE" (the column 備考), and its column count.
struct PreviewSeen {
  // 5 when no write has a note, 6 when the column 備考 is there.
  int columns = 0;
  QString lastHeader;
  QStringList cellNotes;
  // The first line of the text the preview gives for copying, its column names parted by tabs.
  QString copiedHeader;
};

// Must be called while the preview is open, as it reads the live table. Column 2 is the cell and
// column 5 the note; with only five columns the note is left empty, so a row reads "A1=" and no
// index past the last column is asked for.
PreviewSeen seenIn(gui::WritePreviewDialog& preview) {
  PreviewSeen seen;
  auto* model = preview.table()->model();
  seen.columns = model->columnCount();
  seen.lastHeader = model->headerData(seen.columns - 1, Qt::Horizontal).toString();
  for (int r = 0; r < model->rowCount(); ++r)
    seen.cellNotes << model->index(r, 2).data().toString() + QLatin1Char('=') +
                          (seen.columns > 5 ? model->index(r, 5).data().toString() : QString());
  seen.copiedHeader = preview.selectedText().section(QStringLiteral("\r\n"), 0, 0);
  return seen;
}

// The hits in the list's present order as "FILE|SHEET|CELL|TEXT". Only what follows the last slash
// is kept, so a path ending in books/layout.ods becomes layout.ods and the temporary folder stays
// out of the expected lists. The cut is made on all four fields, so an expected text must hold no
// slash.
QStringList rows(gui::CellSearchDialog& dialog) {
  QStringList out;
  auto* model = dialog.hits();
  for (int r = 0; r < model->rowCount(); ++r) {
    QStringList fields;
    for (int c = 0; c < 4; ++c) fields << model->text(r, c).section(QLatin1Char('/'), -1);
    out << fields.join(QLatin1Char('|'));
  }
  return out;
}

// Reads A1 of the active sheet back from the file, so a check sees what was written and not what
// the dialog shows. A book that does not open, or a cell that does not read, gives a text in angle
// brackets, which then shows up in the failed comparison.
QString a1Of(const QString& path) {
  spreadsheet::Application app;
  auto book = app.open(fsPath(path));
  if (!book) return QStringLiteral("<unreadable>");
  auto value = (*book)->activeSheet()->value("A1");
  return value ? QString::fromStdString(spreadsheet::textOf(*value).value_or("")) : QStringLiteral("<no value>");
}

}  // namespace

// Qt runs the private slots in the order declared here. Each builds its own Setup, so none depends
// on what an earlier one left behind.
class CellSearchDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void findsSortsAndOpensAHit();
  void stopsWhenAsked();
  void replacesOnlyThroughThePreviewAndUndoes();
  void notesAreJapaneseInTheListAndThePreview();
  void savesTheHitsAsTheListShowsThem();
  void aSaveThatFailsIsShownAndLeavesNothing();
  void aSearchTextThatCannotBeSearchedIsSaidInJapanese();
};

// Two searches in one dialog: 旧社名, whose hits are sorted and opened, then abc with folding on.
void CellSearchDialogTest::findsSortsAndOpensAHit() {
  Setup setup;
  const QString folder = copyBooks(setup);
  auto form = searchingForm(setup, folder);
  auto& c = form->controls();
  QCOMPARE(c.cellSearchAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  QStringList found, sorted, folded;
  QString status;
  setup.runner.during = [&](QDialog& shown) {
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    // A failed QVERIFY returns from the lambda only. The locals then keep their first values, and
    // the comparisons after the trigger run all the same.
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("セル検索と置換"));
    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    // The click returns only when the search is over, since the search handles events itself while
    // it runs; the rows and the status can be read at once.
    found = rows(*dialog);
    status = dialog->status()->text();
    // The header is clicked at a position, which needs a dialog that is laid out and on the
    // screen.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QHeaderView* header = dialog->table()->horizontalHeader();
    // A header section is no widget of its own, so the click goes to the header's viewport: 5
    // pixels into section 2, halfway down.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));  // セル
    sorted = rows(*dialog);
    // A double-click on the ods hit on the sheet 別紙 opens that file on that sheet.
    for (int r = 0; r < dialog->hits()->rowCount(); ++r)
      if (dialog->hits()->text(r, 0).endsWith(QStringLiteral("layout.ods")) &&
          dialog->hits()->text(r, 1) == QStringLiteral("別紙"))
        emit dialog->table()->doubleClicked(dialog->hits()->index(r, 0));
    dialog->findEdit()->setText(QStringLiteral("abc"));
    // The cell holds ＡＢＣ in full-width capitals, so abc finds it only when both case and width are
    // folded.
    dialog->foldCheck()->setChecked(true);
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    folded = rows(*dialog);
  };
  c.cellSearchAction->trigger();
  // Files come by name, not in the order of kBooks, then sheets in book order, then cells. The
  // csv's single sheet bears the file's name without its ending.
  QCOMPARE(found, QStringList({"fields.csv|fields|A1|旧社名", "fields.csv|fields|B1|他社\"旧社名\"\n二行目",
                               "fields.csv|fields|B2|末尾の旧社名", "layout.ods|データ|A1|旧社名株式会社",
                               "layout.ods|データ|A2|結合セル旧社名", "layout.ods|別紙|B2|旧社名",
                               "layout.xlsx|データ|A1|旧社名株式会社", "layout.xlsx|データ|A2|結合セル旧社名",
                               "layout.xlsx|別紙|B2|旧社名"}));
  QCOMPARE(status, QStringLiteral("9 個のセルが見つかりました。"));
  // Sorted by cell, column before row: A2 comes ahead of B1. Equal cells keep the order of the
  // search, so the three A1 hits stay fields.csv, layout.ods, layout.xlsx.
  QCOMPARE(sorted, QStringList({"fields.csv|fields|A1|旧社名", "layout.ods|データ|A1|旧社名株式会社",
                                "layout.xlsx|データ|A1|旧社名株式会社", "layout.ods|データ|A2|結合セル旧社名",
                                "layout.xlsx|データ|A2|結合セル旧社名", "fields.csv|fields|B1|他社\"旧社名\"\n二行目",
                                "fields.csv|fields|B2|末尾の旧社名", "layout.ods|別紙|B2|旧社名",
                                "layout.xlsx|別紙|B2|旧社名"}));
  // Of the nine hits only one is both in layout.ods and on 別紙, so one open is recorded, and it
  // carries the sheet's name.
  QCOMPARE(setup.prompts.opened.size(), std::size_t{1});
  QCOMPARE(setup.prompts.opened[0].how, QStringLiteral("spreadsheet"));
  QCOMPARE(setup.prompts.opened[0].path, folder + QStringLiteral("/layout.ods"));
  QCOMPARE(setup.prompts.opened[0].sheet, QStringLiteral("別紙"));
  QCOMPARE(folded, QStringList({"layout.ods|データ|A3|ＡＢＣ商事", "layout.xlsx|データ|A3|ＡＢＣ商事"}));
}

void CellSearchDialogTest::stopsWhenAsked() {
  Setup setup;
  const QString folder = copyBooks(setup);
  auto form = searchingForm(setup, folder);
  QString status;
  // Starts at -1, so that the 0 expected below can only come from the callback.
  int hits = -1;
  setup.runner.during = [&](QDialog& shown) {
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    // 中止 is clicked at the first event pass of the search, before any file is read.
    QTimer::singleShot(0, dialog, [dialog] {
      // A timer fires only when events are handled, and that happens inside the click below, once
      // the search has begun. This check fails if the timer ever fires outside the search, where a
      // click on 中止 would prove nothing.
      QVERIFY(dialog->searching());
      QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    status = dialog->status()->text();
    hits = dialog->hits()->rowCount();
    // A stopped search has to give the button back, or the dialog could not search again.
    QVERIFY(dialog->findButton()->isEnabled());
  };
  form->controls().cellSearchAction->trigger();
  QCOMPARE(status, QStringLiteral("検索を中止しました。"));
  QCOMPARE(hits, 0);
}

void CellSearchDialogTest::replacesOnlyThroughThePreviewAndUndoes() {
  Setup setup;
  const QString folder = copyBooks(setup);
  QList<QByteArray> originals;
  // Kept in the order of kBooks: originals[0] is layout.xlsx, and the loop at the end pairs the
  // two lists by index.
  for (const QString& name : kBooks) originals << fileBytes(folder + QLatin1Char('/') + name);
  auto form = searchingForm(setup, folder);
  auto& c = form->controls();
  bool untouchedInPreview = false;
  int previewColumns = 0;
  QStringList previewCells;
  // Runs twice, one call inside the other: the click on replaceButton opens the preview, which
  // calls this again before the click returns. The preview branch must return, or the cast to the
  // search dialog would fail on it.
  setup.runner.during = [&](QDialog& shown) {
    if (auto* preview = qobject_cast<gui::WritePreviewDialog*>(&shown)) {
      QCOMPARE(preview->windowTitle(), QStringLiteral("書き戻しの確認"));
      // Compared before writeButton is clicked: up to here the replace may only have planned its
      // writes.
      untouchedInPreview = fileBytes(folder + QStringLiteral("/layout.xlsx")) == originals[0];
      auto* model = preview->table()->model();
      previewColumns = model->columnCount();
      // Column 2 is the cell and column 4 the text after the replace.
      for (int r = 0; r < model->rowCount(); ++r)
        previewCells << model->index(r, 2).data().toString() + QLatin1Char('=') + model->index(r, 4).data().toString();
      QTest::mouseClick(preview->writeButton(), Qt::LeftButton);
      return;
    }
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    dialog->replaceEdit()->setText(QStringLiteral("新社名"));
    QTest::mouseClick(dialog->replaceButton(), Qt::LeftButton);
  };
  c.cellSearchAction->trigger();
  QVERIFY(untouchedInPreview);
  QCOMPARE(previewColumns, 5);  // no write has a note: the columns of every preview
  // One write for each cell the plain search finds: three in each of the three books.
  QCOMPARE(previewCells.size(), 9);
  QVERIFY(previewCells.contains(QStringLiteral("B1=他社\"新社名\"\n二行目")));
  // The preview goes through the runner and not the prompts, so the closing message is the only
  // prompt. It counts books, 3, not the 9 cells.
  QCOMPARE(setup.prompts.kinds(), QStringList({"information"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("書き込んだブック：3"));
  // Only the matched part changes: 旧社名株式会社 becomes 新社名株式会社.
  QCOMPARE(a1Of(folder + QStringLiteral("/layout.xlsx")), QStringLiteral("新社名株式会社"));
  QCOMPARE(a1Of(folder + QStringLiteral("/layout.ods")), QStringLiteral("新社名株式会社"));
  QCOMPARE(a1Of(folder + QStringLiteral("/fields.csv")), QStringLiteral("新社名"));

  QVERIFY(c.undoAction->isEnabled());
  // The undo asks first. With no answer queued the fake answers No, so the Yes must be there
  // before the trigger.
  setup.prompts.answers = {true};
  c.undoAction->trigger();
  // Compared as bytes, since a book with the old texts written in again could read the same and
  // still be another file.
  for (int i = 0; i < kBooks.size(); ++i) QCOMPARE(fileBytes(folder + QLatin1Char('/') + kBooks[i]), originals[i]);
}

// A replace over a rich-text cell, a formula and a number: the list says in Japanese why a cell
// is not rewritten and what a rewrite loses; the preview has the column 備考 for it, copied too.
void CellSearchDialogTest::notesAreJapaneseInTheListAndThePreview() {
  Setup setup;
  const QString folder = copyOf(setup, {"inline.xlsx", "layout.xlsx"});
  const QByteArray inlineBytes = fileBytes(folder + QStringLiteral("/inline.xlsx"));
  auto form = searchingForm(setup, folder);
  QStringList found;
  PreviewSeen seen;
  setup.runner.during = [&](QDialog& shown) {
    if (auto* preview = qobject_cast<gui::WritePreviewDialog*>(&shown)) {
      // Read before the click, which closes the preview.
      seen = seenIn(*preview);
      QTest::mouseClick(preview->discardButton(), Qt::LeftButton);
      return;
    }
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    // As a regular expression this matches either part. 1234 brings in the number 1234.5, which a
    // search for 旧社名 alone would not list.
    dialog->findEdit()->setText(QStringLiteral("旧社名|1234"));
    dialog->regexCheck()->setChecked(true);
    dialog->replaceEdit()->setText(QStringLiteral("新社名"));
    QTest::mouseClick(dialog->replaceButton(), Qt::LeftButton);
    // By now the preview has been discarded; the list still shows what the replace would have
    // done.
    found = rows(*dialog);
  };
  form->controls().cellSearchAction->trigger();
  // A hit takes one of three forms: "OLD → NEW", the same with what a rewrite loses in brackets,
  // or "OLD（reason）" without an arrow where the cell is left alone. Within a sheet the cells come
  // row by row, so D1 stands before B2.
  QCOMPARE(found,
           QStringList({
               "inline.xlsx|Sheet1|A1|インラインの旧社名 → インラインの新社名",
               "inline.xlsx|Sheet1|B1|斜体の旧社名 → 斜体の新社名（書式付きの文字列は書式なしの文字列になります）",
               "inline.xlsx|Sheet1|C1|共有の旧社名 → 共有の新社名",
               "inline.xlsx|Sheet1|D1|太字の旧社名 → 太字の新社名（書式付きの文字列は書式なしの文字列になります）",
               "inline.xlsx|Sheet1|B2|旧社名（数式のセルは置換しません）",
               "layout.xlsx|データ|A1|旧社名株式会社 → 新社名株式会社",
               "layout.xlsx|データ|B1|1234.5（数値のセルは置換しません）",
               "layout.xlsx|データ|A2|結合セル旧社名 → 結合セル新社名",
               "layout.xlsx|別紙|B2|旧社名 → 新社名",
           }));
  QCOMPARE(seen.columns, 6);
  QCOMPARE(seen.lastHeader, QStringLiteral("備考"));
  // Seven writes for nine hits: the formula in B2 of inline.xlsx and the number in B1 of
  // layout.xlsx are listed but never planned. A write without a note has an empty 備考.
  QCOMPARE(seen.cellNotes, QStringList({"A1=", "B1=書式付きの文字列は書式なしの文字列になります", "C1=",
                                        "D1=書式付きの文字列は書式なしの文字列になります", "A1=", "A2=", "B2="}));
  QCOMPARE(seen.copiedHeader, QStringLiteral("ファイル\tシート\tセル\t変更前\t変更後\t備考"));
  QCOMPARE(fileBytes(folder + QStringLiteral("/inline.xlsx")), inlineBytes);  // discarded
  // Discarding ends the replace without a message.
  QCOMPARE(setup.prompts.kinds(), QStringList());
}

// 保存... is there only while hits are and no search runs; it writes the hits in the list's
// order, the note apart from the 内容, as the command-line tool's find csv (UTF-8, RFC 4180
// quotes, CR LF) or as a workbook that openpyxl reads.
void CellSearchDialogTest::savesTheHitsAsTheListShowsThem() {
  Setup setup;
  const QString folder = copyOf(setup, {"fields.csv", "inline.xlsx"});
  const QString csv = setup.dir.filePath(QStringLiteral("hits.csv"));
  const QString workbook = setup.dir.filePath(QStringLiteral("hits.xlsx"));
  auto form = searchingForm(setup, folder);
  form->controls().extensionCombo->setEditText(QStringLiteral("xlsx,csv"));
  // Each flag starts at the value its check rejects, so a callback that never ran cannot pass.
  bool enabledAtFirst = true, enabledWhileSearching = true, enabledWithHits = false, enabledWithout = true;
  QString csvStatus, workbookStatus;
  setup.runner.during = [&](QDialog& shown) {
    if (auto* preview = qobject_cast<gui::WritePreviewDialog*>(&shown)) {
      // The preview is discarded, so the books stay as they were and only the hit list is saved.
      QTest::mouseClick(preview->discardButton(), Qt::LeftButton);
      return;
    }
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    enabledAtFirst = dialog->saveButton()->isEnabled();
    // A search that has run but found nothing must leave the button off, as before the first
    // search.
    dialog->findEdit()->setText(QStringLiteral("どこにもない"));
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    enabledWithout = dialog->saveButton()->isEnabled();

    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    dialog->replaceEdit()->setText(QStringLiteral("新社名"));
    // Fires inside the click below, at an event pass of the search, as in stopsWhenAsked.
    QTimer::singleShot(0, dialog, [&, dialog] { enabledWhileSearching = dialog->saveButton()->isEnabled(); });
    QTest::mouseClick(dialog->replaceButton(), Qt::LeftButton);
    enabledWithHits = dialog->saveButton()->isEnabled();
    QHeaderView* header = dialog->table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));  // セル

    // Taken in this order, one for each click. The save dialog gives back a path and nothing else,
    // so the path's ending has to tell csv from workbook.
    setup.prompts.saveAnswers = {csv, workbook};
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // Read between the two saves, as the second puts its own text there.
    csvStatus = dialog->status()->text();
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    workbookStatus = dialog->status()->text();
  };
  form->controls().cellSearchAction->trigger();
  QVERIFY(!enabledAtFirst);
  QVERIFY(!enabledWithout);
  QVERIFY(!enabledWhileSearching);
  QVERIFY(enabledWithHits);
  QCOMPARE(setup.prompts.kinds(), QStringList({"save", "save"}));
  QCOMPARE(setup.prompts.saveRequests[0].filter,
           QStringLiteral("CSV (カンマ区切り) (*.csv)|*.csv|Excelブック (*.xlsx)|*.xlsx"));
  QCOMPARE(setup.prompts.saveRequests[0].fileName, QString());
  QCOMPARE(setup.prompts.saveRequests[1].fileName, csv);  // the path chosen last
  QCOMPARE(csvStatus, QStringLiteral("検索結果を ") + csv + QStringLiteral(" に保存しました。"));
  QCOMPARE(workbookStatus, QStringLiteral("検索結果を ") + workbook + QStringLiteral(" に保存しました。"));

  const QString books = folder + QLatin1Char('/');
  // The rows follow the click on セル: both A1 hits first, fields.csv ahead of inline.xlsx as the
  // search found them. A hit without a note ends in a comma, for its empty 備考. In B1 the quotes
  // are doubled and the cell's own line break stays a bare LF, while each record ends in CR LF.
  const QString expected =
      QStringLiteral("ファイル,シート,セル,内容,備考\r\n") + books +
      QStringLiteral("fields.csv,fields,A1,旧社名 → 新社名,\r\n") + books +
      QStringLiteral("inline.xlsx,Sheet1,A1,インラインの旧社名 → インラインの新社名,\r\n") + books +
      QStringLiteral("fields.csv,fields,B1,\"他社\"\"旧社名\"\"\n二行目 → 他社\"\"新社名\"\"\n二行目\",\r\n") + books +
      QStringLiteral(
          "inline.xlsx,Sheet1,B1,斜体の旧社名 → 斜体の新社名,書式付きの文字列は書式なしの文字列になります\r\n") +
      books + QStringLiteral("fields.csv,fields,B2,末尾の旧社名 → 末尾の新社名,\r\n") + books +
      QStringLiteral("inline.xlsx,Sheet1,B2,旧社名,数式のセルは置換しません\r\n") + books +
      QStringLiteral("inline.xlsx,Sheet1,C1,共有の旧社名 → 共有の新社名,\r\n") + books +
      QStringLiteral(
          "inline.xlsx,Sheet1,D1,太字の旧社名 → 太字の新社名,書式付きの文字列は書式なしの文字列になります\r\n");
  QCOMPARE(QString::fromUtf8(fileBytes(csv)), expected);
  // QString::fromUtf8 skips a leading BOM, so the comparison above would pass with one; only the
  // bytes show that there is none.
  QCOMPARE(fileBytes(csv), expected.toUtf8());  // no BOM

  QProcess openpyxl;
  openpyxl.start(
      QStringLiteral("/usr/bin/python3"),
      {QString::fromLocal8Bit(qgetenv("TABLINOR_SOURCE")) + QStringLiteral("/tests/support/xlsx_cells.py"), workbook});
  QVERIFY(openpyxl.waitForFinished(60000));
  QStringList cells = QString::fromUtf8(openpyxl.readAllStandardOutput()).split(QLatin1Char('\n'));
  // The script prints no line for an empty cell: 1 + 5 headers + 8 hits of 4 filled cells + 3
  // notes + 1 makes 42.
  QCOMPARE(cells.size(), 1 + 5 + 8 * 4 + 3 + 1);  // the "== FILE" line, the cells, the last line's end
  QCOMPARE(cells.mid(1, 5),
           QStringList({"リスト\tA1\ttext\tファイル", "リスト\tB1\ttext\tシート", "リスト\tC1\ttext\tセル",
                        "リスト\tD1\ttext\t内容", "リスト\tE1\ttext\t備考"}));
  QCOMPARE(cells.mid(14, 9),
           QStringList({"リスト\tA4\ttext\t" + books + "fields.csv", "リスト\tB4\ttext\tfields", "リスト\tC4\ttext\tB1",
                        "リスト\tD4\ttext\t他社\"旧社名\"\\n二行目 → 他社\"新社名\"\\n二行目",
                        "リスト\tA5\ttext\t" + books + "inline.xlsx", "リスト\tB5\ttext\tSheet1",
                        "リスト\tC5\ttext\tB1", "リスト\tD5\ttext\t斜体の旧社名 → 斜体の新社名",
                        "リスト\tE5\ttext\t書式付きの文字列は書式なしの文字列になります"}));
}

// A save where a folder stands, as csv or as a workbook, is shown in a message box and leaves the
// folder as it was; a cancelled save dialog writes nothing and shows nothing.
void CellSearchDialogTest::aSaveThatFailsIsShownAndLeavesNothing() {
  struct Case {
    const char* name;
    bool cancelled;
  };
  const Case cases[] = {{"hits.csv", false}, {"hits.xlsx", false}, {"hits.csv", true}};
  for (const Case& c : cases) {
    // A new Setup for each case, so that the prompts and files of one cannot count in the next.
    Setup setup;
    const QString folder = copyBooks(setup);
    const QString saves = setup.dir.filePath(QStringLiteral("saves"));
    const QString target = saves + QLatin1Char('/') + QString::fromUtf8(c.name);
    // Makes a folder at the very path the save will be given. Unlike a read-only file, it cannot
    // be opened for writing even by root.
    QVERIFY(QDir().mkpath(target));
    auto form = searchingForm(setup, folder);
    QString status;
    setup.runner.during = [&](QDialog& shown) {
      auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
      QVERIFY(dialog);
      dialog->findEdit()->setText(QStringLiteral("旧社名"));
      QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
      // A queued nullopt is a user's cancel; an empty queue would instead count as an unexpected
      // prompt.
      if (c.cancelled) setup.prompts.saveAnswers = {std::nullopt};
      else setup.prompts.saveAnswers = {target};
      QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
      status = dialog->status()->text();
    };
    form->controls().cellSearchAction->trigger();
    const QString what = QString::fromUtf8(c.name) + (c.cancelled ? QStringLiteral(" cancelled") : QString());
    if (c.cancelled) {
      QVERIFY2(setup.prompts.kinds() == QStringList({"save"}), qPrintable(what));
    } else {
      QVERIFY2(setup.prompts.kinds() == QStringList({"save", "critical"}), qPrintable(what));
      QCOMPARE(setup.prompts.shown[1].text, QStringLiteral("検索結果を保存できませんでした。\r\ncannot create ") +
                                                target + QStringLiteral(": Is a directory"));
    }
    // Neither a failed nor a cancelled save may touch the status: it still shows the search's
    // result.
    QCOMPARE(status, QStringLiteral("9 個のセルが見つかりました。"));
    // Hidden entries are listed too, so a temporary file left beside the target would be seen,
    // even one whose name starts with a dot.
    QCOMPARE(QDir(saves).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QString::fromUtf8(c.name)}));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
}

void CellSearchDialogTest::aSearchTextThatCannotBeSearchedIsSaidInJapanese() {
  Setup setup;
  const QString folder = copyBooks(setup);
  auto form = searchingForm(setup, folder);
  int hits = -1;
  setup.runner.during = [&](QDialog& shown) {
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);  // nothing typed
    // An open bracket is fine as plain text; it is wrong only as a regular expression, hence the
    // check box.
    dialog->findEdit()->setText(QStringLiteral("旧社名("));
    dialog->regexCheck()->setChecked(true);
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    hits = dialog->hits()->rowCount();
  };
  form->controls().cellSearchAction->trigger();
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical", "critical"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("検索する文字列を入力してください。"));
  const QString regexMessage = setup.prompts.shown[1].text;
  // The middle of the message is the detail of the regular expression error, so only the Japanese
  // frame and one word of it are compared.
  QVERIFY2(regexMessage.startsWith(QStringLiteral("検索する文字列が正しくありません（")) &&
               regexMessage.endsWith(QStringLiteral("）")) && regexMessage.contains(QStringLiteral("parenthesis")),
           qPrintable(regexMessage));
  // The books do hold 旧社名, so an empty list shows that neither text was searched for.
  QCOMPARE(hits, 0);
}

QTEST_MAIN(CellSearchDialogTest)
#include "cell_search_dialog_test.moc"
