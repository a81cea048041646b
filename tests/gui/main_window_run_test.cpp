// The main window's run control on a real event loop (offscreen): the menu states, the run,
// cancel and finish sequence, the run button with an empty folder box, drops (several folders,
// nested in a run, without paths), the clear command, the details toggle, the sheet mode
// buttons, job loading into the columns, and one run over real workbooks saved byte for byte.
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include "gui/main_window_support.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Pads the index to two digits, so fileNames(3) gives f00.dat, f01.dat and f02.dat. Up to 100
// names, the name order is therefore also the number order, and the tests can tell which files a
// stopped scan reached.
QStringList fileNames(int count, const QString& prefix = QStringLiteral("f")) {
  QStringList names;
  for (int i = 0; i < count; ++i) names << QStringLiteral("%1%2.dat").arg(prefix).arg(i, 2, 10, QLatin1Char('0'));
  return names;
}

}  // namespace

// QTest calls the private slots as tests, and jobLoading_data() feeds its rows to jobLoading().
// Each test builds its own Setup and window, so no list, prompt or settings file carries over from
// one test to the next.
class MainWindowRunTest : public QObject {
  Q_OBJECT

 private slots:
  void menuStatesFollowTheRunAndTheClear();
  void cancelDuringTheScansEventPassStopsAtTheNextFile();
  void runButtonWithAnEmptyFolderBoxOpensThePickerInsteadOfRunning();
  void severalDroppedFoldersAreScannedInTurnFromAnEmptyList();
  void dropDuringARunRunsNestedAndTheOfferComesTwice();
  void dropWithoutPathsShowsTheMessageAndGoesIdle();
  void clearCommandAnsweredNoChangesNothing();
  void detailsToggleRemembersAndRaisesWidths();
  void sheetModeButtonsSetTheSheetNameBox();
  void jobLoading_data();
  void jobLoading();
  void runOverRealWorkbooksSavesTheListByteForByte();
  void saveCancelledOrFailing();
};

void MainWindowRunTest::menuStatesFollowTheRunAndTheClear() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), fileNames(3));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  QCOMPARE(menuState(*form), kIdleMenu);  // the design state
  QCOMPARE(c.cancelAction->isChecked(), true);

  // With the offer off, the finish of the run asks nothing. The prompt check at the end of this
  // test counts on that: it expects the clear question alone.
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(folder);
  // The hook only copies what it sees, and the checks follow once the run is over. A failing
  // QCOMPARE returns from the function it stands in, so inside the lambda it would leave the
  // lambda and let the test go on.
  QString during;
  bool groupOff = false, buttonUsable = false;
  QString caption;
  // Starts at -1, a value the test never accepts, so a hook that was never called cannot pass for
  // a run state.
  int runFlag = -1;
  // The scan calls this hook once per event pass with a running number. Sampling pass 1 alone
  // keeps later passes from overwriting the values.
  form->onPass = [&](int pass) {
    if (pass != 1) return;
    during = menuState(*form);
    groupOff = idleGroupIs(*form, false);
    buttonUsable = c.runButton->isEnabled();
    caption = c.runButton->text();
    runFlag = form->runStateNow().runFlag;
  };
  // The whole run happens inside trigger(): when it returns, the scan and its finish are done, so
  // the idle state can be checked below without waiting.
  c.runAction->trigger();
  QCOMPARE(during, kRunningMenu);
  QVERIFY(groupOff);
  QVERIFY(buttonUsable);
  QCOMPARE(caption, QStringLiteral("ｷｬﾝｾﾙ"));
  QCOMPARE(runFlag, 1);

  QCOMPARE(menuState(*form), kIdleMenu);
  QVERIFY(idleGroupIs(*form, true));
  QCOMPARE(c.runButton->text(), QStringLiteral("実行"));
  QCOMPARE(c.resultList->itemCount(), 3);
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  QCOMPARE(c.statusLabel->text(), QStringLiteral("完了"));
  // A run that nobody cancelled also ends with the cancel flag at 1. The flag alone therefore does
  // not tell a cancelled run from a finished one; runFlag at 0 shows that nothing is running.
  QCOMPARE(form->runStateNow().cancelFlag, 1);
  QCOMPARE(form->runStateNow().runFlag, 0);

  // Prompt answers are queued before the command that asks for them, because the prompt is
  // answered while trigger() is still running. Here true stands for yes.
  setup.prompts.answers = {true};
  c.clearAction->trigger();
  QCOMPARE(menuState(*form), kClearedMenu);
  QCOMPARE(c.resultList->itemCount(), 0);
  QCOMPARE(form->statusText(), QStringLiteral("クリア"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"question"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("本当にリスト一覧をクリアしても宜しいですか?"));
}

