// The dialog セル検索と置換 on the main window, with a real event loop: it searches the main
// window's folder and targets, lists the hits (sorted by a column click), opens a hit's file on
// its sheet at a double-click, stops when asked, and replaces only through the preview, as one
// run that 書き戻しを元に戻す takes back.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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

const QStringList kBooks = {"layout.xlsx", "layout.ods", "fields.csv"};

QString copyBooks(Setup& setup) {
  const QString folder = setup.dir.filePath(QStringLiteral("books"));
  for (const QString& name : kBooks)
    writeBytes(folder + QLatin1Char('/') + name, fileBytes(fixturePath(QStringLiteral("find/") + name)));
  return folder;
}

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

QString a1Of(const QString& path) {
  spreadsheet::Application app;
  auto book = app.open(fsPath(path));
  if (!book) return QStringLiteral("<unreadable>");
  auto value = (*book)->activeSheet()->value("A1");
  return value ? QString::fromStdString(spreadsheet::textOf(*value).value_or("")) : QStringLiteral("<no value>");
}

}  // namespace

class CellSearchDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void findsSortsAndOpensAHit();
  void stopsWhenAsked();
  void replacesOnlyThroughThePreviewAndUndoes();
};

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
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("セル検索と置換"));
    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    found = rows(*dialog);
    status = dialog->status()->text();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QHeaderView* header = dialog->table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));  // セル
    sorted = rows(*dialog);
    // A double-click on the ods hit on the sheet 別紙 opens that file on that sheet.
    for (int r = 0; r < dialog->hits()->rowCount(); ++r)
      if (dialog->hits()->text(r, 0).endsWith(QStringLiteral("layout.ods")) &&
          dialog->hits()->text(r, 1) == QStringLiteral("別紙"))
        emit dialog->table()->doubleClicked(dialog->hits()->index(r, 0));
    dialog->findEdit()->setText(QStringLiteral("abc"));
    dialog->foldCheck()->setChecked(true);
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    folded = rows(*dialog);
  };
  c.cellSearchAction->trigger();
  QCOMPARE(found, QStringList({"fields.csv|fields|A1|旧社名", "fields.csv|fields|B1|他社\"旧社名\"\n二行目",
                               "fields.csv|fields|B2|末尾の旧社名", "layout.ods|データ|A1|旧社名株式会社",
                               "layout.ods|データ|A2|結合セル旧社名", "layout.ods|別紙|B2|旧社名",
                               "layout.xlsx|データ|A1|旧社名株式会社", "layout.xlsx|データ|A2|結合セル旧社名",
                               "layout.xlsx|別紙|B2|旧社名"}));
  QCOMPARE(status, QStringLiteral("9 個のセルが見つかりました。"));
  QCOMPARE(sorted, QStringList({"fields.csv|fields|A1|旧社名", "layout.ods|データ|A1|旧社名株式会社",
                                "layout.xlsx|データ|A1|旧社名株式会社", "layout.ods|データ|A2|結合セル旧社名",
                                "layout.xlsx|データ|A2|結合セル旧社名", "fields.csv|fields|B1|他社\"旧社名\"\n二行目",
                                "fields.csv|fields|B2|末尾の旧社名", "layout.ods|別紙|B2|旧社名",
                                "layout.xlsx|別紙|B2|旧社名"}));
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
  int hits = -1;
  setup.runner.during = [&](QDialog& shown) {
    auto* dialog = qobject_cast<gui::CellSearchDialog*>(&shown);
    QVERIFY(dialog);
    dialog->findEdit()->setText(QStringLiteral("旧社名"));
    // 中止 is clicked at the first event pass of the search, before any file is read.
    QTimer::singleShot(0, dialog, [dialog] {
      QVERIFY(dialog->searching());
      QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
    status = dialog->status()->text();
    hits = dialog->hits()->rowCount();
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
  for (const QString& name : kBooks) originals << fileBytes(folder + QLatin1Char('/') + name);
  auto form = searchingForm(setup, folder);
  auto& c = form->controls();
  bool untouchedInPreview = false;
  QStringList previewCells;
  setup.runner.during = [&](QDialog& shown) {
    if (auto* preview = qobject_cast<gui::WritePreviewDialog*>(&shown)) {
      QCOMPARE(preview->windowTitle(), QStringLiteral("書き戻しの確認"));
      untouchedInPreview = fileBytes(folder + QStringLiteral("/layout.xlsx")) == originals[0];
      auto* model = preview->table()->model();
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
  QCOMPARE(previewCells.size(), 9);
  QVERIFY(previewCells.contains(QStringLiteral("B1=他社\"新社名\"\n二行目")));
  QCOMPARE(setup.prompts.kinds(), QStringList({"information"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("書き込んだブック：3"));
  QCOMPARE(a1Of(folder + QStringLiteral("/layout.xlsx")), QStringLiteral("新社名株式会社"));
  QCOMPARE(a1Of(folder + QStringLiteral("/layout.ods")), QStringLiteral("新社名株式会社"));
  QCOMPARE(a1Of(folder + QStringLiteral("/fields.csv")), QStringLiteral("新社名"));

  QVERIFY(c.undoAction->isEnabled());
  setup.prompts.answers = {true};
  c.undoAction->trigger();
  for (int i = 0; i < kBooks.size(); ++i) QCOMPARE(fileBytes(folder + QLatin1Char('/') + kBooks[i]), originals[i]);
}

QTEST_MAIN(CellSearchDialogTest)
#include "cell_search_dialog_test.moc"
