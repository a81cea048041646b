// The folder picker behind the browse command (button, menu item, empty-folder run), its
// callback's two duties, its failures, and the lock of the folder box.
#include <QTest>

#include "gui/folder_picker.h"
#include "gui/main_window_support.h"

using namespace tablinor;
using namespace tablinor::test;

class FolderPickerTest : public QObject {
  Q_OBJECT

 private slots:
  void browseCommandFillsTheFolderBoxAndStartsNothing();
  void callbackSelectsTheInitialFolderAndShowsEachSelection();
  void cancelAndFailure();
  void effectiveFlags();
  void rightClickOnTheLabelTogglesTheLockAndLeavingTheBoxLocksIt();
  void lockWorksDuringARun();
};

void FolderPickerTest::browseCommandFillsTheFolderBoxAndStartsNothing() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.folderEdit->setText(QStringLiteral("/start/here"));
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Chosen, QStringLiteral("/chosen/フォルダ"), {}},
                                 {gui::BrowseOutcome::Chosen, QStringLiteral("/by/menu"), {}}};
  c.browseButton->click();
  QCOMPARE(c.folderEdit->text(), QStringLiteral("/chosen/フォルダ"));
  const gui::BrowseRequest& request = setup.prompts.browseRequests[0];
  QCOMPARE(request.title, QStringLiteral("フォルダ参照"));
  QVERIFY(request.owner == form.get());
  QCOMPARE(request.flags, 5u);  // only file-system folders, with a status line
  QCOMPARE(request.callbackData, QStringLiteral("/start/here"));
  QCOMPARE(request.root, QString());
  QCOMPARE(form->passes, 0);

  c.openFolderAction->trigger();
  QCOMPARE(c.folderEdit->text(), QStringLiteral("/by/menu"));
  QCOMPARE(setup.prompts.browseRequests[1].callbackData, QStringLiteral("/chosen/フォルダ"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse", "browse"}));
}

void FolderPickerTest::callbackSelectsTheInitialFolderAndShowsEachSelection() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  auto& c = form->controls();
  c.folderEdit->setText(QStringLiteral("/no/such/folder"));
  setup.prompts.browseAnswers = {
      {gui::BrowseOutcome::Cancelled, QString(), {QStringLiteral("/a"), QString(), QStringLiteral("/a/b")}}};
  c.browseButton->click();
  const auto& seen = setup.prompts.browsesSeen[0];
  // A text that names no folder is sent as the selection all the same.
  QCOMPARE(seen.selections, std::vector<QString>({QStringLiteral("/no/such/folder")}));
  QCOMPARE(seen.statusTexts, std::vector<QString>({QStringLiteral("/a"), QString(), QStringLiteral("/a/b")}));

  // Without the status line the callback leaves it alone.
  FakePrompts prompts;
  prompts.browseAnswers = {{gui::BrowseOutcome::Cancelled, QString(), {QStringLiteral("/a")}}};
  gui::FolderPicker shbf(prompts);
  shbf.setInitialFolder(QStringLiteral("/i"));
  shbf.setShowStatus(false);
  const auto result = shbf.browse();
  QVERIFY(result.ok());
  QCOMPARE(result.value(), QString());
  QCOMPARE(prompts.browsesSeen[0].selections, std::vector<QString>({QStringLiteral("/i")}));
  QVERIFY(prompts.browsesSeen[0].statusTexts.empty());
}

void FolderPickerTest::cancelAndFailure() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  auto& c = form->controls();
  c.folderEdit->setText(QStringLiteral("/kept"));
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Cancelled, QString(), {}},
                                 {gui::BrowseOutcome::Failed, QString(), {}}};
  c.browseButton->click();
  QCOMPARE(c.folderEdit->text(), QStringLiteral("/kept"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse"}));
  c.browseButton->click();
  QCOMPARE(c.folderEdit->text(), QStringLiteral("/kept"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse", "browse", "critical"}));
  QCOMPARE(setup.prompts.shown.back().text, QStringLiteral("何かしらエラーが発生しました。(フォルダ参照）"));
}

void FolderPickerTest::effectiveFlags() {
  FakePrompts prompts;
  gui::FolderPicker shbf(prompts);
  shbf.setFlags(0);
  shbf.setShowStatus(false);
  QCOMPARE(shbf.effectiveFlags(), 1u);
  shbf.setShowStatus(true);
  QCOMPARE(shbf.effectiveFlags(), 5u);
  shbf.setFlags(0x40);
  QCOMPARE(shbf.effectiveFlags(), 0x44u);
}

void FolderPickerTest::rightClickOnTheLabelTogglesTheLockAndLeavingTheBoxLocksIt() {
  Setup setup;
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  auto& c = form->controls();
  QVERIFY(!c.folderEdit->isEnabled());
  QTest::mouseClick(c.folderLabel, Qt::LeftButton);
  QVERIFY(!c.folderEdit->isEnabled());
  QTest::mouseClick(c.folderLabel, Qt::RightButton);
  QVERIFY(c.folderEdit->isEnabled());
  QVERIFY(!c.folderEdit->hasFocus());  // the focus does not move
  QTest::mouseClick(c.folderLabel, Qt::RightButton);
  QVERIFY(!c.folderEdit->isEnabled());

  QTest::mouseClick(c.folderLabel, Qt::RightButton);
  c.folderEdit->setFocus();
  QTest::keyClicks(c.folderEdit, QStringLiteral("/typed"));
  c.runButton->setFocus();
  QVERIFY(!c.folderEdit->isEnabled());
  QCOMPARE(c.folderEdit->text(), QStringLiteral("/typed"));

  // Every reset locks the box again.
  QTest::mouseClick(c.folderLabel, Qt::RightButton);
  form->reset();
  QVERIFY(!c.folderEdit->isEnabled());
}

void FolderPickerTest::lockWorksDuringARun() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.xls", "b.xls", "c.xls"});
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& c = form->controls();
  c.offerSaveCheck->setChecked(false);
  c.folderEdit->setText(folder);
  bool unlocked = false;
  form->onPass = [&](int pass) {
    if (pass != 1) return;
    QTest::mouseClick(c.folderLabel, Qt::RightButton);
    unlocked = c.folderEdit->isEnabled();
    c.folderEdit->setText(QStringLiteral("/typed/during/the/run"));
  };
  c.runButton->click();
  QVERIFY(unlocked);
  QCOMPARE(c.resultList->itemCount(), 3);  // the run kept the folder it started with
}

QTEST_MAIN(FolderPickerTest)
#include "folder_picker_test.moc"