void MainWindowRunTest::cancelDuringTheScansEventPassStopsAtTheNextFile() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), fileNames(10));
  // Both ways to cancel must end alike. The window is new in each round but Setup is shared, so
  // the recorded prompts are cleared and the save answer is set again; otherwise the second round
  // would find two save prompts.
  for (const char* how : {"button", "menu"}) {
    auto form = setup.form();
    form->startUp(QString());
    form->show();
    auto& c = form->controls();
    c.extensionCombo->setEditText(QStringLiteral("dat"));
    c.folderEdit->setText(folder);
    setup.prompts.shown.clear();
    // An answer of nullopt is a save dialog that the user cancels, so the offer is made and
    // recorded but no file is written.
    setup.prompts.saveAnswers = {std::nullopt};
    // The hook runs before the file of its pass is listed. At pass 4 three rows exist; the queued
    // click arrives in that same pass, and the scan stops before the fourth file. Hence 3 rows and
    // 4 passes out of 10 files.
    form->onPass = [&](int pass) {
      if (pass != 4) return;
      // The click is queued: the scan's own event pass delivers it.
      if (QString(how) == "button") QMetaObject::invokeMethod(c.runButton, "click", Qt::QueuedConnection);
      else QMetaObject::invokeMethod(c.cancelAction, "trigger", Qt::QueuedConnection);
    };
    // The same button starts the run and cancels it. This direct click blocks until the scan is
    // over, so the cancelling click can only come from the events the scan itself processes.
    c.runButton->click();
    QCOMPARE(c.resultList->itemCount(), 3);
    QCOMPARE(form->passes, 4);
    QCOMPARE(form->statusText(), QStringLiteral("完了"));
    QCOMPARE(form->runStateNow().cancelFlag, 1);
    QCOMPARE(form->runStateNow().runFlag, 0);
    QCOMPARE(c.runButton->text(), QStringLiteral("実行"));
    QCOMPARE(menuState(*form), kIdleMenu);
    // A cancelled run with rows still offers the save.
    QCOMPARE(setup.prompts.kinds(), QStringList({"save"}));
  }
}

void MainWindowRunTest::runButtonWithAnEmptyFolderBoxOpensThePickerInsteadOfRunning() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), fileNames(4));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));

  // The menu command with an empty box does nothing at all.
  c.runAction->trigger();
  QVERIFY(setup.prompts.shown.empty());
  QCOMPARE(form->passes, 0);

  // The picker's answer goes into the folder box and nothing more: the message comes first, then
  // the picker, and the list stays empty with no pass made.
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Chosen, folder, {}}};
  c.runButton->click();
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical", "browse"}));
  QCOMPARE(setup.prompts.shown[0].text, QStringLiteral("フォルダパスを入力してください。"));
  QCOMPARE(c.folderEdit->text(), folder);
  QCOMPARE(form->passes, 0);  // no run: the user presses again
  QCOMPARE(c.resultList->itemCount(), 0);

  // During a run whose box was unlocked and emptied, the empty test comes before the cancel.
  setup.prompts.shown.clear();
  // The picker is cancelled this time, so the box stays empty. The run is still expected to list
  // all 4 files, which shows that it does not depend on the text of the box once it has started.
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Cancelled, QString(), {}}};
  // The nested click happens inside the scan, at pass 2 with one row listed. Were the cancel
  // tested first, the run would stop there instead of reaching 4 rows, and no message would
  // appear.
  form->onPass = [&](int pass) {
    if (pass != 2) return;
    c.folderEdit->setEnabled(true);
    c.folderEdit->clear();
    c.runButton->click();
  };
  c.runButton->click();
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical", "browse"}));
  QCOMPARE(c.resultList->itemCount(), 4);  // the run went on
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
}

