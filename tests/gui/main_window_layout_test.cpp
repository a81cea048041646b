// The main window as a person (or a screen reader) finds it: every control and menu item by its
// name with its caption, the design places in twips, accessible names, and the result list's
// rows and cells through the accessibility interface.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

#include "gui/main_window_support.h"
#include "gui/twips.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Gives the visible text by trying one type after another, since these classes share no common
// caption getter. A separator reads "-", the mark its rows use in the data table. A null object,
// or a widget with no caption such as the result list, falls through to an empty string.
QString captionOf(QObject* object) {
  if (auto* action = qobject_cast<QAction*>(object))
    return action->isSeparator() ? QStringLiteral("-") : action->text();
  if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
  if (auto* frame = qobject_cast<QGroupBox*>(object)) return frame->title();
  if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
  if (auto* combo = qobject_cast<QComboBox*>(object)) return combo->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) return edit->text();
  return QString();
}

// An object without an accessibility interface gives an empty name, so a check against a non-empty
// name fails as a plain mismatch instead of dereferencing null.
QString accessibleName(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace

// Each test builds its own Setup and window, so nothing set in one test carries over to the next.
class MainWindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest pairs this slot with controlsAndMenus by the _data suffix and runs that test once for
  // each row added here.
  void controlsAndMenus_data();
  void controlsAndMenus();
  void menuOrder();
  void designPlacesInTwips();
  void resultListExposesRowsAndCells();
};

// Each string holds object name, caption and accessible name, split at the bars. A row needs both
// bars, because f[2] is read unconditionally, and no field may contain a bar itself. Empty fields
// survive the split: "folderEdit||フォルダ" gives an empty caption that is still compared, while
// "exitAction|終了(&X)|" gives an empty accessible name, which skips that check.
void MainWindowLayoutTest::controlsAndMenus_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("accessible");
  const QStringList rows = {"folderFrame|フォルダパス指定|フォルダパス指定",
                            "folderLabel|フォルダ|フォルダ",
                            "folderEdit||フォルダ",
                            "browseButton|参照...|参照...",
                            "subfoldersCheck|ｻﾌﾞﾌｫﾙﾀﾞ以下も含む|ｻﾌﾞﾌｫﾙﾀﾞ以下も含む",
                            "extensionLabel|対象拡張子|対象拡張子",
                            "extensionCombo|xls|",
                            "sheetLabel|シート名|シート名",
                            "activeSheetOption|Active|Active",
                            "allSheetsOption|All|All",
                            "namedSheetOption|指定|指定",
                            "sheetNameEdit||シート名",
                            "runButton|実行|実行",
                            "listFrame|リスト一覧|リスト一覧",
                            "detailsToggle|詳細|詳細",
                            "offerSaveCheck|リスト一覧取得後にリスト保存ダイアログを表示する|"
                            "リスト一覧取得後にリスト保存ダイアログを表示する",
                            "resultList||リスト一覧",
                            "statusBar||ステータスバー",
                            "fileMenu|ファイル(&F)|",
                            "openFolderAction|フォルダを開く(&F)|",
                            "afterOpenFolderSeparator|-|",
                            "saveListAction|リスト保存(&S)|",
                            "cellSearchAction|セル検索と置換(&R)...|",
                            "undoAction|書き戻しを元に戻す(&U)|",
                            "beforeExitSeparator|-|",
                            "exitAction|終了(&X)|",
                            "optionsMenu|オプション(&O)|",
                            "cancelAction|ｷｬﾝｾﾙ(&C)|",
                            "runAction|実行(&E)|",
                            "afterRunSeparator|-|",
                            "clearAction|クリア(&R)|",
                            "afterClearSeparator|-|",
                            "jobsAction|抽出セル設定(&O)..|",
                            "beforePreviewSeparator|-|",
                            "previewAction|書き戻しを確認(&P)|",
                            "helpMenu|ヘルプ(&H)|",
                            "aboutAction|ﾊﾞｰｼﾞｮﾝ情報(&A)|",
                            "aboutQtAction|Qt について(&Q)|"};
  for (const QString& row : rows) {
    const QStringList f = row.split(QLatin1Char('|'));
    // The object name also serves as the row's tag, so a failure report shows which control is
    // wrong.
    QTest::newRow(qPrintable(f[0])) << f[0] << f[1] << f[2];
  }
}

