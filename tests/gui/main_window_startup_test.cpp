// Start-up and shut-down of the main window: "path.ini" (missing, short, damaged, below the
// minimum size), the command-line run, the job list opened last, the close refusal during a run,
// the window state written at exit, the resize minimum, and the About box.
#include <QCloseEvent>
#include <QTest>
#include <QWindow>

#include "gui/about_box.h"
#include "gui/main_window_support.h"
#include "gui/twips.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Outer window size in twips, 15 to a pixel at 96 dpi, so the width of 8535 is 569 pixels. It is
// the size expected whenever path.ini gives no usable one.
constexpr double kDesignWidth = 8535;
constexpr double kDesignHeight = 7735;

// A window of the program that stays hidden, as the job list does once hidden, and counts the
// closes it receives.
class HiddenWindow : public QWidget {
 public:
  int closes = 0;

 protected:
  // QWidget::close() sends a close event to a hidden widget too, so the count shows whether the
  // exit reached a window that is not on screen.
  void closeEvent(QCloseEvent* event) override {
    ++closes;
    event->accept();
  }
};

}  // namespace

class MainWindowStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpWithoutWindowState();
  void windowState_data();
  void windowState();
  void commandLineText();
  void commandLineRunScansBeforeTheWindowIsShown();
  void jobListComesLastAtStartUp();
  void closeDuringARunIsRefusedAndTheRunGoesOn();
  void exitWritesTheWindowStateAndClosesEveryWindow();
  void resizeBelowTheMinimumSnapsBothDirections();
  void aboutBoxOkHidesAndItsCloseBoxEndsTheProgram();
  void aboutBoxCloseDuringARunLeavesTheMainWindow();
};

void MainWindowStartupTest::startUpWithoutWindowState() {
  Setup setup;
  auto form = setup.form();
  // Building the window does not start the spreadsheet application. startUp() does, and it also
  // creates the config folder, so it has to be called before anything that needs either.
  QVERIFY(form->spreadsheetApp() == nullptr);
  form->startUp(QString());
  QVERIFY(form->spreadsheetApp() != nullptr);
  QCOMPARE(form->windowTitle(), QStringLiteral("Tablinor ver2.0"));
  QVERIFY(QFileInfo(setup.settings + QStringLiteral("/config")).isDir());
  auto& c = form->controls();
  QCOMPARE(c.folderEdit->text(), QString());
  // The folder box starts locked. The tests can still fill it, because setText() works on a
  // disabled line edit.
  QVERIFY(!c.folderEdit->isEnabled());
  QVERIFY(!c.sheetNameEdit->isEnabled());
  QCOMPARE(form->outerWidth(), kDesignWidth);
  QCOMPARE(form->outerHeight(), kDesignHeight);
  QCOMPARE(menuState(*form), kIdleMenu);
  QCOMPARE(c.runButton->text(), QStringLiteral("実行"));
  QCOMPARE(c.extensionCombo->currentText(), QStringLiteral("xls"));
  QVERIFY(c.offerSaveCheck->isChecked());
  QVERIFY(!c.detailsToggle->isChecked());
  QVERIFY(!c.subfoldersCheck->isChecked());
  QVERIFY(setup.prompts.shown.empty());
}

