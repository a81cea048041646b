// The main window as a person (or a screen reader) finds it: every control and menu item by its
// name with its caption, the design places in twips, accessible names, and the result list's
// rows and cells through the accessibility interface.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

#include "gui/form1_support.h"
#include "gui/twips.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

QString captionOf(QObject* object) {
  if (auto* action = qobject_cast<QAction*>(object)) return action->isSeparator() ? QStringLiteral("-") : action->text();
  if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
  if (auto* frame = qobject_cast<QGroupBox*>(object)) return frame->title();
  if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
  if (auto* combo = qobject_cast<QComboBox*>(object)) return combo->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) return edit->text();
  return QString();
}

QString accessibleName(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace

class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsAndMenus_data();
  void controlsAndMenus();
  void menuOrder();
  void designPlacesInTwips();
  void resultListExposesRowsAndCells();
};

void Form1LayoutTest::controlsAndMenus_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("accessible");
  const QStringList rows = {
      "Frame1|フォルダパス指定|フォルダパス指定", "Label1|フォルダ|フォルダ", "Text1||フォルダ",
      "Command1|参照...|参照...", "SubDirectoryCheck|ｻﾌﾞﾌｫﾙﾀﾞ以下も含む|ｻﾌﾞﾌｫﾙﾀﾞ以下も含む",
      "Label3|対象拡張子|対象拡張子", "Combo1|xls|", "Label2|シート名|シート名", "Option1|Active|Active",
      "Option2|All|All", "Option3|指定|指定", "SheetName||シート名", "Command2|実行|実行",
      "Frame2|リスト一覧|リスト一覧", "FileInfoFlag|詳細|詳細",
      "ListCheckFlag|リスト一覧取得後にリスト保存ダイアログを表示する|リスト一覧取得後にリスト保存ダイアログを表示する",
      "ListView1||リスト一覧", "StatusBar1||ステータスバー", "mnFile|ファイル(&F)|", "mnFolder|フォルダを開く(&F)|",
      "mnbd2|-|", "mnList|リスト保存(&S)|", "mnUndo|書き戻しを元に戻す(&U)|", "mnbd3|-|", "mnEnd|終了(&X)|", "mnTExe|オプション(&O)|",
      "mnCancel|ｷｬﾝｾﾙ(&C)|", "mnExe|実行(&E)|", "mnbd4|-|", "mnClear|クリア(&R)|", "mnbd5|-|",
      "mnConfig|抽出セル設定(&O)..|", "mnbd6|-|", "mnPreview|書き戻しを確認(&P)|", "mnHelp|ヘルプ(&H)|", "mnVer|ﾊﾞｰｼﾞｮﾝ情報(&A)|"};
  for (const QString& row : rows) {
    const QStringList f = row.split(QLatin1Char('|'));
    QTest::newRow(qPrintable(f[0])) << f[0] << f[1] << f[2];
  }
}

void Form1LayoutTest::controlsAndMenus() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QString, accessible);
  Setup setup;
  auto form = setup.form();
  form->Form_Load(QString());
  form->show();
  // Menus and their items share names with the actions the menu bar holds; take the widget where
  // there is one.
  QObject* object = form->findChild<QMenu*>(name);
  if (!object) object = form->findChild<QWidget*>(name);
  if (!object) object = form->findChild<QAction*>(name);
  QVERIFY2(object, qPrintable(name));
  QCOMPARE(captionOf(object), caption);
  if (!accessible.isEmpty()) QCOMPARE(accessibleName(object), accessible);
  // On Linux an editable combo box's accessible name is its text; its label comes as a relation.
  if (name == QLatin1String("Combo1")) {
    bool labelled = false;
    for (const auto& relation : QAccessible::queryAccessibleInterface(object)->relations(QAccessible::Label))
      labelled = labelled || relation.first->object() == form->controls().Label3;
    QVERIFY(labelled);
  }
}

void Form1LayoutTest::menuOrder() {
  Setup setup;
  auto form = setup.form();
  QStringList order;
  for (QAction* top : form->menuBar()->actions()) {
    order << top->objectName();
    for (QAction* item : top->menu()->actions()) order << item->objectName();
  }
  QCOMPARE(order, QStringList({"mnFile", "mnFolder", "mnbd2", "mnList", "mnUndo", "mnbd3", "mnEnd", "mnTExe", "mnCancel",
                               "mnExe", "mnbd4", "mnClear", "mnbd5", "mnConfig", "mnbd6", "mnPreview", "mnHelp", "mnVer"}));
}

void Form1LayoutTest::designPlacesInTwips() {
  Setup setup;
  auto form = setup.form();
  auto& c = form->controls();
  auto twips = [&](QWidget* w) {
    return QRect(qRound(gui::pxToTwips(*w, w->x())), qRound(gui::pxToTwipsY(*w, w->y())),
                 qRound(gui::pxToTwips(*w, w->width())), qRound(gui::pxToTwipsY(*w, w->height())));
  };
  // Within one pixel (15 twips) of the design.
  auto near = [](const QRect& got, const QRect& want) {
    return std::abs(got.x() - want.x()) <= 15 && std::abs(got.y() - want.y()) <= 15 &&
           std::abs(got.width() - want.width()) <= 15 && std::abs(got.height() - want.height()) <= 15;
  };
  QVERIFY(near(twips(c.Text1), QRect(1200, 240, 5535, 270)));
  QVERIFY(near(twips(c.Option2), QRect(3840, 840, 615, 255)));
  QVERIFY(near(twips(c.SubDirectoryCheck), QRect(1200, 550, 2175, 255)));
  QVERIFY(near(twips(c.FileInfoFlag), QRect(240, 240, 735, 300)));
  QCOMPARE(c.StatusBar1->height(), gui::twipsToPxY(*form, 255));
  QVERIFY(c.Command2->font().bold());
  QVERIFY(c.Option1->isCheckable() && c.Option1->autoExclusive());
  QVERIFY(c.FileInfoFlag->isCheckable());
}

void Form1LayoutTest::resultListExposesRowsAndCells() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"一.dat", "二.dat"});
  auto form = setup.form();
  form->Form_Load(QString());
  form->show();
  auto& c = form->controls();
  c.ListCheckFlag->setChecked(false);
  c.Combo1->setEditText(QStringLiteral("dat"));
  c.Text1->setText(folder);
  c.Command2->click();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.ListView1);
  QVERIFY(list);
  QAccessibleTableInterface* table = list->tableInterface();
  QVERIFY(table);
  QTRY_COMPARE(table->rowCount(), 2);  // as the view lays its rows out
  QCOMPARE(table->columnCount(), 5);
  QCOMPARE(table->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("二.dat"));
  QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("     1"));
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(c.StatusText);
  QCOMPARE(status->text(QAccessible::Name), gui::kDoneStatus);
}

QTEST_MAIN(Form1LayoutTest)
#include "form1_layout_test.moc"