void MainWindowLayoutTest::controlsAndMenus() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QString, accessible);
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  // Menus and their items share names with the actions the menu bar holds; take the widget where
  // there is one.
  QObject* object = form->findChild<QMenu*>(name);
  if (!object) object = form->findChild<QWidget*>(name);
  // Reached only by names no widget bears, such as menu items and separators.
  if (!object) object = form->findChild<QAction*>(name);
  // Stops here on a missing object: captionOf would turn null into an empty string, which would
  // match rows whose expected caption is empty.
  QVERIFY2(object, qPrintable(name));
  QCOMPARE(captionOf(object), caption);
  if (!accessible.isEmpty()) QCOMPARE(accessibleName(object), accessible);
  // On Linux an editable combo box's accessible name is its text; its label comes as a relation.
  if (name == QLatin1String("extensionCombo")) {
    bool labelled = false;
    // The combo may have several label relations; one that leads to extensionLabel is enough.
    for (const auto& relation : QAccessible::queryAccessibleInterface(object)->relations(QAccessible::Label))
      labelled = labelled || relation.first->object() == form->controls().extensionLabel;
    QVERIFY(labelled);
  }
}

// Reads the menu bar's structure straight after construction, without startUp or show. Each top
// entry must have a menu, since its items are walked without a null check.
void MainWindowLayoutTest::menuOrder() {
  Setup setup;
  auto form = setup.form();
  QStringList order;
  for (QAction* top : form->menuBar()->actions()) {
    order << top->objectName();
    for (QAction* item : top->menu()->actions()) order << item->objectName();
  }
  // The whole sequence is compared, so an added, removed, renamed or moved entry fails, separators
  // included. A new menu item needs its name here as well as a row in controlsAndMenus_data.
  QCOMPARE(order, QStringList({"fileMenu",
                               "openFolderAction",
                               "afterOpenFolderSeparator",
                               "saveListAction",
                               "cellSearchAction",
                               "undoAction",
                               "beforeExitSeparator",
                               "exitAction",
                               "optionsMenu",
                               "cancelAction",
                               "runAction",
                               "afterRunSeparator",
                               "clearAction",
                               "afterClearSeparator",
                               "jobsAction",
                               "beforePreviewSeparator",
                               "previewAction",
                               "helpMenu",
                               "aboutAction",
                               "aboutQtAction"}));
}

void MainWindowLayoutTest::designPlacesInTwips() {
  Setup setup;
  auto form = setup.form();
  auto& c = form->controls();
  // Horizontal and vertical values go through separate conversions. x() and y() count from the
  // widget's parent, so the expected places below are relative to the parent, not to the window.
  auto twips = [&](QWidget* w) {
    return QRect(qRound(gui::pxToTwips(*w, w->x())), qRound(gui::pxToTwipsY(*w, w->y())),
                 qRound(gui::pxToTwips(*w, w->width())), qRound(gui::pxToTwipsY(*w, w->height())));
  };
  // Within one pixel (15 twips) of the design.
  auto near = [](const QRect& got, const QRect& want) {
    // Widgets sit on whole pixels, so a design value may not be reachable exactly. At 15 twips per
    // pixel, 550 twips is about 36.7 pixels; 36 or 37 pixels read back as 540 or 555, both within
    // the tolerance.
    return std::abs(got.x() - want.x()) <= 15 && std::abs(got.y() - want.y()) <= 15 &&
           std::abs(got.width() - want.width()) <= 15 && std::abs(got.height() - want.height()) <= 15;
  };
  QVERIFY(near(twips(c.folderEdit), QRect(1200, 240, 5535, 270)));
  QVERIFY(near(twips(c.allSheetsOption), QRect(3840, 840, 615, 255)));
  QVERIFY(near(twips(c.subfoldersCheck), QRect(1200, 550, 2175, 255)));
  QVERIFY(near(twips(c.detailsToggle), QRect(240, 240, 735, 300)));
  // Compared in pixels after the same kind of conversion, so this one needs no tolerance.
  QCOMPARE(c.statusBar->height(), gui::twipsToPxY(*form, 255));
  QVERIFY(c.runButton->font().bold());
  // autoExclusive makes buttons of the same parent clear one another when one is checked.
  QVERIFY(c.activeSheetOption->isCheckable() && c.activeSheetOption->autoExclusive());
  QVERIFY(c.detailsToggle->isCheckable());
}

void MainWindowLayoutTest::resultListExposesRowsAndCells() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"一.dat", "二.dat"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  // Turned off so that no save dialog is offered once the list is filled.
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(folder);
  c.runButton->click();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.resultList);
  QVERIFY(list);
  QAccessibleTableInterface* table = list->tableInterface();
  QVERIFY(table);
  QTRY_COMPARE(table->rowCount(), 2);  // as the view lays its rows out
  // No job is written in this test, so there are no columns for extracted cells; with a job, their
  // values start at column index 5.
  QCOMPARE(table->columnCount(), 5);
  // cellAt takes row, then column, both from zero: the second file's row, and the column of file
  // names.
  QCOMPARE(table->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("二.dat"));
  // The row number is padded with spaces to six characters, here five spaces and the digit.
  QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("     1"));
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(c.statusLabel);
  // The label has to expose its current text as its name, so that a screen reader can tell the run
  // has ended.
  QCOMPARE(status->text(QAccessible::Name), QStringLiteral("完了"));
}

QTEST_MAIN(MainWindowLayoutTest)
#include "main_window_layout_test.moc"