void MainWindowRunTest::severalDroppedFoldersAreScannedInTurnFromAnEmptyList() {
  Setup setup;
  const QString a = setup.folderOf(QStringLiteral("a"), fileNames(2, QStringLiteral("a")));
  const QString b = setup.folderOf(QStringLiteral("b"), fileNames(3, QStringLiteral("b")));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  setup.prompts.saveAnswers = {std::nullopt};
  // The drop may be handled after this call returns, so QTRY_COMPARE keeps the event loop turning
  // until the finish text appears.
  dropFolders(*c.resultList, {a, b});
  QTRY_COMPARE(form->statusText(), QStringLiteral("完了"));
  // Each folder clears the list before its scan. With 2 files in the first folder and 3 in the
  // second, an accumulating list would hold five rows; instead only the second folder's three
  // remain.
  QCOMPARE(columnTexts(*c.resultList, 1), QStringList({"b00.dat", "b01.dat", "b02.dat"}));
  // Numbering starts again at 1 with the cleared list. The number is text padded with spaces to
  // six characters, so comparisons must include the padding.
  QCOMPARE(columnTexts(*c.resultList, 0), QStringList({"     1", "     2", "     3"}));
  QCOMPARE(c.folderEdit->text(), b);
  QCOMPARE(setup.prompts.kinds(), QStringList({"save"}));  // one offer, at the end
  QCOMPARE(menuState(*form), kIdleMenu);
  QCOMPARE(c.runButton->text(), QStringLiteral("実行"));
}

void MainWindowRunTest::dropDuringARunRunsNestedAndTheOfferComesTwice() {
  Setup setup;
  const QString running = setup.folderOf(QStringLiteral("r"), fileNames(6));
  const QString dropped = setup.folderOf(QStringLiteral("d"), fileNames(2, QStringLiteral("d")));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(running);
  // Two answers are needed because the nested run and the outer run each reach their own finish,
  // and each finish makes the save offer.
  setup.prompts.saveAnswers = {std::nullopt, std::nullopt};
  int depthAtDrop = 0;
  // The drop is made from within the outer scan, at pass 3. Two of the six files are listed by
  // then, as the row count taken just before the drop confirms.
  form->onPass = [&](int pass) {
    if (pass == 3) {
      depthAtDrop = c.resultList->itemCount();
      dropFolders(*c.resultList, {dropped});
    }
  };
  c.runButton->click();
  QCOMPARE(depthAtDrop, 2);
  // The nested drop run cleared the list and listed its folder; its finish stopped the outer scan.
  QCOMPARE(columnTexts(*c.resultList, 1), QStringList({"d00.dat", "d01.dat"}));
  QCOMPARE(c.folderEdit->text(), dropped);
  QCOMPARE(setup.prompts.kinds(), QStringList({"save", "save"}));
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  QCOMPARE(form->runStateNow().runFlag, 0);
  QCOMPARE(menuState(*form), kIdleMenu);
}

void MainWindowRunTest::dropWithoutPathsShowsTheMessageAndGoesIdle() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  // Text without any URL is a drop that names no folder. It must end in the message and the idle
  // menu rather than in a run over an empty path.
  QMimeData text;
  text.setText(QStringLiteral("not a file"));
  dropOn(*c.resultList, &text);
  QTRY_COMPARE(setup.prompts.kinds(), QStringList({"critical"}));
  QCOMPARE(setup.prompts.shown[0].text,
           QStringLiteral("ファイルを取得することができません\r\n存在するフォルダを指定してください。"));
  QCOMPARE(menuState(*form), kIdleMenu);
  // The status stays empty because no run took place; a finished run would have left its own text
  // here.
  QCOMPARE(form->statusText(), QString());
}

void MainWindowRunTest::clearCommandAnsweredNoChangesNothing() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), fileNames(2));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(folder);
  c.runButton->click();
  // The list must hold rows before the command is refused, otherwise an unwanted clear could not
  // be noticed.
  QCOMPARE(c.resultList->itemCount(), 2);

  setup.prompts.answers = {false};
  c.clearAction->trigger();
  QCOMPARE(c.resultList->itemCount(), 2);
  QCOMPARE(menuState(*form), kIdleMenu);
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  // trigger() flips the mark of a checkable action by itself, so the refused command is also
  // checked for having left no mark behind.
  QCOMPARE(c.clearAction->isChecked(), false);
}

