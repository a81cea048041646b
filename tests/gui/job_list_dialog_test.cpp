// The job list dialog, driven as a user drives it: buttons clicked, keys pressed, message
// boxes answered by the scripted fake; the files it writes compared byte for byte with what the
// Windows program writes for the same actions.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "gui/fakes.h"
#include "gui/job_dialogs_support.h"
#include "gui/job_list_dialog.h"
#include "gui/twips.h"

using namespace tablinor;
using namespace tablinor::test;
using gui::JobListDialog;

namespace {

// Three jobs as the Windows program leaves them: CP932, CR LF, an empty last line.
const std::string kCatalogue = sjis("1.ini,見積チェック\r\n2.ini,請求書\r\n3.ini,納品書\r\n\r\n");

struct Dialogs : JobDialogs {
  using JobDialogs::JobDialogs;
  // The three jobs, each with its job file, the second one current.
  void writeThreeJobs() {
    folder.write("config.ini", kCatalogue);
    folder.write("default.ini", sjis("2.ini,請求書\r\n"));
    for (const char* name : {"1.ini", "2.ini", "3.ini"}) folder.write(std::string("config/") + name, "A1\r\n");
  }
  void select(int row) { clickRow(row); }
};

const QStringList kThreeRowsCurrentSecond{"1.ini||見積チェック", "2.ini|○|請求書", "3.ini||納品書"};

}  // namespace

class JobListDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void opening_marksAndSelectsTheCurrentJob() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    QVERIFY(d.jobListDialog->isVisible());
    QCOMPARE(d.jobListDialog->windowTitle(), QStringLiteral("抽出セル設定..."));
    QCOMPARE(d.rows(), kThreeRowsCurrentSecond);
    QCOMPARE(d.selectedRow(), 1);
    QVERIFY(d.prompts.shown.empty());
    QCOMPARE(d.runner.opened, std::vector<QString>{"jobListDialog"});
  }

  void opening_skipsBadCatalogueLinesWhichAreGoneAfterTheCloseBox() {
    Dialogs d;
    d.folder.write("config.ini", sjis("1.ini,見積\r\n\r\nno comma\r\n2.ini,two,commas\r\n3.ini,納品書\r\n"));
    d.jobListDialog->showJobList();
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積", "3.ini||納品書"}));
    d.jobListDialog->close();
    QVERIFY(!d.jobListDialog->isVisible());
    QVERIFY(!d.jobListDialog->isLoaded());
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,見積\r\n3.ini,納品書\r\n\r\n"));
  }

  void opening_namesCatalogueLinesThatCannotBeDecoded() {
    Dialogs d;
    d.folder.write("config.ini",
                   sjis("1.ini,見積\r\n") + "2.ini,\x85\x40\r\n" + sjis("3.ini,納品書\r\n") + "4.ini,\x81\r\n");
    d.jobListDialog->showJobList();
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積", "3.ini||納品書"}));
    QCOMPARE(d.prompts.shown.size(), std::size_t{1});
    QCOMPARE(d.prompts.shown[0].kind, QStringLiteral("critical"));
    QCOMPARE(d.prompts.shown[0].text,
             QStringLiteral("config.ini の 2、4 行目は CP932 でも UTF-8 でもないため読み込めません。\r\n"
                            "この行のジョブは一覧に表示されず、次に一覧を保存すると失われます。"));
  }

  void opening_withAMissingCurrentJobFileStillReadsTheCatalogue() {
    Dialogs d;
    d.folder.write("config.ini", kCatalogue);
    d.jobListDialog->showJobList();
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積チェック", "2.ini||請求書", "3.ini||納品書"}));
    QCOMPARE(d.selectedRow(), -1);
    d.jobListDialog->close();
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
  }

  void opening_currentJobFileThatNamesNoJob_data() {
    QTest::addColumn<QByteArray>("defaultIni");
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("only CR LF") << QByteArray("\r\n");
    QTest::newRow("no comma") << QByteArray("2.ini\r\n");
    QTest::newRow("two commas") << QByteArray("2.ini,a,b\r\n");
    QTest::newRow("only the first line counts") << QByteArray("x\r\n2.ini,b\r\n");
    QTest::newRow("empty file name") << QByteArray(",請求書\r\n");
  }
  void opening_currentJobFileThatNamesNoJob() {
    QFETCH(QByteArray, defaultIni);
    Dialogs d;
    d.writeThreeJobs();
    d.folder.write("config.ini", kCatalogue + sjis(",名前のない行\r\n"));
    d.folder.write("default.ini", sjis(defaultIni.toStdString()));
    d.jobListDialog->showJobList();
    for (int row = 0; row < d.list()->topLevelItemCount(); ++row)
      QCOMPARE(d.list()->topLevelItem(row)->text(1), QString());
    QCOMPARE(d.selectedRow(), -1);
  }

  void opening_aSecondLineOfTheCurrentJobFileIsNotLookedAt() {
    Dialogs d;
    d.writeThreeJobs();
    d.folder.write("default.ini", sjis("2.ini,請求書\r\n3.ini,納品書\r\n"));
    d.jobListDialog->showJobList();
    QCOMPARE(d.rows(), kThreeRowsCurrentSecond);
  }

  void opening_withoutCatalogueShowsAnEmptyListAndNoMessage() {
    Dialogs d;
    d.jobListDialog->showJobList();
    QVERIFY(d.jobListDialog->isVisible());
    QCOMPARE(d.list()->topLevelItemCount(), 0);
    QVERIFY(d.prompts.shown.empty());
    click(*d.jobListDialog, "closeButton");  // 閉じる writes nothing
    QVERIFY(!d.jobListDialog->isVisible());
    QVERIFY(!d.folder.exists("config.ini"));
    d.jobListDialog->showJobList();
    d.jobListDialog->close();  // the close box does, an empty catalogue
    QCOMPARE(d.folder.read("config.ini").value(), std::string("\r\n"));
  }

  void arrows_moveTheSelectedRowCarryingTheMark() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "upButton");
    QCOMPARE(d.rows(), (QStringList{"2.ini|○|請求書", "1.ini||見積チェック", "3.ini||納品書"}));
    QCOMPARE(d.selectedRow(), 0);
    click(*d.jobListDialog, "upButton");  // already first
    QCOMPARE(d.rows(), (QStringList{"2.ini|○|請求書", "1.ini||見積チェック", "3.ini||納品書"}));
    click(*d.jobListDialog, "downButton");
    click(*d.jobListDialog, "downButton");
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積チェック", "3.ini||納品書", "2.ini|○|請求書"}));
    QCOMPARE(d.selectedRow(), 2);
    click(*d.jobListDialog, "downButton");  // already last
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積チェック", "3.ini||納品書", "2.ini|○|請求書"}));
    d.list()->clearSelection();
    click(*d.jobListDialog, "upButton");
    click(*d.jobListDialog, "downButton");
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積チェック", "3.ini||納品書", "2.ini|○|請求書"}));
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);  // nothing written by the arrows
  }

  void arrows_onAnEmptyListDoNothing() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "upButton");
    click(*d.jobListDialog, "downButton");
    QVERIFY(d.prompts.shown.empty());
    QVERIFY(!d.folder.exists("config.ini"));
  }

  void reorderCloseReopen_bringsTheOldOrderBack() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "downButton");
    click(*d.jobListDialog, "closeButton");
    QVERIFY(!d.jobListDialog->isVisible());
    QVERIFY(d.jobListDialog->isLoaded());
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
    d.jobListDialog->showJobList();
    QCOMPARE(d.rows(), kThreeRowsCurrentSecond);
    QCOMPARE(d.runner.opened, (std::vector<QString>{"jobListDialog", "jobListDialog"}));
  }

  void reorderCloseExit_writesTheNewOrder() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "downButton");
    click(*d.jobListDialog, "closeButton");
    d.jobListDialog->close();  // the program unloading its windows at exit closes each one
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,見積チェック\r\n3.ini,納品書\r\n2.ini,請求書\r\n\r\n"));
    QVERIFY(!d.jobListDialog->isLoaded());
  }

  void reorderCloseExit_theDialogGoingAwayWithTheMainWindowWritesToo() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "upButton");
    click(*d.jobListDialog, "closeButton");
    d.jobListDialog.reset();
    QCOMPARE(d.folder.read("config.ini").value(), sjis("2.ini,請求書\r\n1.ini,見積チェック\r\n3.ini,納品書\r\n\r\n"));
  }

  void unload_ofAnUnloadedDialogWritesNothing() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    d.jobListDialog->close();
    d.folder.write("config.ini", "9.ini,written elsewhere\r\n\r\n");
    d.jobListDialog->unload();
    d.jobListDialog.reset();
    QCOMPARE(d.folder.read("config.ini").value(), std::string("9.ini,written elsewhere\r\n\r\n"));
  }

  void makeCurrent_withAnEmptyResultListAsksNothing() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "downButton");  // written with 設定
    d.select(0);
    click(*d.jobListDialog, "makeCurrentButton");
    QVERIFY(d.prompts.shown.empty());
    const std::string expected = sjis("1.ini,見積チェック\r\n");
    QCOMPARE(d.folder.read("default.ini").value(), expected);
    QCOMPARE(d.host.defaultIniAtReset, std::vector<std::string>{expected});
    QVERIFY(!d.jobListDialog->isVisible());
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,見積チェック\r\n3.ini,納品書\r\n2.ini,請求書\r\n\r\n"));
  }

  void makeCurrent_withResultRowsAsksAndNoChangesNothing() {
    Dialogs d;
    d.writeThreeJobs();
    d.host.resultRows = 4;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "downButton");
    d.select(0);
    d.prompts.answers = {false};
    click(*d.jobListDialog, "makeCurrentButton");
    QCOMPARE(d.prompts.kinds(), QStringList{"question"});
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("取得されたリスト一覧情報をクリアしても宜しいですか？"));
    QCOMPARE(d.folder.read("default.ini").value(), sjis("2.ini,請求書\r\n"));
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
    QVERIFY(d.host.defaultIniAtReset.empty());
    QVERIFY(d.jobListDialog->isVisible());

    d.prompts.answers = {true};
    click(*d.jobListDialog, "makeCurrentButton");
    QCOMPARE(d.folder.read("default.ini").value(), sjis("1.ini,見積チェック\r\n"));
    QCOMPARE(d.host.defaultIniAtReset.size(), std::size_t(1));
    QVERIFY(!d.jobListDialog->isVisible());
    QCOMPARE(d.prompts.unexpected, 0);
  }

  void makeCurrent_withAnEmptyListOnlyWritesAnEmptyCatalogue() {
    Dialogs d;
    d.host.resultRows = 4;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "makeCurrentButton");
    QCOMPARE(d.folder.read("config.ini").value(), std::string("\r\n"));
    QVERIFY(!d.folder.exists("default.ini"));
    QVERIFY(d.host.defaultIniAtReset.empty());
    QVERIFY(d.prompts.shown.empty());
    QVERIFY(d.jobListDialog->isVisible());
  }

  void makeCurrent_withRowsButNoneSelectedOnlyWritesTheCatalogue() {
    Dialogs d;
    d.writeThreeJobs();
    d.folder.write("config.ini", kCatalogue + "bad line\r\n");
    d.host.resultRows = 4;
    d.jobListDialog->showJobList();
    d.list()->clearSelection();
    click(*d.jobListDialog, "makeCurrentButton");
    QVERIFY(d.prompts.shown.empty());
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
    QCOMPARE(d.folder.read("default.ini").value(), sjis("2.ini,請求書\r\n"));
    QVERIFY(d.host.defaultIniAtReset.empty());
    QVERIFY(d.jobListDialog->isVisible());
  }

  void delete_ofTheCurrentJobKeepsTheCurrentJobFileAndRefreshesTheList() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "downButton");  // a reordering reaches the file with the deletion
    d.prompts.answers = {true};
    click(*d.jobListDialog, "deleteButton");
    QCOMPARE(d.prompts.kinds(), QStringList{"question"});
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("請求書を削除しても宜しいですか？"));
    QVERIFY(!d.folder.exists("config/2.ini"));
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,見積チェック\r\n3.ini,納品書\r\n\r\n"));
    QCOMPARE(d.folder.read("default.ini").value(), sjis("2.ini,請求書\r\n"));
    QVERIFY(d.jobListDialog->isVisible());
    QCOMPARE(d.rows(), (QStringList{"1.ini||見積チェック", "3.ini||納品書"}));
    QCOMPARE(d.selectedRow(), -1);
  }

  void delete_ofTheLastRowLeavesACatalogueOfOnlyCrLf() {
    Dialogs d;
    d.folder.write("config.ini", sjis("1.ini,見積\r\n\r\n"));
    d.folder.write("default.ini", sjis("1.ini,見積\r\n"));
    d.folder.write("config/1.ini", "A1\r\n");
    d.jobListDialog->showJobList();
    d.prompts.answers = {true};
    click(*d.jobListDialog, "deleteButton");
    QCOMPARE(d.folder.read("config.ini").value(), std::string("\r\n"));
    QCOMPARE(d.list()->topLevelItemCount(), 0);
    QVERIFY(d.jobListDialog->isVisible());
  }

  void delete_answeredNoChangesNothing() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    d.prompts.answers = {false};
    click(*d.jobListDialog, "deleteButton");
    QVERIFY(d.folder.exists("config/2.ini"));
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
    QCOMPARE(d.rows(), kThreeRowsCurrentSecond);
  }

  void delete_ofAJobWhoseFileIsMissingFailsAndChangesNothing() {
    Dialogs d;
    d.writeThreeJobs();
    const std::string catalogue = kCatalogue + "kept as it is\r\n";
    d.folder.write("config.ini", catalogue);
    std::filesystem::remove(d.folder.path() / "config" / "2.ini");
    d.jobListDialog->showJobList();
    d.prompts.answers = {true};
    click(*d.jobListDialog, "deleteButton");
    QCOMPARE(d.prompts.kinds(), (QStringList{"question", "critical"}));
    QCOMPARE(d.prompts.shown[1].text, QStringLiteral("ERROR!"));
    QCOMPARE(d.folder.read("config.ini").value(), catalogue);
    QCOMPARE(d.rows(), kThreeRowsCurrentSecond);
    QVERIFY(d.jobListDialog->isVisible());
    // Nor can it be changed.
    click(*d.jobListDialog, "changeButton");
    QCOMPARE(d.prompts.kinds(), (QStringList{"question", "critical", "critical"}));
    QVERIFY(!d.editor()->isVisible());
  }

  void delete_keepsEveryFileOutsideTheJobFolder() {
    Dialogs d;
    d.folder.write("config.ini", "../path.ini,escape\r\n\r\n");
    d.folder.write("path.ini", "keep\r\n");
    d.jobListDialog->showJobList();
    d.select(0);
    d.prompts.answers = {true};
    click(*d.jobListDialog, "deleteButton");
    QCOMPARE(d.prompts.kinds(), (QStringList{"question", "critical"}));
    QCOMPARE(d.folder.read("path.ini").value(), std::string("keep\r\n"));
  }

  void changeAndDelete_withRowsButNoneSelectedFail() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    d.list()->clearSelection();
    click(*d.jobListDialog, "changeButton");
    click(*d.jobListDialog, "deleteButton");
    QCOMPARE(d.prompts.kinds(), (QStringList{"critical", "critical"}));
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("ERROR!"));
    QVERIFY(!d.editor()->isVisible());
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
  }

  void changeAndDelete_onAnEmptyListDoNothing() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "changeButton");
    click(*d.jobListDialog, "deleteButton");
    QTest::mouseDClick(d.list()->viewport(), Qt::LeftButton);
    QVERIFY(d.prompts.shown.empty());
    QVERIFY(!d.editor()->isVisible());
  }

  void change_opensTheEditorWithTheJobFileAndACrLfAfterItsLastLine() {
    Dialogs d;
    d.writeThreeJobs();
    d.folder.write("config.ini", sjis("1.ini,見積，2024\r\n\r\n"));
    d.folder.write("config/1.ini", sjis("A1\r\n\r\nB2,請求,御請求\r\n"));
    d.jobListDialog->showJobList();
    d.select(0);
    click(*d.jobListDialog, "changeButton");
    QVERIFY(d.editor()->isVisible());
    QCOMPARE(d.runner.opened, (std::vector<QString>{"jobListDialog", "jobEditorDialog"}));
    QCOMPARE(child<QLineEdit>(*d.editor(), "jobNameEdit")->text(), QStringLiteral("見積，2024"));
    QCOMPARE(child<QPlainTextEdit>(*d.editor(), "specificationEdit")->toPlainText(),
             QStringLiteral("A1\n\nB2,請求,御請求\n"));
  }

  void doubleClick_onARowOpensTheEditorForIt() {
    Dialogs d;
    d.writeThreeJobs();
    d.folder.write("config/3.ini", "C3\r\n");
    d.jobListDialog->showJobList();
    d.clickRow(2);
    QTest::mouseDClick(d.list()->viewport(), Qt::LeftButton, {},
                       d.list()->visualItemRect(d.list()->topLevelItem(2)).center());
    QVERIFY(d.editor()->isVisible());
    QCOMPARE(child<QLineEdit>(*d.editor(), "jobNameEdit")->text(), QStringLiteral("納品書"));
    QCOMPARE(child<QPlainTextEdit>(*d.editor(), "specificationEdit")->toPlainText(), QStringLiteral("C3\n"));
  }

  void add_opensAnEmptyEditor() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    d.select(0);
    click(*d.jobListDialog, "changeButton");
    child<QPushButton>(*d.editor(), "cancelButton")->click();
    click(*d.jobListDialog, "addButton");
    QVERIFY(d.editor()->isVisible());
    QCOMPARE(child<QLineEdit>(*d.editor(), "jobNameEdit")->text(), QString());
    QCOMPARE(child<QPlainTextEdit>(*d.editor(), "specificationEdit")->toPlainText(), QString());
  }

  // With the program's runner the dialog runs its own event loop, which must end when it hides.
  void keys_escDoesNothingAndEnterMakesTheSelectedJobCurrent() {
    Dialogs d(&gui::execModalRunner());
    d.writeThreeJobs();
    QStringList seen;
    QTimer::singleShot(0, d.jobListDialog.get(), [&] {
      QTest::keyClick(d.list(), Qt::Key_Escape);
      seen << (d.jobListDialog->isVisible() ? "visible after Esc" : "hidden after Esc");
      QTest::keyClick(d.list(), Qt::Key_Down);  // the arrow keys select, Enter confirms
      QTest::keyClick(d.list(), Qt::Key_Return);
    });
    QTimer::singleShot(5000, d.jobListDialog.get(), [&] {
      d.jobListDialog->hide();
      seen << "stuck";
    });
    d.jobListDialog->showJobList();
    QCOMPARE(seen, QStringList{"visible after Esc"});
    QCOMPARE(d.folder.read("default.ini").value(), sjis("3.ini,納品書\r\n"));
    QCOMPARE(d.host.defaultIniAtReset.size(), std::size_t(1));
  }

  void closeBox_endsTheModalLoopAndWritesTheCatalogue() {
    Dialogs d(&gui::execModalRunner());
    d.writeThreeJobs();
    d.folder.write("config.ini", kCatalogue + "bad\r\n");
    QTimer::singleShot(0, d.jobListDialog.get(), [&] { d.jobListDialog->close(); });
    QTimer::singleShot(5000, d.jobListDialog.get(), [&] { d.jobListDialog->hide(); });
    d.jobListDialog->showJobList();
    QCOMPARE(d.folder.read("config.ini").value(), kCatalogue);
    QVERIFY(!d.jobListDialog->isLoaded());
  }

  void controls_captionsNamesAndPlaces() {
    Dialogs d;
    d.jobListDialog->showJobList();
    struct Expected {
      const char* name;
      QString caption;
      QString accessible;
      QRect twips;
    };
    const Expected buttons[] = {
        {"addButton", "追加(&A)", "追加(A)", {120, 0, 1335, 375}},
        {"changeButton", "変更(&M)", "変更(M)", {120, 360, 1335, 375}},
        {"deleteButton", "削除(&D)", "削除(D)", {120, 720, 1335, 375}},
        {"upButton", "↑", "↑", {240, 1200, 495, 495}},
        {"downButton", "↓", "↓", {840, 1200, 495, 495}},
        {"closeButton", "閉じる(&C)", "閉じる(C)", {120, 1800, 1335, 375}},
        {"makeCurrentButton", "設定(&O)", "設定(O)", {120, 2640, 1335, 495}},
    };
    QWidget* panel = child<QWidget>(*d.jobListDialog, "buttonPanel");
    for (const auto& b : buttons) {
      QPushButton* button = child<QPushButton>(*d.jobListDialog, b.name);
      QCOMPARE(button->text(), b.caption);
      QCOMPARE(accessibleName(button), b.accessible);
      QCOMPARE(button->parentWidget(), panel);
      QCOMPARE(button->geometry(), QRect(b.twips.x() / 15, b.twips.y() / 15, qRound(b.twips.width() / 15.0),
                                         qRound(b.twips.height() / 15.0)));
      QCOMPARE(button->isDefault(), QByteArray(b.name) == "makeCurrentButton");
    }
    QVERIFY(!accessibleName(d.list()).isEmpty());
    QHeaderView* header = d.list()->header();
    QCOMPARE(d.list()->headerItem()->text(0), QStringLiteral("iniファイル名"));
    QCOMPARE(d.list()->headerItem()->text(1), QString());
    QCOMPARE(d.list()->headerItem()->text(2), QStringLiteral("抽出ジョブ名"));
    QVERIFY(header->isSectionHidden(0));
    QCOMPARE(header->sectionSize(1), gui::twipsToPx(*d.list(), 400));
    QCOMPARE(header->sectionSize(2), gui::twipsToPx(*d.list(), 3000));
  }

  void controls_theMarkColumnKeepsItsWidthWhateverTheFont() {
    // A larger font raises Qt's minimum section size above the 27 pixels of 400 twips.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSize(24);
    QApplication::setFont(large);
    {
      Dialogs d;
      d.jobListDialog->showJobList();
      QCOMPARE(d.list()->header()->sectionSize(1), gui::twipsToPx(*d.list(), 400));
      QCOMPARE(gui::twipsToPx(*d.list(), 400), 27);
    }
    QApplication::setFont(before);
  }

  void controls_theListShowsItsRowsToScreenReaders() {
    Dialogs d;
    d.writeThreeJobs();
    d.jobListDialog->showJobList();
    // The hidden file-name cell is there but silent, as it is blank to the eye.
    QCOMPARE(accessibleRows(d.list()), (QStringList{"||見積チェック", "|○|請求書", "||納品書"}));
  }

  void resize_followsTheClientSize() {
    Dialogs d;
    d.jobListDialog->showJobList();
    QCOMPARE(d.jobListDialog->size(), QSize(399, 223));  // 5985 x 3345 twips
    QWidget* panel = child<QWidget>(*d.jobListDialog, "buttonPanel");
    const int p = panel->width();
    QCOMPARE(p, 121);
    // The first arrangement, on showing.
    QCOMPARE(d.list()->size(), QSize(399 - p - 7, 223 - 10));
    QCOMPARE(panel->x(), 399 - p + 5);
    d.jobListDialog->resize(700, 500);
    QTRY_COMPARE(d.list()->size(), QSize(700 - p - 7, 500 - 10));
    QCOMPARE(panel->pos(), QPoint(700 - p + 5, 8));
    // Too small for the list: it keeps its size, the panel still follows.
    d.jobListDialog->resize(p + 5, 8);
    QTRY_COMPARE(panel->x(), 5 + 5);
    QCOMPARE(d.list()->size(), QSize(700 - p - 7, 500 - 10));
  }
};

QTEST_MAIN(JobListDialogTest)
#include "job_list_dialog_test.moc"
