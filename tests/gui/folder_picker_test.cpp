// The folder picker behind the browse command (button, menu item, empty-folder run), its
// callback's two duties, its failures, and the lock of the folder box.
#include <QTest>

#include "gui/folder_picker.h"
#include "gui/form1_support.h"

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
  form->Form_Load(QString());
  form->show();
  auto& c = form->controls();
  c.Text1->setText(QStringLiteral("/start/here"));
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Chosen, QStringLiteral("/chosen/フォルダ"), {}},
                                 {gui::BrowseOutcome::Chosen, QStringLiteral("/by/menu"), {}}};
  c.Command1->click();
  QCOMPARE(c.Text1->text(), QStringLiteral("/chosen/フォルダ"));
  const gui::BrowseRequest& request = setup.prompts.browseRequests[0];
  QCOMPARE(request.title, QStringLiteral("フォルダ参照"));
  QVERIFY(request.owner == form.get());
  QCOMPARE(request.flags, 5u);  // only file-system folders, with a status line
  QCOMPARE(request.callbackData, QStringLiteral("/start/here"));
  QCOMPARE(request.root, QString());
  QCOMPARE(form->passes, 0);

  c.mnFolder->trigger();
  QCOMPARE(c.Text1->text(), QStringLiteral("/by/menu"));
  QCOMPARE(setup.prompts.browseRequests[1].callbackData, QStringLiteral("/chosen/フォルダ"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse", "browse"}));
}

void FolderPickerTest::callbackSelectsTheInitialFolderAndShowsEachSelection() {
  Setup setup;
  auto form = setup.form();
  form->Form_Load(QString());
  auto& c = form->controls();
  c.Text1->setText(QStringLiteral("/no/such/folder"));
  setup.prompts.browseAnswers = {
      {gui::BrowseOutcome::Cancelled, QString(), {QStringLiteral("/a"), QString(), QStringLiteral("/a/b")}}};
  c.Command1->click();
  const auto& seen = setup.prompts.browsesSeen[0];
  // A text that names no folder is sent as the selection all the same.
  QCOMPARE(seen.selections, std::vector<QString>({QStringLiteral("/no/such/folder")}));
  QCOMPARE(seen.statusTexts, std::vector<QString>({QStringLiteral("/a"), QString(), QStringLiteral("/a/b")}));

  // Without BrowseStatus the callback leaves the status line alone.
  FakePrompts prompts;
  prompts.browseAnswers = {{gui::BrowseOutcome::Cancelled, QString(), {QStringLiteral("/a")}}};
  gui::mSHBF shbf(prompts);
  shbf.setBrowseInitDir(QStringLiteral("/i"));
  shbf.setBrowseStatus(false);
  const auto result = shbf.BrowseForFolder();
  QVERIFY(result.ok());
  QCOMPARE(result.value(), QString());
  QCOMPARE(prompts.browsesSeen[0].selections, std::vector<QString>({QStringLiteral("/i")}));
  QVERIFY(prompts.browsesSeen[0].statusTexts.empty());
}

void FolderPickerTest::cancelAndFailure() {
  Setup setup;
  auto form = setup.form();
  form->Form_Load(QString());
  auto& c = form->controls();
  c.Text1->setText(QStringLiteral("/kept"));
  setup.prompts.browseAnswers = {{gui::BrowseOutcome::Cancelled, QString(), {}},
                                 {gui::BrowseOutcome::Failed, QString(), {}}};
  c.Command1->click();
  QCOMPARE(c.Text1->text(), QStringLiteral("/kept"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse"}));
  c.Command1->click();
  QCOMPARE(c.Text1->text(), QStringLiteral("/kept"));
  QCOMPARE(setup.prompts.kinds(), QStringList({"browse", "browse", "critical"}));
  QCOMPARE(setup.prompts.shown.back().text, QStringLiteral("何かしらエラーが発生しました。(フォルダ参照）"));
}

void FolderPickerTest::effectiveFlags() {
  FakePrompts prompts;
  gui::mSHBF shbf(prompts);
  shbf.setBrowseFlags(0);
  shbf.setBrowseStatus(false);
  QCOMPARE(shbf.effectiveFlags(), 1u);
  shbf.setBrowseStatus(true);
  QCOMPARE(shbf.effectiveFlags(), 5u);
  shbf.setBrowseFlags(0x40);
  QCOMPARE(shbf.effectiveFlags(), 0x44u);
}

void FolderPickerTest::rightClickOnTheLabelTogglesTheLockAndLeavingTheBoxLocksIt() {
  Setup setup;
  auto form = setup.form();
  form->Form_Load(QString());
  form->show();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  auto& c = form->controls();
  QVERIFY(!c.Text1->isEnabled());
  QTest::mouseClick(c.Label1, Qt::LeftButton);
  QVERIFY(!c.Text1->isEnabled());
  QTest::mouseClick(c.Label1, Qt::RightButton);
  QVERIFY(c.Text1->isEnabled());
  QVERIFY(!c.Text1->hasFocus());  // the focus does not move
  QTest::mouseClick(c.Label1, Qt::RightButton);
  QVERIFY(!c.Text1->isEnabled());

  QTest::mouseClick(c.Label1, Qt::RightButton);
  c.Text1->setFocus();
  QTest::keyClicks(c.Text1, QStringLiteral("/typed"));
  c.Command2->setFocus();
  QVERIFY(!c.Text1->isEnabled());
  QCOMPARE(c.Text1->text(), QStringLiteral("/typed"));

  // Every reset locks the box again.
  QTest::mouseClick(c.Label1, Qt::RightButton);
  form->init();
  QVERIFY(!c.Text1->isEnabled());
}

void FolderPickerTest::lockWorksDuringARun() {
  Setup setup;
  const QString folder = setup.folderOf(QStringLiteral("r"), {"a.xls", "b.xls", "c.xls"});
  auto form = setup.form();
  form->Form_Load(QString());
  form->show();
  auto& c = form->controls();
  c.ListCheckFlag->setChecked(false);
  c.Text1->setText(folder);
  bool unlocked = false;
  form->onPass = [&](int pass) {
    if (pass != 1) return;
    QTest::mouseClick(c.Label1, Qt::RightButton);
    unlocked = c.Text1->isEnabled();
    c.Text1->setText(QStringLiteral("/typed/during/the/run"));
  };
  c.Command2->click();
  QVERIFY(unlocked);
  QCOMPARE(c.ListView1->itemCount(), 3);  // the run kept the folder it started with
}

QTEST_MAIN(FolderPickerTest)
#include "folder_picker_test.moc"