void MainWindowRunTest::detailsToggleRemembersAndRaisesWidths() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  gui::ReportListView& list = *c.resultList;
  // headerWidth() counts columns from 1, while isColumnHidden() and the header's sections count
  // from 0. headerWidth(3) and isColumnHidden(2) therefore speak of the same column, the file
  // extension, and headerWidth(4) of the date.
  QCOMPARE(list.headerWidth(3), 0.0);
  QCOMPARE(list.headerWidth(4), 0.0);
  QVERIFY(list.isColumnHidden(2));
  QVERIFY(list.isColumnHidden(3));

  c.detailsToggle->click();  // down
  QCOMPARE(list.headerWidth(3), 1000.0);
  QCOMPARE(list.headerWidth(4), 1500.0);
  QVERIFY(!list.isColumnHidden(2));
  QCOMPARE(list.header()->sectionSize(3), 100);  // 1500 twips at 96 dpi

  // The user widens column 4 and narrows column 3 by dragging their borders.
  list.header()->resizeSection(3, 2500 / 15);
  list.header()->resizeSection(2, 500 / 15);
  c.detailsToggle->click();  // up
  // Hiding the columns stores the dragged date width, and showing them again restores it because
  // 2490 is above 1500. The extension column was left at 495 and comes back at its smallest width
  // of 1000.
  QCOMPARE(form->dateColumnWidth(), 2490.0f);
  QCOMPARE(list.headerWidth(4), 0.0);
  c.detailsToggle->click();  // down
  QCOMPARE(list.headerWidth(4), 2490.0);
  QCOMPARE(list.headerWidth(3), 1000.0);

  // Every reset rebuilds the columns: the toggle still down gives 1000 and 1500.
  form->reset();
  QCOMPARE(list.headerWidth(3), 1000.0);
  QCOMPARE(list.headerWidth(4), 1500.0);
}

void MainWindowRunTest::sheetModeButtonsSetTheSheetNameBox() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  // The expected colours are taken from the application palette, so the test holds under any
  // style. The local named window is the Base role, the usual background of an edit box.
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  const QColor window = QApplication::palette().color(QPalette::Base);
  QVERIFY(c.activeSheetOption->isChecked());
  QVERIFY(!c.sheetNameEdit->isEnabled());
  // The Disabled group is read because the box is disabled here, and that is the group Qt paints
  // it with.
  QCOMPARE(c.sheetNameEdit->palette().color(QPalette::Disabled, QPalette::Base), buttonFace);

  c.namedSheetOption->click();
  QVERIFY(c.sheetNameEdit->isEnabled());
  QCOMPARE(c.sheetNameEdit->palette().color(QPalette::Active, QPalette::Base), window);
  QCOMPARE(form->sheetMode(), extract::SheetMode::Named);

  // While 指定 is selected the box follows the idle-only group, keeping its colour.
  const QString folder = setup.folderOf(QStringLiteral("r"), fileNames(1));
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("dat"));
  c.folderEdit->setText(folder);
  bool enabledDuringRun = true;
  QColor colourDuringRun;
  // Samples the box at every pass; the last one counts. The box must be disabled during the run
  // and yet keep the ordinary background in its Disabled group, since the mode itself has not
  // changed.
  form->onPass = [&](int) {
    enabledDuringRun = c.sheetNameEdit->isEnabled();
    colourDuringRun = c.sheetNameEdit->palette().color(QPalette::Disabled, QPalette::Base);
  };
  c.runButton->click();
  QVERIFY(!enabledDuringRun);
  QCOMPARE(colourDuringRun, window);
  QVERIFY(c.sheetNameEdit->isEnabled());

  c.allSheetsOption->click();
  QVERIFY(!c.sheetNameEdit->isEnabled());
  QCOMPARE(c.sheetNameEdit->palette().color(QPalette::Active, QPalette::Base), buttonFace);
  QCOMPARE(form->sheetMode(), extract::SheetMode::All);
  // With All selected the run's idle state leaves the box disabled.
  form->onPass = nullptr;
  // The end of a run enables the idle-only controls again. The sheet name box has to be left out
  // of that unless the named mode is selected.
  c.runButton->click();
  QVERIFY(!c.sheetNameEdit->isEnabled());
}