void MainWindowStartupTest::windowState_data() {
  QTest::addColumn<QByteArray>("pathIni");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<double>("width");
  QTest::addColumn<double>("height");
  QTest::newRow("one line") << QByteArray("/data/見積\r\n") << QStringLiteral("/data/見積") << kDesignWidth
                            << kDesignHeight;
  QTest::newRow("three lines") << QByteArray("/f\r\n9000\r\n8260\r\n") << QStringLiteral("/f") << 9000.0 << 8260.0;
  QTest::newRow("further lines ignored") << QByteArray("/f\r\n9000\r\n8260\r\nzz\r\n/g\r\n") << QStringLiteral("/f")
                                         << 9000.0 << 8260.0;
  QTest::newRow("line 2 not a number") << QByteArray("/f\r\nabc\r\n8260\r\n") << QStringLiteral("/f") << kDesignWidth
                                       << kDesignHeight;
  QTest::newRow("line 3 not a number") << QByteArray("/f\r\n9000\r\n8260x\r\n") << QStringLiteral("/f") << 9000.0
                                       << kDesignHeight;
  // Line 2 sets both directions back to the minimum (4000, rounded up to whole pixels); line 3
  // then sets the height.
  QTest::newRow("width below the minimum")
      << QByteArray("/f\r\n3000\r\n8260\r\n") << QStringLiteral("/f") << 4005.0 << 8260.0;
  QTest::newRow("height below the minimum")
      << QByteArray("/f\r\n9000\r\n1000\r\n") << QStringLiteral("/f") << 4005.0 << 4000.0;
  QTest::newRow("empty line 2") << QByteArray("/f\r\n\r\n8260\r\n") << QStringLiteral("/f") << kDesignWidth
                                << kDesignHeight;
}

void MainWindowStartupTest::windowState() {
  QFETCH(QByteArray, pathIni);
  QFETCH(QString, folder);
  QFETCH(double, width);
  QFETCH(double, height);
  Setup setup;
  // The source text is UTF-8 but path.ini is read as CP932, so the Japanese folder name is swapped
  // for its CP932 bytes before the file is written.
  writeBytes(setup.settings + QStringLiteral("/path.ini"), pathIni.replace("見積", QByteArray("\x8c\xa9\x90\xcf")));
  auto form = setup.form();
  form->startUp(QString());
  QCOMPARE(form->controls().folderEdit->text(), folder);
  QCOMPARE(form->outerWidth(), width);
  QCOMPARE(form->outerHeight(), height);
}

// The arguments are joined with single spaces and every double quote is dropped. A path split at
// its space, as /a and b, therefore comes back as one folder, "/a b".
void MainWindowStartupTest::commandLineText() {
  QCOMPARE(gui::commandLineFolder({}), QString());
  QCOMPARE(gui::commandLineFolder({QStringLiteral("/a b/c")}), QStringLiteral("/a b/c"));
  QCOMPARE(gui::commandLineFolder({QStringLiteral("/a"), QStringLiteral("b")}), QStringLiteral("/a b"));
  QCOMPARE(gui::commandLineFolder({QStringLiteral("\"/x y\""), QStringLiteral("\"/z\"")}), QStringLiteral("/x y /z"));
}

void MainWindowStartupTest::commandLineRunScansBeforeTheWindowIsShown() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("my books"), {"a.xls", "b.txt", "c.xls"});
  // A folder and a size that differ from the expected ones, so any reading of path.ini would show
  // in the checks below.
  writeBytes(setup.settings + QStringLiteral("/path.ini"), "/elsewhere\r\n9000\r\n8260\r\n");
  auto form = setup.form();
  form->startUp(QLatin1Char('"') + folder + QLatin1Char('"'));
  auto& c = form->controls();
  QVERIFY(!form->isVisible());
  QCOMPARE(c.folderEdit->text(), folder);  // path.ini was not read
  QCOMPARE(form->outerWidth(), kDesignWidth);
  // The extension box is still at its default, xls, so b.txt is passed over.
  QCOMPARE(columnTexts(*c.resultList, 1), QStringList({"a.xls", "c.xls"}));
  QCOMPARE(form->runStateNow().cancelFlag, 1);
  QCOMPARE(form->runStateNow().runFlag, 0);
  QCOMPARE(c.runButton->text(), QStringLiteral("実行"));
  QCOMPARE(menuState(*form), kIdleMenu);
  QCOMPARE(form->statusText(), QStringLiteral("リスト数：2"));  // no "完了"
  // The offer box is ticked by default, so the missing offer comes from the command-line run
  // itself and not from the option.
  QVERIFY(setup.prompts.saveRequests.empty());                  // and no offer

  // The command-line folder becomes the remembered one at exit.
  form->show();
  QVERIFY(form->close());
  QCOMPARE(fileBytes(setup.settings + QStringLiteral("/path.ini")),
           (folder + QStringLiteral("\r\n8535\r\n7735\r\n")).toUtf8());
}

