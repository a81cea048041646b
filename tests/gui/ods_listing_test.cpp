// The main window and .ods files: "ods" is the last entry of the extension box; a run under it
// lists an .ods (a copy of LibreOffice's fixture, and one misnamed as .ods that is a flat file)
// with its values; a double-click opens an .ods in the spreadsheet program on the row's sheet.
#include <QComboBox>
#include <QTest>

#include "gui/main_window_support.h"

using namespace tablinor;
using namespace tablinor::test;

class OdsListingTest : public QObject {
  Q_OBJECT

 private slots:
  void odsIsTheLastTargetOfTheExtensionBox();
  void aRunListsOdsFilesAndADoubleClickOpensThemOnTheirSheet();
};

void OdsListingTest::odsIsTheLastTargetOfTheExtensionBox() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  QComboBox& box = *form->controls().extensionCombo;
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  QCOMPARE(items, (QStringList{"xls", "xlsx", "xlsm", "csv", "txt", "ods"}));
  QCOMPARE(box.currentText(), QStringLiteral("xls"));
}

void OdsListingTest::aRunListsOdsFilesAndADoubleClickOpensThemOnTheirSheet() {
  Setup setup;
  setup.writeJob(QStringLiteral("ods"), {QStringLiteral("A1"), QStringLiteral("B2")});
  const QString folder = setup.folderOf(QStringLiteral("books"), {});
  QVERIFY(QFile::copy(fixturePath(QStringLiteral("ods/libreoffice.ods")), folder + QStringLiteral("/book.ods")));
  QVERIFY(QFile::copy(fixturePath(QStringLiteral("ods/flat.fods")), folder + QStringLiteral("/flat.ods")));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(folder);
  c.extensionCombo->setCurrentIndex(c.extensionCombo->count() - 1);
  c.runButton->click();

  gui::ReportListView& list = *c.resultList;
  QCOMPARE(columnTexts(list, 1), (QStringList{"book.ods", "flat.ods"}));
  QCOMPARE(columnTexts(list, 4), (QStringList{"Values", ""}));
  QCOMPARE(columnTexts(list, 5), (QStringList{"plain", ""}));
  QCOMPARE(columnTexts(list, 6), (QStringList{"2024/03/05 10:20:30", ""}));

  const QRect rect = list.visualRect(list.model()->index(0, 1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  const auto& opened = setup.prompts.opened;
  QCOMPARE(opened.size(), std::size_t(1));
  QCOMPARE(opened[0].how, QStringLiteral("spreadsheet"));
  QCOMPARE(opened[0].path, folder + QStringLiteral("/book.ods"));
  QCOMPARE(opened[0].sheet, QStringLiteral("Values"));
}

QTEST_MAIN(OdsListingTest)
#include "ods_listing_test.moc"
