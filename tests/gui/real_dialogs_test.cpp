// The real prompts, driven as a person would: Qt's message boxes (no title of their own, the
// icon, Japanese standard buttons), the save dialog (the filter, the offered path, no overwrite
// question) and the folder dialog (the initial folder selected, the status line).
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/application_setup.h"
#include "gui/main_window_support.h"
#include "gui/qt_platform_prompts.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Runs `act` on the first modal dialog that appears; closes any dialog still open after 10 s so a
// failing test cannot hang.
void whenModal(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  auto* started = new QElapsedTimer;
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, started, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal) {
      poll->stop();
      act(modal);
    } else if (started->elapsed() > 10000) {
      poll->stop();
    } else {
      return;
    }
    poll->deleteLater();
    delete started;
  });
  poll->start(20);
  QTimer::singleShot(15000, [] {
    if (auto* stuck = qobject_cast<QDialog*>(QApplication::activeModalWidget())) stuck->reject();
  });
}

void clickButton(QWidget* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>())
    if (button->text().remove(QLatin1Char('&')).startsWith(text)) {
      button->click();
      return;
    }
  QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

}  // namespace

class RealDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gui::setUpApplication(*qApp); }
  void questionBoxHasTheApplicationsTitleAndJapaneseButtons();
  void criticalBoxBreaksLinesAtCrLf();
  void nameFilters();
  void saveDialogOffersTheLastPathAndNeverAsksToOverwrite();
  void folderDialogOpensOnTheFolderAndShowsItInTheStatusLine();
  void folderDialogCancelled();
  void qtsOwnTextsAreJapanese();
};

void RealDialogsTest::questionBoxHasTheApplicationsTitleAndJapaneseButtons() {
  gui::QtPlatformPrompts prompts;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  whenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    clickButton(box, QStringLiteral("はい"));
  });
  QVERIFY(prompts.question(nullptr, QStringLiteral("本当にリスト一覧をクリアしても宜しいですか?")));
  QCOMPARE(title, QStringLiteral("Tablinor"));
  QCOMPARE(text, QStringLiteral("本当にリスト一覧をクリアしても宜しいですか?"));
  QCOMPARE(icon, QMessageBox::Information);
  buttons.sort();
  QCOMPARE(buttons.size(), 2);
  QVERIFY(buttons.join(QLatin1Char(' ')).contains(QStringLiteral("いいえ")));

  whenModal([&](QWidget* modal) { clickButton(modal, QStringLiteral("いいえ")); });
  QVERIFY(!prompts.question(nullptr, QStringLiteral("本当にリスト一覧をクリアしても宜しいですか?")));
}

void RealDialogsTest::criticalBoxBreaksLinesAtCrLf() {
  gui::QtPlatformPrompts prompts;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  whenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  prompts.critical(nullptr, QStringLiteral("処理中は終了できません！\r\nｷｬﾝｾﾙを押して中断してから終了してください"));
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(text, QStringLiteral("処理中は終了できません！\nｷｬﾝｾﾙを押して中断してから終了してください"));
}

void RealDialogsTest::nameFilters() {
  QCOMPARE(
      gui::nameFiltersOf(QStringLiteral("CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*")),
      QStringList({"CSVファイル(*.csv)", "txtファイル(*.txt)", "全てのファイル(*.*)"}));
  QCOMPARE(gui::nameFiltersOf(QStringLiteral("Text|*.txt")), QStringList({"Text (*.txt)"}));
}

void RealDialogsTest::saveDialogOffersTheLastPathAndNeverAsksToOverwrite() {
  QTemporaryDir dir;
  const QString existing = dir.filePath(QStringLiteral("old.csv"));
  writeBytes(existing, "old");
  gui::QtPlatformPrompts prompts;
  QStringList filters;
  QString offered;
  bool questionAppeared = false;
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    filters = dialog->nameFilters();
    offered = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    static_cast<QDialog*>(dialog)->accept();
    questionAppeared = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
  });
  const auto chosen = prompts.saveFile(
      nullptr, {QStringLiteral("CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*"), existing,
                gui::SaveFileOptions{.folderMustExist = true, .fileMustExist = true}});
  QCOMPARE(filters, gui::nameFiltersOf(
                        QStringLiteral("CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*")));
  QCOMPARE(offered, QStringLiteral("old.csv"));
  QVERIFY(!questionAppeared);
  QVERIFY(chosen.has_value());
  QCOMPARE(*chosen, existing);

  whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  QVERIFY(!prompts
               .saveFile(nullptr,
                         {QStringLiteral("CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*"),
                          existing, gui::SaveFileOptions{.folderMustExist = true, .fileMustExist = true}})
               .has_value());
}

void RealDialogsTest::folderDialogOpensOnTheFolderAndShowsItInTheStatusLine() {
  QTemporaryDir dir;
  const QString start = dir.filePath(QStringLiteral("開始"));
  QDir().mkpath(start + QStringLiteral("/sub"));
  gui::QtPlatformPrompts prompts;
  gui::FolderPicker shbf(prompts);
  shbf.setTitle(QStringLiteral("フォルダ参照"));
  shbf.setInitialFolder(start);
  shbf.setFlags(0);
  shbf.setShowStatus(true);
  QString title, status, directory;
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    title = dialog->windowTitle();
    directory = dialog->directory().absolutePath();
    auto* line = dialog->findChild<QLabel*>(QStringLiteral("browseStatus"));
    QVERIFY(line);
    QTRY_COMPARE(line->text(), start);
    status = line->text();
    // Moving to another folder, as a click on it does, shows its path.
    dialog->setDirectory(start);
    auto* model = dialog->findChild<QFileSystemModel*>();
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    const QString sub = start + QStringLiteral("/sub");
    QTRY_VERIFY(model->index(sub).isValid() && view->rootIndex() == model->index(start));
    view->setCurrentIndex(model->index(sub));
    QTRY_COMPARE(line->text(), start + QStringLiteral("/sub"));
    static_cast<QDialog*>(dialog)->accept();
  });
  const auto chosen = shbf.browse();
  QCOMPARE(title, QStringLiteral("フォルダ参照"));
  QCOMPARE(directory, dir.path());
  QCOMPARE(status, start);
  QVERIFY(chosen.ok());
  QCOMPARE(chosen.value(), start + QStringLiteral("/sub"));
}

void RealDialogsTest::folderDialogCancelled() {
  gui::QtPlatformPrompts prompts;
  gui::FolderPicker shbf(prompts);
  shbf.setInitialFolder(QDir::tempPath());
  shbf.setShowStatus(true);
  whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  const auto chosen = shbf.browse();
  QVERIFY(chosen.ok());
  QCOMPARE(chosen.value(), QString());
}

void RealDialogsTest::qtsOwnTextsAreJapanese() {
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm")))
    QSKIP("Qt's Japanese translations (Debian qt6-translations-l10n) are not installed: Qt's texts stay English");
  // The folder picker's type column: Qt 6 asks in a context that Debian's catalogue lacks.
  QTemporaryDir dir;
  QFileSystemModel model;
  QCOMPARE(model.iconProvider()->type(QFileInfo(dir.path())), QStringLiteral("フォルダ"));
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("アドレス:"));
  // Everything else is left alone.
  QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "no such text"), QStringLiteral("no such text"));
}

QTEST_MAIN(RealDialogsTest)
#include "real_dialogs_test.moc"