void MainWindowStartupTest::jobListComesLastAtStartUp() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.xls"});
  auto form = setup.form();
  bool visible = true;
  int rows = -1;
  QWidget* owner = nullptr;
  // The hook runs while the job list is open, the only moment when the order can be seen. One row
  // and a hidden main window show that the scan is already over and that the window comes later.
  setup.runner.during = [&](QDialog& dialog) {
    visible = form->isVisible();
    rows = form->controls().resultList->itemCount();
    owner = dialog.parentWidget();
  };
  form->startUp(folder);
  QCOMPARE(setup.runner.runs, 1);
  QVERIFY(!visible);
  QCOMPARE(rows, 1);
  QVERIFY(owner == form.get());
  QVERIFY(form->jobListDialog()->isLoaded());
  form->show();
  form->controls().jobsAction->trigger();
  QCOMPARE(setup.runner.runs, 2);
}

void MainWindowStartupTest::closeDuringARunIsRefusedAndTheRunGoesOn() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.xls", "b.xls", "c.xls", "d.xls"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(folder);
  // Starts as true, so the test fails if the hook never runs, not only if the close is accepted.
  bool closed = true;
  form->onPass = [&](int pass) {
    if (pass == 2) closed = form->close();
  };
  c.runButton->click();
  QVERIFY(!closed);
  QVERIFY(form->isVisible());
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical"}));
  QCOMPARE(setup.prompts.shown[0].text,
           QStringLiteral("処理中は終了できません！\r\nｷｬﾝｾﾙを押して中断してから終了してください"));
  QCOMPARE(c.resultList->itemCount(), 4);
  // A refused close must leave no trace of an exit: no path.ini is written and the spreadsheet
  // application stays, since the running scan goes on.
  QVERIFY(!QFile::exists(setup.settings + QStringLiteral("/path.ini")));
  QVERIFY(form->spreadsheetApp() != nullptr);

  // Idle again, the program closes at once without the message.
  QVERIFY(form->close());
  QCOMPARE(setup.prompts.shown.size(), std::size_t(1));
  QVERIFY(form->spreadsheetApp() == nullptr);
}

void MainWindowStartupTest::exitWritesTheWindowStateAndClosesEveryWindow() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  // A top-level window apart from the window's own job list dialog. Showing and hiding it first
  // makes it a window that has been used but is out of sight, and the exit must close it exactly
  // once.
  HiddenWindow jobList;
  jobList.show();
  jobList.hide();
  form->controls().folderEdit->setText(QStringLiteral("/データ/2024"));
  form->setOuterSize(9000, 8260);
  // The new size may only arrive through the event loop. Exiting before that could write the old
  // size to path.ini.
  QTRY_COMPARE(form->outerWidth(), 9000.0);
  QVERIFY(form->jobListDialog()->isLoaded());  // opened at start-up, hidden since
  form->controls().exitAction->trigger();
  QVERIFY(!form->isVisible());
  QCOMPARE(jobList.closes, 1);
  // The job list was unloaded on the way and wrote the catalogue.
  QVERIFY(!form->jobListDialog()->isLoaded());
  QVERIFY(QFile::exists(setup.settings + QStringLiteral("/config.ini")));
  // CP932, CR LF after every line.
  QCOMPARE(fileBytes(setup.settings + QStringLiteral("/path.ini")),
           QByteArray("/\x83\x66\x81[\x83^/2024\r\n9000\r\n8260\r\n"));
}