// Each row gives the bytes of the two settings files and what start-up must make of them. A
// missing default.ini is marked "-", because empty bytes already stand for a file that exists but
// is empty.
void MainWindowRunTest::jobLoading_data() {
  QTest::addColumn<QByteArray>("currentJob");  // bytes of default.ini; "-" for no file
  QTest::addColumn<QByteArray>("jobFile");     // bytes of config/1.ini
  QTest::addColumn<QStringList>("cellHeaders");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("messages");  // critical messages shown
  const QString plain = QStringLiteral("リスト一覧");
  // Lines are taken up to the first one of length zero. The line holding a single space is not
  // empty and gives a column of its own; the zero-length line after it ends the job, so C3 is not
  // used.
  const QByteArray job("A1\r\nB2,x,y\r\n \r\n\r\nC3\r\n");
  QTest::newRow("no file") << QByteArray("-") << job << QStringList() << plain << QStringList();
  QTest::newRow("empty file") << QByteArray() << job << QStringList() << plain << QStringList();
  QTest::newRow("no comma") << QByteArray("1.ini\r\n") << job << QStringList() << plain << QStringList();
  // The line must have exactly one comma, between file name and job name. With none or with two,
  // no job is loaded and the caption stays plain, without a message.
  QTest::newRow("two commas") << QByteArray("1.ini,a,b\r\n") << job << QStringList() << plain << QStringList();
  QTest::newRow("only the first line counts")
      << QByteArray("bad\r\n1.ini,job\r\n") << job << QStringList() << plain << QStringList();
  // The caption comes from default.ini, not from the job file, so the job is named even though its
  // file is missing and it adds no columns.
  QTest::newRow("missing job file") << QByteArray("9.ini,gone\r\n") << job << QStringList()
                                    << QStringLiteral("抽出ジョブ名：gone") << QStringList();
  QTest::newRow("job up to the first empty line")
      << QByteArray("1.ini,job\r\n") << job << QStringList({"A1", "B2,x,y", " "}) << QStringLiteral("抽出ジョブ名：job")
      << QStringList();
  // This job also uses bare line feeds, so both line endings have to be accepted. Commas after the
  // cell address stay in the column title as written.
  QTest::newRow("job in UTF-8 without a BOM")
      << QByteArray("1.ini,job\r\n") << QByteArray("C3,サイズ\nB2,株式会社,(株),データ置換\n")
      << QStringList({"C3,サイズ", "B2,株式会社,(株),データ置換"}) << QStringLiteral("抽出ジョブ名：job")
      << QStringList();
  QTest::newRow("a line that is neither CP932 nor UTF-8 is named")
      << QByteArray("1.ini,job\r\n")
      << QByteArray("A1\r\nB2,\x85\x40,x,\x83\x66\x81\x5B\x83\x5E\x92\x75\x8A\xB7\r\nC3\r\n") << QStringList({"A1"})
      << QStringLiteral("抽出ジョブ名：job")
      << QStringList({QStringLiteral("抽出ジョブ「job」の 2 行目は CP932 でも UTF-8 でもないため読み込めません。\r\n"
                                     "2 行目から後のセル指定は使われません。")});
}

void MainWindowRunTest::jobLoading() {
  QFETCH(QByteArray, currentJob);
  QFETCH(QByteArray, jobFile);
  QFETCH(QStringList, cellHeaders);
  QFETCH(QString, caption);
  QFETCH(QStringList, messages);
  Setup setup;
  // Both files must be in place before startUp(), which is where the job is read.
  writeBytes(setup.settings + QStringLiteral("/config/1.ini"), jobFile);
  if (currentJob != "-") writeBytes(setup.settings + QStringLiteral("/default.ini"), currentJob);
  auto form = setup.form();
  form->startUp(QString());
  // Five fixed columns come first, then one for each cell line of the job, in file order. The cell
  // list must have as many entries as there are added columns.
  QStringList expected = {"No", "ファイル名", "拡張子", "更新日時", "シート名"};
  expected << cellHeaders;
  QCOMPARE(headerTexts(*form->controls().resultList), expected);
  QCOMPARE(form->controls().listFrame->title(), caption);
  QCOMPARE(static_cast<int>(form->cellList().size()), cellHeaders.size());
  QStringList shown;
  for (const auto& prompt : setup.prompts.shown)
    if (prompt.kind == QStringLiteral("critical")) shown << prompt.text;
  QCOMPARE(shown, messages);
}

