// The job editor, opened from the job list dialog as a user opens it (追加, 変更), its boxes
// typed into, its questions answered by the scripted fake; the job files, the catalogue and the
// current-job file compared byte for byte with what the Windows program writes.
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QtTest>
#include <memory>

#include "gui/fakes.h"
#include "gui/job_dialogs_support.h"
#include "gui/job_list_dialog.h"

using namespace tablinor;
using namespace tablinor::test;
using gui::JobListDialog;

namespace {

struct Dialogs : JobDialogs {
  QLineEdit* name() { return child<QLineEdit>(*editor(), "jobNameEdit"); }
  QPlainTextEdit* specs() { return child<QPlainTextEdit>(*editor(), "specificationEdit"); }

  // 追加 with the name and the lines typed (Enter between lines), OK, and the question answered.
  void addJob(const QString& jobName, const QStringList& lines, bool yes = true) {
    click(*jobListDialog, "addButton");
    QVERIFY(editor()->isVisible());
    name()->setText(jobName);
    typeLines(lines);
    prompts.answers.push_back(yes);
    click(*editor(), "okButton");
  }
  void typeLines(const QStringList& lines) {
    specs()->setFocus();
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(specs(), Qt::Key_Return);
      specs()->insertPlainText(lines[i]);
    }
  }
  // 変更 of `row`.
  void openChange(int row) {
    clickRow(row);
    click(*jobListDialog, "changeButton");
    QVERIFY(editor()->isVisible());
  }
};

}  // namespace

class JobEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void add_firstJobBecomesOneIniAndTheCurrentJob() {
    Dialogs d;
    d.jobListDialog->showJobList();
    d.addJob("見積,2024", {"A1", "B2,税込,税抜", "C3,a,b,データ置換"});
    QCOMPARE(d.prompts.kinds(), QStringList{"question"});
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("設定を新規追加しますか？"));
    QVERIFY(!d.editor()->isVisible());
    QVERIFY(d.jobListDialog->isVisible());
    QCOMPARE(d.folder.read("config/1.ini").value(), sjis("A1\r\nB2,税込,税抜\r\nC3,a,b,データ置換\r\n"));
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,見積，2024\r\n\r\n"));
    QCOMPARE(d.folder.read("default.ini").value(), sjis("1.ini,見積，2024\r\n"));
    // The new row is selected but carries no mark until the dialog opens again.
    QCOMPARE(d.rows(), QStringList{"1.ini||見積，2024"});
    QCOMPARE(d.selectedRow(), 0);
    QVERIFY(d.host.defaultIniAtReset.empty());
  }

  void add_takesTheLowestFreeNumber_data() {
    QTest::addColumn<QStringList>("jobFiles");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1 and 2 present, 2 not in the catalogue")
        << QStringList{"1.ini", "2.ini"} << QStringList{} << "3.ini";
    QTest::newRow("a gap") << QStringList{"1.ini", "3.ini"} << QStringList{} << "2.ini";
    QTest::newRow("a folder named 3.ini cannot hold the job")
        << QStringList{"1.ini", "2.ini"} << QStringList{"3.ini"} << "4.ini";
  }
  void add_takesTheLowestFreeNumber() {
    QFETCH(QStringList, jobFiles);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    Dialogs d;
    d.folder.write("config.ini", "1.ini,one\r\n\r\n");
    for (const QString& f : jobFiles) d.folder.write("config/" + f.toStdString(), "A1\r\n");
    for (const QString& f : folders) std::filesystem::create_directories(d.folder.path() / "config" / f.toStdString());
    d.jobListDialog->showJobList();
    d.addJob("new", {"Z9"});
    const std::string file = expected.toStdString();
    QCOMPARE(d.folder.read("config.ini").value(), "1.ini,one\r\n" + file + ",new\r\n\r\n");
    QCOMPARE(d.folder.read("config/" + file).value(), std::string("Z9\r\n"));
  }

  void add_aDeletedJobsNumberIsTakenAgain() {
    Dialogs d;
    d.jobListDialog->showJobList();
    d.addJob("one", {"A1"});
    d.addJob("two", {"B2"});
    d.addJob("three", {"C3"});
    d.clickRow(1);
    d.prompts.answers.push_back(true);
    click(*d.jobListDialog, "deleteButton");
    QVERIFY(!d.folder.exists("config/2.ini"));
    d.addJob("four", {"D4"});
    QCOMPARE(d.folder.read("config.ini").value(), std::string("1.ini,one\r\n3.ini,three\r\n2.ini,four\r\n\r\n"));
    QCOMPARE(d.folder.read("config/2.ini").value(), std::string("D4\r\n"));
    // Only the first job ever made itself current.
    QCOMPARE(d.folder.read("default.ini").value(), std::string("1.ini,one\r\n"));
  }

  void add_answeredNoStoresNothingButRewritesTheCatalogue() {
    Dialogs d;
    d.folder.write("config.ini", "1.ini,one\r\n2.ini,two\r\nbad\r\n");
    d.folder.write("default.ini", "2.ini,two\r\n");
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "upButton");  // two before one
    d.addJob("three", {"C3"}, false);
    QVERIFY(!d.editor()->isVisible());
    QCOMPARE(d.rows(), (QStringList{"2.ini|○|two", "1.ini||one"}));
    QVERIFY(!d.folder.exists("config/1.ini"));
    QCOMPARE(d.folder.read("config.ini").value(), std::string("2.ini,two\r\n1.ini,one\r\n\r\n"));
    QCOMPARE(d.folder.read("default.ini").value(), std::string("2.ini,two\r\n"));
  }

  void add_aSecondJobLeavesTheCurrentJobFileAlone() {
    Dialogs d;
    d.jobListDialog->showJobList();
    d.addJob("one", {"A1"});
    d.folder.write("default.ini", "written,elsewhere\r\n");
    d.addJob("two", {"B2"});
    QCOMPARE(d.folder.read("default.ini").value(), std::string("written,elsewhere\r\n"));
    QCOMPARE(d.selectedRow(), 1);
  }

  void ok_withTheOnlyJobMakesItCurrentEvenWhenAnsweredNo() {
    Dialogs d;
    d.folder.write("config.ini", sjis("1.ini,見積\r\n\r\n"));
    d.folder.write("default.ini", sjis("7.ini,別のジョブ\r\n"));
    d.folder.write("config/1.ini", "A1\r\n");
    d.jobListDialog->showJobList();
    d.openChange(0);
    d.name()->setText("changed");
    d.prompts.answers.push_back(false);
    click(*d.editor(), "okButton");
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("設定を更新しますか？"));
    QCOMPARE(d.folder.read("default.ini").value(), sjis("1.ini,見積\r\n"));
    QCOMPARE(d.folder.read("config/1.ini").value(), std::string("A1\r\n"));
    QCOMPARE(d.rows(), QStringList{"1.ini||見積"});
  }

  void change_ofTheOnlyJobRenamesItInTheCurrentJobFile() {
    Dialogs d;
    d.folder.write("config.ini", sjis("1.ini,見積\r\n\r\n"));
    d.folder.write("default.ini", sjis("1.ini,見積\r\n"));
    const std::string jobFile = sjis("A1\r\n\r\nB2,請求,御請求\r\n");
    d.folder.write("config/1.ini", jobFile);
    d.jobListDialog->showJobList();
    d.openChange(0);
    d.name()->setText("請求,見積");
    d.prompts.answers.push_back(true);
    click(*d.editor(), "okButton");
    QCOMPARE(d.rows(), QStringList{"1.ini|○|請求，見積"});
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,請求，見積\r\n\r\n"));
    QCOMPARE(d.folder.read("default.ini").value(), sjis("1.ini,請求，見積\r\n"));
    // Unchanged text comes back with the empty line the editor showed after the last one.
    QCOMPARE(d.folder.read("config/1.ini").value(), jobFile + "\r\n");
  }

  void change_readsAJobFileByTheSameRuleAsARun_data() {
    QTest::addColumn<QByteArray>("jobFile");
    QTest::addColumn<QString>("shownText");  // the editor's text; empty when it does not open
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("UTF-8 without a BOM") << QByteArray("C3,サイズ\nB2,株式会社,(株),データ置換\n")
                                         << QStringLiteral("C3,サイズ\r\nB2,株式会社,(株),データ置換\r\n")
                                         << QStringList();
    QTest::newRow("a line neither CP932 nor UTF-8")
        << QByteArray("A1\r\nB2\r\n\x85\x40\r\n") << QString()
        << QStringList{QStringLiteral("抽出ジョブ「見積」の 3 行目は CP932 でも UTF-8 でもないため読み込めません。\r\n"
                                      "3 行目から後のセル指定は使われません。")};
  }

  void change_readsAJobFileByTheSameRuleAsARun() {
    QFETCH(QByteArray, jobFile);
    QFETCH(QString, shownText);
    QFETCH(QStringList, messages);
    Dialogs d;
    d.folder.write("config.ini", sjis("1.ini,見積\r\n\r\n"));
    d.folder.write("config/1.ini", jobFile.toStdString());
    d.jobListDialog->showJobList();
    d.clickRow(0);
    click(*d.jobListDialog, "changeButton");
    QStringList shown;
    for (const auto& prompt : d.prompts.shown)
      if (prompt.kind == QStringLiteral("critical")) shown << prompt.text;
    QCOMPARE(shown, messages);
    // The editor opens only on the whole file: saving a part of it would lose the rest.
    QCOMPARE(d.editor()->isVisible(), !shownText.isEmpty());
    if (!shownText.isEmpty())
      QCOMPARE(d.specs()->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")), shownText);
    QCOMPARE(QByteArray::fromStdString(d.folder.read("config/1.ini").value()), jobFile);
  }

  void change_withTwoJobsKeepsTheCurrentJobFile() {
    Dialogs d;
    d.folder.write("config.ini", "1.ini,one\r\n2.ini,two\r\n\r\n");
    d.folder.write("default.ini", "2.ini,two\r\n");
    d.folder.write("config/1.ini", "A1\r\n");
    d.folder.write("config/2.ini", "B2\r\n");
    d.jobListDialog->showJobList();
    d.openChange(1);
    d.name()->setText("renamed");
    d.specs()->setPlainText("C3\nD4");
    d.prompts.answers.push_back(true);
    click(*d.editor(), "okButton");
    QCOMPARE(d.folder.read("config.ini").value(), std::string("1.ini,one\r\n2.ini,renamed\r\n\r\n"));
    QCOMPARE(d.folder.read("default.ini").value(), std::string("2.ini,two\r\n"));
    QCOMPARE(d.folder.read("config/2.ini").value(), std::string("C3\r\nD4\r\n"));
    QCOMPARE(d.rows(), (QStringList{"1.ini||one", "2.ini|○|renamed"}));
    QCOMPARE(d.selectedRow(), 1);
  }

  void ok_refusesAnEmptyNameButTakesBlanks() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "addButton");
    d.typeLines({"A1"});
    click(*d.editor(), "okButton");
    QCOMPARE(d.prompts.kinds(), QStringList{"information"});
    QCOMPARE(d.prompts.shown[0].text, QStringLiteral("抽出ジョブ名が設定されていません"));
    QVERIFY(d.editor()->isVisible());
    QVERIFY(!d.folder.exists("config.ini"));
    QVERIFY(!d.folder.exists("config/1.ini"));

    d.name()->setText("  ");
    d.prompts.answers.push_back(true);
    click(*d.editor(), "okButton");
    QVERIFY(!d.editor()->isVisible());
    QCOMPARE(d.folder.read("config.ini").value(), std::string("1.ini,  \r\n\r\n"));
  }

  void cancelAndCloseBox_writeNothing() {
    Dialogs d;
    d.folder.write("config.ini", "1.ini,one\r\nbad\r\n");
    d.folder.write("config/1.ini", "A1\r\n");
    d.jobListDialog->showJobList();
    d.openChange(0);
    d.name()->setText("changed");
    d.specs()->setPlainText("changed");
    click(*d.editor(), "cancelButton");
    QVERIFY(!d.editor()->isVisible());
    d.openChange(0);
    d.name()->setText("changed");
    d.editor()->close();
    QVERIFY(!d.editor()->isVisible());
    click(*d.jobListDialog, "addButton");
    d.name()->setText("new");
    click(*d.editor(), "cancelButton");
    QVERIFY(d.prompts.shown.empty());
    QCOMPARE(d.rows(), QStringList{"1.ini||one"});
    QCOMPARE(d.folder.read("config.ini").value(), std::string("1.ini,one\r\nbad\r\n"));
    QCOMPARE(d.folder.read("config/1.ini").value(), std::string("A1\r\n"));
    QVERIFY(!d.folder.exists("default.ini"));
    QVERIFY(!d.folder.exists("config/2.ini"));
    QVERIFY(d.jobListDialog->isVisible());
  }

  void text_outsideCp932IsWrittenAsUtf8WithBom() {
    Dialogs d;
    d.jobListDialog->showJobList();
    d.addJob("報告", {"A1,✓,済", "B2"});
    QCOMPARE(d.folder.read("config/1.ini").value(), std::string("\xEF\xBB\xBF"
                                                                "A1,✓,済\r\nB2\r\n"));
    QCOMPARE(d.folder.read("config.ini").value(), sjis("1.ini,報告\r\n\r\n"));
  }

  void text_keepsWhatWasTyped() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "addButton");
    d.name()->setText(QStringLiteral(" a\u00A0b "));
    d.specs()->setFocus();
    QTest::keyClicks(d.specs(), "A1, x ");
    QTest::keyClick(d.specs(), Qt::Key_Return);
    QTest::keyClick(d.specs(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(d.specs(), "B2");
    QTest::keyClick(d.specs(), Qt::Key_Return);
    d.prompts.answers.push_back(true);
    click(*d.editor(), "okButton");
    QCOMPARE(d.folder.read("config/1.ini").value(), std::string("A1, x \r\n\r\nB2\r\n\r\n"));
    // No-break space has no CP932 code: the catalogue keeps it in UTF-8.
    QCOMPARE(d.folder.read("config.ini").value(), std::string("\xEF\xBB\xBF"
                                                              "1.ini, a\xC2\xA0"
                                                              "b \r\n\r\n"));
  }

  void keys_enterDoesNotConfirmAndEscDoesNotCancel() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "addButton");
    d.name()->setText("x");
    QTest::keyClick(d.name(), Qt::Key_Return);
    QTest::keyClick(d.name(), Qt::Key_Escape);
    QTest::keyClick(d.specs(), Qt::Key_Escape);
    QVERIFY(d.editor()->isVisible());
    QVERIFY(d.prompts.shown.empty());
    // Enter on the focused OK button presses it.
    QPushButton* ok = child<QPushButton>(*d.editor(), "okButton");
    ok->setFocus();
    d.prompts.answers.push_back(false);
    QTest::keyClick(ok, Qt::Key_Return);
    QCOMPARE(d.prompts.kinds(), QStringList{"question"});
    QVERIFY(!d.editor()->isVisible());
  }

  void focus_opensInTheJobNameBox() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "addButton");
    QCOMPARE(d.editor()->focusWidget(), d.name());
    child<QPushButton>(*d.editor(), "cancelButton")->setFocus();
    click(*d.editor(), "cancelButton");
    click(*d.jobListDialog, "addButton");
    QCOMPARE(d.editor()->focusWidget(), d.name());
  }

  void controls_captionsNamesAndPlaces() {
    Dialogs d;
    QDialog* editor = d.editor();
    QCOMPARE(editor->windowTitle(), QStringLiteral("抽出セル情報作成"));
    QCOMPARE(child<QGroupBox>(*editor, "jobNameFrame")->title(), QStringLiteral("抽出ジョブ名"));
    QCOMPARE(child<QGroupBox>(*editor, "specificationFrame")->title(), QStringLiteral("抽出セルデータ"));
    QCOMPARE(child<QPushButton>(*editor, "okButton")->text(), QStringLiteral("OK"));
    QCOMPARE(child<QPushButton>(*editor, "cancelButton")->text(), QStringLiteral("キャンセル"));
    QCOMPARE(accessibleName(d.name()), QStringLiteral("抽出ジョブ名"));
    QCOMPARE(accessibleName(d.specs()), QStringLiteral("抽出セルデータ"));
    QCOMPARE(accessibleName(child<QPushButton>(*editor, "cancelButton")), QStringLiteral("キャンセル"));
    QCOMPARE(d.name()->parentWidget()->objectName(), QStringLiteral("jobNameFrame"));
    QCOMPARE(d.specs()->parentWidget()->objectName(), QStringLiteral("specificationFrame"));
    QCOMPARE(d.specs()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(d.specs()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(d.specs()->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Designed places, before the first arrangement (twips / 15).
    QCOMPARE(editor->size(), QSize(221, 398));
    QCOMPARE(child<QWidget>(*editor, "specificationFrame")->geometry(), QRect(8, 56, 201, 289));
    QCOMPARE(child<QWidget>(*editor, "buttonPanel")->geometry(), QRect(-16, 352, 241, 41));
    QCOMPARE(child<QWidget>(*editor, "okButton")->geometry(), QRect(48, 8, 73, 25));
  }

  void resize_followsTheRulesAboveTheThresholds() {
    Dialogs d;
    d.jobListDialog->showJobList();
    click(*d.jobListDialog, "addButton");
    QDialog* editor = d.editor();
    QWidget* panel = child<QWidget>(*editor, "buttonPanel");
    QWidget* frame1 = child<QWidget>(*editor, "jobNameFrame");
    QWidget* frame2 = child<QWidget>(*editor, "specificationFrame");
    // Shown at its designed size and arranged at once (the outer size adds the frame, 210 x 460
    // twips): the name frame grows to the outer width - 350 twips.
    QCOMPARE(editor->size(), QSize(221, 398));
    QCOMPARE(frame1->width(), 212);
    QCOMPARE(d.name()->width(), 182);

    editor->resize(400, 500);
    QTRY_COMPARE(panel->pos(), QPoint((400 - 241) / 2, 500 - 41));
    QCOMPARE(frame2->height(), 500 - 100);
    QCOMPARE(d.specs()->height(), 500 - 100 - 33);
    QCOMPARE(frame1->width(), 400 - 9);  // (6000 + 210 - 350) twips
    QCOMPARE(d.name()->width(), 400 - 9 - 30);
    QCOMPARE(frame2->width(), frame1->width());
    QCOMPARE(d.specs()->width(), d.name()->width());

    // 186 x 236 px are an outer size of exactly 3000 x 4000 twips: not above, nothing moves.
    editor->resize(186, 236);
    QTRY_COMPARE(editor->size(), QSize(186, 236));
    QCOMPARE(panel->pos(), QPoint((400 - 241) / 2, 500 - 41));
    QCOMPARE(frame2->size(), QSize(400 - 9, 500 - 100));
    QCOMPARE(frame1->width(), 400 - 9);

    editor->resize(187, 237);
    QTRY_COMPARE(panel->y(), 237 - 41);
    QCOMPARE(panel->x(), (187 - 241) / 2);
    QCOMPARE(frame2->height(), 237 - 100);
    QCOMPARE(frame1->width(), 187 - 9);
  }
};

QTEST_MAIN(JobEditorTest)
#include "job_editor_test.moc"