void MainWindowStartupTest::resizeBelowTheMinimumSnapsBothDirections() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  // The frame is 600 twips narrower than the window: 8535 - 600 = 7935. The list takes the height
  // less 2800 and 800, here 4135.
  QCOMPARE(c.folderFrame->width(), gui::twipsToPx(*form, 7935));
  QCOMPARE(c.resultList->height(), gui::twipsToPxY(*form, 7735 - 2800 - 800));

  // Only the width is too small, yet the height of 9000 is given up as well. The checks allow up
  // to 15 twips above 4000, one pixel at 96 dpi, for rounding.
  form->setOuterSize(3000, 9000);
  QTRY_VERIFY(form->outerWidth() >= 4000 && form->outerWidth() < 4015);
  QVERIFY(form->outerHeight() >= 4000 && form->outerHeight() < 4015);
  QCOMPARE(c.folderFrame->width(), gui::twipsToPx(*form, 4000 - 600));

  // Exactly the minimum is arranged, not snapped.
  form->setOuterSize(9000, 8260);
  QTRY_COMPARE(form->outerWidth(), 9000.0);
  form->setOuterSize(4000, 4000);
  QTRY_COMPARE(form->outerHeight(), 4000.0);
  QCOMPARE(c.listFrame->height(), gui::twipsToPxY(*form, 4000 - 2800));
  QCOMPARE(c.resultList->height(), gui::twipsToPxY(*form, 4000 - 2800 - 800));
  // Uses the measured width, since 4000 twips is not a whole number of pixels. For 4005 the button
  // starts at 240 + 3405 - 1300 = 2345, and the folder box is 2345 - 1200 - 100 = 1045 wide.
  const double buttonLeft = 240 + (form->outerWidth() - 600) - 1300;
  QCOMPARE(c.browseButton->x(), gui::twipsToPx(*form, buttonLeft));
  QCOMPARE(c.runButton->x(), c.browseButton->x());
  QCOMPARE(c.folderEdit->width(), gui::twipsToPx(*form, buttonLeft - 1200 - 100));
}

void MainWindowStartupTest::aboutBoxOkHidesAndItsCloseBoxEndsTheProgram() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  form->controls().aboutAction->trigger();
  // A QPointer turns null when its object is destroyed, so it can tell the box that OK merely
  // hides from the box that its close button unloads.
  QPointer<gui::AboutBox> about = form->aboutBox();
  QVERIFY(about);
  QVERIFY(about->isVisible());
  QVERIFY(about->parentWidget() == nullptr);
  // Unowned for the window manager too: on X11 Qt marks a parentless dialog-type window
  // WM_TRANSIENT_FOR the program (seen with xprop under Xvfb), which keeps it above the main
  // window; a plain window has no such owner.
  QCOMPARE(about->windowType(), Qt::Window);
  QVERIFY(about->windowHandle());
  QCOMPARE(about->windowHandle()->transientParent(), nullptr);
  QVERIFY(!about->isModal());
  QCOMPARE(about->windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  QCOMPARE(about->titleLabel->text(), QStringLiteral("Tablinor ver2.0"));
  QVERIFY(about->okButton->isDefault());

  about->okButton->click();
  QVERIFY(!about->isVisible());
  QVERIFY(form->isVisible());
  form->controls().aboutAction->trigger();
  QCOMPARE(form->aboutBox(), about.data());  // still loaded: the same box again
  QVERIFY(about->isVisible());

  about->close();
  QVERIFY(!form->isVisible());
  QVERIFY(QFile::exists(setup.settings + QStringLiteral("/path.ini")));
  // The box is deleted after close() has returned, so the test lets the event loop run until the
  // pointer is null.
  QTRY_VERIFY(!about);  // unloaded
}

void MainWindowStartupTest::aboutBoxCloseDuringARunLeavesTheMainWindow() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.xls", "b.xls", "c.xls"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(folder);
  c.aboutAction->trigger();
  QPointer<gui::AboutBox> about = form->aboutBox();
  // Closing the box asks for the end of the program, which a run refuses. The message appears once
  // and all 3 files are listed; the box itself still goes away, while the main window stays.
  form->onPass = [&](int pass) {
    if (pass == 2) about->close();
  };
  c.runButton->click();
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical"}));
  QCOMPARE(setup.prompts.shown[0].text,
           QStringLiteral("処理中は終了できません！\r\nｷｬﾝｾﾙを押して中断してから終了してください"));
  QVERIFY(form->isVisible());
  QCOMPARE(c.resultList->itemCount(), 3);
  QTRY_VERIFY(!about);
}

// This program has its own main() and QApplication, apart from the other tests. The .moc include
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MainWindowStartupTest)
#include "main_window_startup_test.moc"