void MainWindowRunTest::runOverRealWorkbooksSavesTheListByteForByte() {
  Setup setup;
  setup.writeJob(QStringLiteral("見積"), {"B2", "B3,-,/"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  const QString saved = setup.dir.filePath(QStringLiteral("list.csv"));
  c.folderEdit->setText(fixturePath(QStringLiteral("main_window/run")));
  c.extensionCombo->setEditText(QStringLiteral("xls,xlsx,md"));
  // The answer is a path, so the offer at the end of the run writes the list there within the
  // click.
  setup.prompts.saveAnswers = {saved};
  c.runButton->click();
  QCOMPARE(setup.prompts.kinds(), QStringList({"save"}));
  QCOMPARE(setup.prompts.saveRequests[0].filter,
           QStringLiteral("CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*|"
                          "Excelブック (*.xlsx)|*.xlsx"));
  QVERIFY(setup.prompts.saveRequests[0].options.folderMustExist);
  QVERIFY(setup.prompts.saveRequests[0].options.fileMustExist);
  QVERIFY(!setup.prompts.saveRequests[0].options.askBeforeOverwrite);
  // Nothing has been saved yet, so the dialog starts without a name. Once a save has succeeded,
  // its path is offered instead, as checked further down.
  QCOMPARE(setup.prompts.saveRequests[0].fileName, QString());
  QCOMPARE(fileBytes(saved), fileBytes(fixturePath(QStringLiteral("main_window/expected_saved_list.csv"))));
  QCOMPARE(form->statusText(), QStringLiteral("リスト一覧データを ") + saved + QStringLiteral(" に保存しました。"));

  // The next save offers the path chosen last; with subfolders the subfolder's file comes first.
  c.subfoldersCheck->setChecked(true);
  c.offerSaveCheck->setChecked(false);
  c.runButton->click();
  QCOMPARE(columnTexts(*c.resultList, 1), QStringList({"book_c.xlsx", "book_a.xlsx", "book_b.xls", "readme.md"}));
  setup.prompts.saveAnswers = {std::nullopt};
  // The dialog is cancelled; the command is given only to record which file name the request
  // carries.
  c.saveListAction->trigger();
  QCOMPARE(setup.prompts.saveRequests.back().fileName, saved);

  // A name ending in .xlsx saves the list as a workbook, as openpyxl reads it.
  const QString workbook = setup.dir.filePath(QStringLiteral("list.xlsx"));
  setup.prompts.saveAnswers = {workbook};
  c.saveListAction->trigger();
  QCOMPARE(form->statusText(), QStringLiteral("リスト一覧データを ") + workbook + QStringLiteral(" に保存しました。"));
  // The workbook is read back in a separate Python process, so the check does not rest on the
  // program's own reading of xlsx files. TABLINOR_SOURCE must point at the source tree for the
  // script to be found.
  QProcess openpyxl;
  openpyxl.start(
      QStringLiteral("/usr/bin/python3"),
      {QString::fromLocal8Bit(qgetenv("TABLINOR_SOURCE")) + QStringLiteral("/tests/support/xlsx_cells.py"), workbook});
  QVERIFY(openpyxl.waitForFinished(60000));
  const QStringList lines = QString::fromUtf8(openpyxl.readAllStandardOutput()).split(QLatin1Char('\n'));
  // The extension and date columns are hidden, so the saved sheet goes straight from the file name
  // in B1 to the sheet name in C1. The row number is stored as text and keeps its padding.
  QCOMPARE(lines.mid(1, 7),
           QStringList({"リスト\tA1\ttext\tNo", "リスト\tB1\ttext\tファイル名", "リスト\tC1\ttext\tシート名",
                        "リスト\tD1\ttext\tB2", "リスト\tE1\ttext\tB3,-,/", "リスト\tA2\ttext\t     1",
                        "リスト\tB2\ttext\tbook_c.xlsx"}));
}

void MainWindowRunTest::saveCancelledOrFailing() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  const QString saved = setup.dir.filePath(QStringLiteral("empty.csv"));

  setup.prompts.saveAnswers = {std::nullopt};
  c.saveListAction->trigger();
  QVERIFY(!QFile::exists(saved));
  QCOMPARE(form->statusText(), QString());

  // An empty list saves its header line alone.
  setup.prompts.saveAnswers = {saved};
  c.saveListAction->trigger();
  // Every field is followed by a comma, the last one too, and the hidden columns are left out here
  // as well.
  QCOMPARE(fileBytes(saved), QByteArray("No,\x83t\x83@\x83\x43\x83\x8b\x96\xbc,\x83V\x81[\x83g\x96\xbc,\r\n"));

  // The status still shows the previous successful save. A failed write must report through the
  // message alone and leave that text as it was.
  const QString status = form->statusText();
  setup.prompts.saveAnswers = {setup.dir.filePath(QStringLiteral("no/such/folder/list.csv"))};
  c.saveListAction->trigger();
  QCOMPARE(setup.prompts.shown.back().kind, QStringLiteral("critical"));
  QCOMPARE(setup.prompts.shown.back().text, QStringLiteral("リスト一覧データのファイル書き込みに失敗しました。"));
  QCOMPARE(form->statusText(), status);
}

// QTEST_MAIN supplies main() with a QApplication. The .moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowRunTest)
#include "main_window_run_test.moc"
