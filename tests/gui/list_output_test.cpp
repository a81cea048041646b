// The result list and what is done with it: the report list's widths, batches and text sort,
// the ▲/▼ column click, the saved list after a sort, and the double-click that opens a listed
// file in the spreadsheet application or with the desktop's association.
#include <QHeaderView>
#include <QStringDecoder>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "gui/column_sort.h"
#include "gui/main_window_support.h"
#include "gui/open_listed_file.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

gui::ReportRow rowOf(std::initializer_list<std::string> cells) { return gui::ReportRow{cells, {}}; }

void clickHeader(gui::ReportListView& list, int header) {
  QHeaderView* h = list.header();
  const int section = header - 1;
  const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void doubleClickRow(gui::ReportListView& list, int row) {
  const QRect rect = list.visualRect(list.model()->index(row, 1));
  // A double-click event alone selects nothing: a click comes first, as from a mouse.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

int rowNamed(gui::ReportListView& list, const QString& name) { return columnTexts(list, 1).indexOf(name); }

QStringList savedLines(const QString& path) {
  auto decode = QStringDecoder("Shift_JIS");
  QString text = decode(fileBytes(path));
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

}  // namespace

class ListOutputTest : public QObject {
  Q_OBJECT

 private slots:
  void columnClickMarkers_data();
  void columnClickMarkers();
  void textSortOrdersDigitsAsTextAndIgnoresCase();
  void rowsAddedWhileSortedTakeTheirPlacesAndTheSelectionFollows();
  void heldBackRowsAreCountedByEveryReader();
  void widthZeroHidesTheColumn();
  void headerClicksSortTheWindowsListAndANewRunDropsTheMarkers();
  void savedListFollowsTheSortedOrderWithTheMarker();
  void savedListIsInOneEncodingAndSaysWhenItIsUtf8();
  void openingExtension_data();
  void openingExtension();
  void doubleClickOpensByExtension();
  void doubleClickDoesNothingDuringARunOrOnAnEmptyList();
  void doubleClickReportsAFileThatIsNotInTheFolder();
};

void ListOutputTest::columnClickMarkers_data() {
  QTest::addColumn<QStringList>("headers");
  QTest::addColumn<int>("clicked");
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<int>("order");
  QTest::newRow("first click") << QStringList{"No", "A", "B"} << 2 << QStringList{"No", "A▲", "B"} << 0;
  QTest::newRow("second click") << QStringList{"No", "A▲", "B"} << 2 << QStringList{"No", "A▼", "B"} << 1;
  QTest::newRow("third click") << QStringList{"No", "A▼", "B"} << 2 << QStringList{"No", "A▲", "B"} << 0;
  QTest::newRow("another column") << QStringList{"No", "A▼", "B"} << 3 << QStringList{"No", "A", "B▲"} << 0;
  QTest::newRow("own ▲ in a header elsewhere")
      << QStringList{"No", "x▲y", "B"} << 3 << QStringList{"No", "xy", "B▲"} << 0;
  QTest::newRow("own ▲ in the clicked header") << QStringList{"No", "B2,▲,△"} << 2 << QStringList{"No", "B2,,△▼"} << 1;
}

void ListOutputTest::columnClickMarkers() {
  QFETCH(QStringList, headers);
  QFETCH(int, clicked);
  QFETCH(QStringList, after);
  QFETCH(int, order);
  const auto click = gui::columnClick(headers, clicked);
  QCOMPARE(click.headers, after);
  QCOMPARE(click.order, order);
}

void ListOutputTest::textSortOrdersDigitsAsTextAndIgnoresCase() {
  gui::ReportListView list;
  list.addHeader(QStringLiteral("No"), 600);
  list.addHeader(QStringLiteral("v"), 1500);
  for (const char* v : {"9", "10", "abd", "ABC", "見積_3", "", "9"}) list.addItem(rowOf({std::string("r") + v, v}));
  list.setSortSettings({true, 1, 0});
  QCOMPARE(columnTexts(list, 1), QStringList({"", "10", "9", "9", "ABC", "abd", "見積_3"}));
  // Equal keys keep their order, both ways.
  QCOMPARE(list.subItemText(2, 0), QStringLiteral("r9"));
  list.setSortSettings({true, 1, 1});
  QCOMPARE(columnTexts(list, 1), QStringList({"見積_3", "abd", "ABC", "9", "9", "10", ""}));
  list.setSortSettings({true, 0, 0});
  QCOMPARE(columnTexts(list, 0), QStringList({"r", "r10", "r9", "r9", "rABC", "rabd", "r見積_3"}));
}

void ListOutputTest::rowsAddedWhileSortedTakeTheirPlacesAndTheSelectionFollows() {
  gui::ReportListView list;
  list.addHeader(QStringLiteral("No"), 600);
  list.addHeader(QStringLiteral("v"), 1500);
  list.show();
  for (const char* v : {"d", "b"}) list.addItem(rowOf({"", v}));
  list.setSortSettings({true, 1, 0});
  list.setCurrentIndex(list.model()->index(1, 0));  // "d"
  for (const char* v : {"e", "a", "c"}) list.addItem(rowOf({"", v}));
  QCOMPARE(columnTexts(list, 1), QStringList({"a", "b", "c", "d", "e"}));
  QCOMPARE(list.selectedItem(), 3);
  QCOMPARE(list.subItemText(list.selectedItem(), 1), QStringLiteral("d"));
}

void ListOutputTest::heldBackRowsAreCountedByEveryReader() {
  gui::ReportListView list;
  list.addHeader(QStringLiteral("No"), 600);
  list.show();
  for (int i = 0; i < 5; ++i) list.addItem(rowOf({std::to_string(i)}));
  // The view has not been told yet; the list's readers see every row.
  QCOMPARE(list.model()->rowCount(), 0);
  QCOMPARE(list.itemCount(), 5);
  QCOMPARE(list.model()->rowCount(), 5);
  list.addItem(rowOf({"5"}));
  QTRY_COMPARE(list.model()->rowCount(), 6);  // the batch goes out by itself within 100 ms
  list.clearItems();
  QCOMPARE(list.itemCount(), 0);
  QCOMPARE(list.model()->rowCount(), 0);
}

void ListOutputTest::widthZeroHidesTheColumn() {
  gui::ReportListView list;
  list.addHeader(QStringLiteral("a"), 1500);
  list.addHeader(QStringLiteral("b"), 0);
  QVERIFY(list.isColumnHidden(1));
  QCOMPARE(list.headerWidth(2), 0.0);
  list.setHeaderWidth(2, 1500);
  QVERIFY(!list.isColumnHidden(1));
  QCOMPARE(list.header()->sectionSize(1), 100);
  QCOMPARE(list.headerWidth(2), 1500.0);
  list.setHeaderWidth(1, 0);
  QVERIFY(list.isColumnHidden(0));
  QCOMPARE(list.headerWidth(1), 0.0);
}

void ListOutputTest::headerClicksSortTheWindowsListAndANewRunDropsTheMarkers() {
  Setup setup;
  setup.writeJob(QStringLiteral("job"), {"B2"});
  const QString folder = setup.folderOf(QStringLiteral("r"), {"b.dat", "c.dat", "a.dat"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  gui::ReportListView& list = *c.resultList;
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(folder);
  c.runButton->click();
  QCOMPARE(columnTexts(list, 1), QStringList({"a.dat", "b.dat", "c.dat"}));

  clickHeader(list, 2);
  QCOMPARE(list.headerText(2), QStringLiteral("ファイル名▲"));
  clickHeader(list, 2);
  QCOMPARE(list.headerText(2), QStringLiteral("ファイル名▼"));
  QCOMPARE(columnTexts(list, 1), QStringList({"c.dat", "b.dat", "a.dat"}));
  clickHeader(list, 1);
  QCOMPARE(headerTexts(list), QStringList({"No▲", "ファイル名", "拡張子", "更新日時", "シート名", "B2"}));
  clickHeader(list, 1);
  QCOMPARE(columnTexts(list, 0), QStringList({"     3", "     2", "     1"}));

  // A new run: plain headers, the sort settings stay (descending by number).
  c.runButton->click();
  QCOMPARE(headerTexts(list), QStringList({"No", "ファイル名", "拡張子", "更新日時", "シート名", "B2"}));
  const gui::SortSettings sort = list.sortSettings();
  QVERIFY(sort.sorted);
  QCOMPARE(sort.key, 0);
  QCOMPARE(sort.order, 1);
  QCOMPARE(columnTexts(list, 0), QStringList({"     3", "     2", "     1"}));
}

void ListOutputTest::savedListFollowsTheSortedOrderWithTheMarker() {
  Setup setup;
  setup.writeJob(QStringLiteral("見積"), {"B2", "B3,-,/"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(fixturePath(QStringLiteral("main_window/run")));
  c.extensionCombo->setEditText(QStringLiteral("xls,xlsx,md"));
  c.runButton->click();
  form->resultListColumnClicked(2);
  form->resultListColumnClicked(2);
  const QString saved = setup.dir.filePath(QStringLiteral("sorted.csv"));
  form->saveList(saved);
  QCOMPARE(savedLines(saved), QStringList({"No,ファイル名▼,シート名,B2,B3，-，/,", "     3,readme.md,,,,",
                                           "     2,book_b.xls,請求,東京，本店　二行目,1234,",
                                           "     1,book_a.xlsx,見積,株式会社山田商店,2024/05/01,"}));

  // The details toggle switched after the run writes the other set of columns from the same rows.
  c.detailsToggle->click();
  form->saveList(saved);
  const QStringList lines = savedLines(saved);
  QCOMPARE(lines[0], QStringLiteral("No,ファイル名▼,拡張子,更新日時,シート名,B2,B3，-，/,"));
  QVERIFY(lines[1].startsWith(QStringLiteral("     3,readme.md,md,")));
  QCOMPARE(lines[1].count(QLatin1Char(',')), 7);
}

void ListOutputTest::savedListIsInOneEncodingAndSaysWhenItIsUtf8() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  // Names as a Windows zip leaves them on Linux (CP932 bytes), and Excel's owner file of an open
  // workbook, which is never listed.
  QTemporaryDir folder;
  const std::filesystem::path root(folder.path().toStdString());
  // QDir cannot remove names that are not UTF-8.
  const struct Cleanup {
    std::filesystem::path root;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove(entry.path(), ec);
    }
  } cleanup{root};
  const auto touch = [](const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << "x"; };
  touch(root / "\x8C\xA9\x90\xCF.md");
  touch(root / "~$\x8C\xA9\x90\xCF.xlsx");
  c.folderEdit->setText(folder.path());
  c.extensionCombo->setEditText(QStringLiteral("md,xlsx"));
  c.runButton->click();
  const QString saved = setup.dir.filePath(QStringLiteral("list.csv"));
  form->saveList(saved);
  QCOMPARE(fileBytes(saved), QByteArray("No,\x83t\x83@\x83"
                                        "C\x83\x8B\x96\xBC,\x83V\x81[\x83g\x96\xBC,\r\n"
                                        "     1,\x8C\xA9\x90\xCF.md,,\r\n"));
  QCOMPARE(form->statusText(), QStringLiteral("リスト一覧データを ") + saved + QStringLiteral(" に保存しました。"));

  // A name CP932 cannot hold: the whole list is UTF-8 with a BOM, and the status line says so.
  touch(root / "😀.md");
  c.runButton->click();
  form->saveList(saved);
  QCOMPARE(fileBytes(saved),
           QByteArray("\xEF\xBB\xBFNo,ファイル名,シート名,\r\n     1,見積.md,,\r\n     2,😀.md,,\r\n"));
  QCOMPARE(
      form->statusText(),
      QStringLiteral("リスト一覧データを ") + saved +
          QStringLiteral(" に保存しました。（CP932 で表せない文字があるため、UTF-8 (BOM 付き) で保存しました。）"));
}

void ListOutputTest::openingExtension_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("extension");
  QTest::newRow("plain") << QStringLiteral("/d/Book.XlS") << QStringLiteral("XLS");
  QTest::newRow("dot in a folder") << QStringLiteral("/d.v/file") << QStringLiteral("V/FILE");
  QTest::newRow("no dot") << QStringLiteral("/d/file") << QStringLiteral("/D/FILE");
}

void ListOutputTest::openingExtension() {
  QFETCH(QString, path);
  QFETCH(QString, extension);
  QCOMPARE(gui::openingExtension(path), extension);
}

void ListOutputTest::doubleClickOpensByExtension() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  gui::ReportListView& list = *c.resultList;
  const QString folder = fixturePath(QStringLiteral("main_window/run"));
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(folder);
  c.extensionCombo->setEditText(QStringLiteral("xls,xlsx,md"));
  c.runButton->click();

  doubleClickRow(list, rowNamed(list, QStringLiteral("book_b.xls")));
  doubleClickRow(list, rowNamed(list, QStringLiteral("book_a.xlsx")));
  doubleClickRow(list, rowNamed(list, QStringLiteral("book_b.xls")));
  // After the user picks another folder, the path is built in it.
  c.folderEdit->setText(QStringLiteral("/elsewhere"));
  doubleClickRow(list, rowNamed(list, QStringLiteral("readme.md")));

  const auto& opened = setup.prompts.opened;
  QCOMPARE(opened.size(), std::size_t(4));
  QCOMPARE(opened[0].how, QStringLiteral("spreadsheet"));
  QCOMPARE(opened[0].path, folder + QStringLiteral("/book_b.xls"));
  QCOMPARE(opened[0].sheet, QStringLiteral("請求"));
  QCOMPARE(opened[1].how, QStringLiteral("associated"));
  QCOMPARE(opened[1].path, folder + QStringLiteral("/book_a.xlsx"));
  QCOMPARE(opened[2].how, QStringLiteral("spreadsheet"));  // each double-click opens anew
  QCOMPARE(opened[3].how, QStringLiteral("associated"));
  QCOMPARE(opened[3].path, QStringLiteral("/elsewhere/readme.md"));
  QCOMPARE(setup.prompts.kinds().count(QStringLiteral("critical")), 0);
}

void ListOutputTest::doubleClickDoesNothingDuringARunOrOnAnEmptyList() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.txt", "b.txt", "c.txt"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  gui::ReportListView& list = *c.resultList;
  form->resultListDoubleClicked();  // empty list
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("txt"));
  c.folderEdit->setText(folder);
  form->onPass = [&](int pass) {
    if (pass == 3) doubleClickRow(list, 0);
  };
  c.runButton->click();
  QVERIFY(setup.prompts.opened.empty());
  // Rows but none selected: nothing either.
  list.clearSelection();
  form->resultListDoubleClicked();
  QVERIFY(setup.prompts.opened.empty());
}

void ListOutputTest::doubleClickReportsAFileThatIsNotInTheFolder() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"sub/deep.xls", "here.CSV"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  gui::ReportListView& list = *c.resultList;
  c.offerSaveCheck->setChecked(false);
  c.subfoldersCheck->setChecked(true);
  c.extensionCombo->setEditText(QStringLiteral("xls,CSV"));
  c.folderEdit->setText(folder);
  c.runButton->click();
  QCOMPARE(columnTexts(list, 1), QStringList({"deep.xls", "here.CSV"}));

  // The row holds no folder: the subfolder's file is looked for in the folder of the box.
  doubleClickRow(list, 0);
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("ファイルを開くことができませんでした。") +
                                            QStringLiteral("\r\n") + folder + QStringLiteral("/deep.xls"));
  QVERIFY(setup.prompts.opened.empty());

  // A csv of any case goes to the spreadsheet application; one that does not start is reported.
  setup.prompts.spreadsheetStarts = false;
  doubleClickRow(list, 1);
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical", "spreadsheet", "critical"}));
  QCOMPARE(setup.prompts.opened[0].path, folder + QStringLiteral("/here.CSV"));
}

QTEST_MAIN(ListOutputTest)
#include "list_output_test.moc"
