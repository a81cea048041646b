// The window words the engine's failures in Japanese by their kind (the detail after it): in the
// marked rows of workbooks that could not be read or written back, in the status line as such a
// row is selected, and in the write-back message; file names are decoded as the list shows them.
#include <QFile>
#include <QTest>

#include "gui/failure_texts.h"
#include "gui/main_window_support.h"

using namespace tablinor;
using namespace tablinor::test;

// Checks the wording first on its own, through the text functions, and then in a real run over a
// folder with two unreadable books, one good file and one read-only file. The run's failures are
// followed from the row's note and mark to the message box and, once the row is selected, to the
// status line. The last test gives the status line a very long text and checks the window's width.
class FailureWordingTest : public QObject {
  Q_OBJECT

 private slots:
  void eachKindHasItsText() {
    const struct {
      ErrorCode kind;
      const char* text;
    } cases[] = {
        {ErrorCode::NotFound, "ファイルまたはシートが見つかりません"},
        {ErrorCode::Io, "ファイルを読み書きできません"},
        {ErrorCode::Unsupported, "この形式または機能には対応していません"},
        {ErrorCode::Damaged, "ファイルが壊れているか、形式が正しくありません"},
        {ErrorCode::Encrypted, "パスワードで保護されています"},
        {ErrorCode::TooLarge, "大きすぎるため扱えません"},
        {ErrorCode::BadAddress, "セルの指定が正しくありません"},
        {ErrorCode::Refused, "ブックを守るため、書き込みませんでした"},
        {ErrorCode::Busy, "ほかの処理が使用中です"},
    };
    for (const auto& c : cases) QCOMPARE(gui::failureKindText(c.kind), QString::fromUtf8(c.text));
    // The detail is put in full-width brackets after the kind's text; an empty detail, as in the
    // Busy case below, leaves the brackets out as well.
    QCOMPARE(gui::failureText(makeError(ErrorCode::Refused, "the file is read-only")),
             QStringLiteral("ブックを守るため、書き込みませんでした（the file is read-only）"));
    QCOMPARE(gui::failureText(makeError(ErrorCode::Busy, "")), QStringLiteral("ほかの処理が使用中です"));
  }

  void pathsAreDecodedAsTheListShowsNames() {
    // Bytes that are not UTF-8 are read as Shift_JIS, in folder names too, while the last path
    // here is valid UTF-8 and stays as it is.
    QCOMPARE(gui::shownPath("/tmp/\x8c\xa9\x90\xcf/\x8c\xa9\x90\xcf.xlsx"), QStringLiteral("/tmp/見積/見積.xlsx"));
    // 8F begins a two-byte character that the dot cannot complete, so it is shown as U+FFFD and
    // its hex digits, and the rest of the name is kept.
    QCOMPARE(gui::shownPath("/tmp/a\x8f.xlsx"), QStringLiteral("/tmp/a\uFFFD8F.xlsx"));
    QCOMPARE(gui::shownPath("/tmp/見積.xlsx"), QStringLiteral("/tmp/見積.xlsx"));
  }

  void unreadAndUnwrittenRowsAreMarkedAndSayWhy() {
    Setup setup;
    setup.writeJob(QStringLiteral("置換"), {"A1,a,b,データ置換"});
    const QString folder = setup.dir.filePath(QStringLiteral("r"));
    // The names begin with a_ to d_ to fix the order of the rows, which the table below numbers 0
    // to 3.
    writeBytes(folder + QStringLiteral("/a_broken.xlsx"), "PK\x03\x04 not a zip at all");
    writeBytes(folder + QStringLiteral("/b_other.xlsx"),
               fileBytes(fixturePath(QStringLiteral("encrypted/other.xlsx"))));
    writeBytes(folder + QStringLiteral("/c_fine.csv"), "a1\r\n");
    const QString readOnly = folder + QStringLiteral("/d_read_only.csv");
    writeBytes(readOnly, "a1\r\n");
    // Taking away the write permission lets the file be read and listed like c_fine.csv; only its
    // write-back fails.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    auto form = setup.form();
    form->startUp(QString());
    form->show();
    auto& w = form->controls();
    w.offerSaveCheck->setChecked(false);
    w.extensionCombo->setEditText(QStringLiteral("xlsx,csv"));
    w.folderEdit->setText(folder);
    w.runButton->click();

    QCOMPARE(columnTexts(*w.resultList, 1),
             QStringList({"a_broken.xlsx", "b_other.xlsx", "c_fine.csv", "d_read_only.csv"}));
    const struct {
      int row;
      const char* noteStart;  // empty: not marked
    } rows[] = {
        {0, "ファイルが壊れているか、形式が正しくありません（"},
        {1, "パスワードで保護されています（"},
        {2, ""},
        {3, "ブックを守るため、書き込みませんでした（"},
    };
    for (const auto& r : rows) {
      const QString note = QString::fromStdString(w.resultList->item(r.row).note);
      const QModelIndex first = w.resultList->model()->index(r.row, 0);
      // The mark is the icon in the first column; it must be there exactly when the row has a
      // note.
      const bool marked = !first.data(Qt::DecorationRole).isNull();
      if (*r.noteStart) {
        QVERIFY2(note.startsWith(QString::fromUtf8(r.noteStart)), qPrintable(note));
        QVERIFY(marked);
      } else {
        QCOMPARE(note, QString());
        QVERIFY(!marked);
      }
    }
    QVERIFY(QString::fromStdString(w.resultList->item(3).note).contains(QStringLiteral("the file is read-only")));
    // The read-only file's write-back failure is said in the window's language, the file named.
    QCOMPARE(setup.prompts.kinds(), QStringList({"critical"}));
    // The two unreadable books bring up no message box: they are only marked. The one box is for
    // the write-back that failed, and it says that the file is unchanged.
    QVERIFY2(setup.prompts.shown[0].text.startsWith(
                 QStringLiteral("ブックへの書き込みに失敗しました。ファイルは元のままです。\r\n") + readOnly +
                 QStringLiteral("\r\nブックを守るため、書き込みませんでした（")),
             qPrintable(setup.prompts.shown[0].text));

    // The status keeps "完了" until a marked row is selected; then it says why.
    QCOMPARE(form->statusText(), QStringLiteral("完了"));
    // The unmarked row is selected first, to show that a selection alone does not change the
    // status.
    w.resultList->setCurrentIndex(w.resultList->model()->index(2, 0));
    QCOMPARE(form->statusText(), QStringLiteral("完了"));
    w.resultList->setCurrentIndex(w.resultList->model()->index(1, 0));
    QVERIFY2(form->statusText().startsWith(QStringLiteral("b_other.xlsx：パスワードで保護されています（")),
             qPrintable(form->statusText()));
  }

  void aLongStatusNeverWidensTheWindow() {
    Setup setup;
    auto form = setup.form();
    form->startUp(QString());
    form->show();
    const int width = form->width();
    form->setStatusText(std::string(400, 'x'));
    // A change of layout waits for the event loop; without this pass the width would be compared
    // before the window could grow.
    QCoreApplication::processEvents();
    QCOMPARE(form->width(), width);
    // The label keeps the whole text, so the width is not held by cutting it.
    QCOMPARE(form->controls().statusLabel->text(), QString(400, QLatin1Char('x')));
  }
};

QTEST_MAIN(FailureWordingTest)
#include "failure_wording_test.moc"
