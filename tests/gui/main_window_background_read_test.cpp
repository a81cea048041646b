// The main window reads each file on a worker thread: while a file is read the window handles
// its events (a read is held on the worker until the window's thread has acted, as a user
// clicking then), ｷｬﾝｾﾙ abandons that file without writing it, a drop replaces the list, rows
// and the count appear in order as each file finishes, the status names the file being read,
// and messages come on the window's thread.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "gui/main_window_support.h"
#include "history/journal.h"

using namespace tablinor;
using namespace tablinor::test;

namespace {

// Holds the worker's read of the file named `fileName` until the window's thread has run
// `whileHeld` from its event loop. `held` tells that it happened.
class ReadGate {
 public:
  ReadGate(gui::MainWindow& form, const QString& fileName, std::function<void()> whileHeld)
      : form_(form), fileName_(fileName.toStdString()), whileHeld_(std::move(whileHeld)) {
    form_.fileReader().beforeRead = [this](const std::string& path) {
      if (path.substr(path.rfind('/') + 1) != fileName_) return;
      auto released = std::make_shared<std::promise<void>>();
      std::future<void> done = released->get_future();
      QMetaObject::invokeMethod(
          &form_,
          [this, released] {
            // Released on every way out, also when a check inside returns early.
            const std::unique_ptr<void, std::function<void(void*)>> release(
                this, [released](void*) { released->set_value(); });
            held = true;
            whileHeld_();
          },
          Qt::QueuedConnection);
      done.wait();
    };
  }
  ~ReadGate() { form_.fileReader().beforeRead = nullptr; }

  bool held = false;

 private:
  gui::MainWindow& form_;
  std::string fileName_;
  std::function<void()> whileHeld_;
};

// A csv workbook whose B2 is `b2` (CP932, as a Japanese system writes it).
QByteArray csvBook(const QByteArray& b2) { return "h1,h2\r\nk," + b2 + "\r\n"; }

// A copy of the workbook of three sheets (A1 1, 2, 3; B2 "<sheet>の値 a-b"; opens on Sheet2).
void copyThreeSheets(const QString& extension, const QString& to) {
  writeBytes(to, fileBytes(fixturePath(QStringLiteral("extract/three_sheets.") + extension)));
}

// The folder `name` with a.EXT, b.EXT and c.EXT, each B2 of the active sheet reading
// "Sheet2の値 a-b".
QString threeBooks(Setup& setup, const QString& name, const QString& extension) {
  const QString folder = setup.dir.filePath(name);
  for (const char* stem : {"a", "b", "c"}) {
    const QString path = folder + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
    if (extension == QLatin1String("csv")) writeBytes(path, csvBook("Sheet2\x82\xcc\x92\x6c a-b"));
    else copyThreeSheets(extension, path);
  }
  return folder;
}

// A workbook of about 64 MiB whose active sheet's B2 reads "Sheet2の値 a-b", so that its save
// takes a while: a csv of many rows, or the xlsx of three sheets with a large stored part (which
// a save copies as it is).
void writeLargeBook(const QString& path, const QString& extension) {
  constexpr int kSize = 64 << 20;
  if (extension == QLatin1String("csv")) {
    QByteArray bytes = csvBook("Sheet2\x82\xcc\x92\x6c a-b");
    const QByteArray row = "x," + QByteArray(96, 'y') + "\r\n";
    bytes.reserve(kSize + row.size());
    while (bytes.size() < kSize) bytes += row;
    writeBytes(path, bytes);
    return;
  }
  copyThreeSheets(extension, path);
  static const std::string filler(kSize, 'z');
  int error = 0;
  zip_t* zip = zip_open(path.toStdString().c_str(), 0, &error);
  QVERIFY(zip);
  zip_source_t* data = zip_source_buffer(zip, filler.data(), filler.size(), 0);
  const zip_int64_t index = zip_file_add(zip, "xl/media/filler.bin", data, 0);
  QVERIFY(index >= 0);
  QCOMPARE(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
  QCOMPARE(zip_close(zip), 0);
}

// Watches a folder on a thread of its own and runs `act` on the window's thread as soon as an
// entry of the name `wanted` picks appears in it, created or renamed into place: a user's click
// at that very moment of a save.
class FolderWatch {
 public:
  FolderWatch(QObject& window, const QString& folder, std::function<bool(const std::string& name)> wanted,
              std::function<void()> act)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.toStdString().c_str(), IN_CREATE | IN_MOVED_TO);
    thread_ = std::thread([this, &window, wanted = std::move(wanted), act = std::move(act)] {
      alignas(inotify_event) char buffer[4096];
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len == 0 || seen || !wanted(event->name)) continue;
          seen = true;
          QMetaObject::invokeMethod(&window, act, Qt::QueuedConnection);
        }
      }
    });
  }
  ~FolderWatch() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::atomic<bool> seen{false};

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

class MainWindowBackgroundReadTest : public QObject {
  Q_OBJECT

 private slots:
  void cancelWhileAFileIsReadLeavesItUntouched_data();
  void cancelWhileAFileIsReadLeavesItUntouched();
  void statusNamesTheFirstFileAtOnceNotTheLastRunsEnd();
  void rowsAndCountAppearInOrderAsEachFileFinishes();
  void dropWhileAFileIsReadReplacesTheList();
  void writeFailureIsShownOnTheWindowsThread();
  void cancelDuringAWriteBackAbandonsItUntilItsReplaceBegins_data();
  void cancelDuringAWriteBackAbandonsItUntilItsReplaceBegins();
};

void MainWindowBackgroundReadTest::cancelWhileAFileIsReadLeavesItUntouched_data() {
  QTest::addColumn<QString>("extension");
  QTest::newRow("xlsx") << QStringLiteral("xlsx");
  QTest::newRow("xls") << QStringLiteral("xls");
  QTest::newRow("csv") << QStringLiteral("csv");
}

void MainWindowBackgroundReadTest::cancelWhileAFileIsReadLeavesItUntouched() {
  QFETCH(QString, extension);
  Setup setup;
  setup.writeJob(QStringLiteral("置換"), {"B2,a,X,データ置換"});
  const QString folder = threeBooks(setup, QStringLiteral("r"), extension);
  const QString a = folder + QStringLiteral("/a.") + extension;
  const QString b = folder + QStringLiteral("/b.") + extension;
  const QString c = folder + QStringLiteral("/c.") + extension;
  const QByteArray original = fileBytes(b);
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.extensionCombo->setEditText(extension);
  w.folderEdit->setText(folder);

  int rowsWhileHeld = -1;
  bool detailsShown = false;
  QString captionAfterCancel;
  ReadGate gate(*form, QStringLiteral("b.") + extension, [&] {
    rowsWhileHeld = w.resultList->itemCount();
    // The status names the file once its read takes a while.
    QTRY_COMPARE(w.statusLabel->text(), QStringLiteral("読込中：") + b);
    // The window answers: the details toggle shows its columns, the run button cancels.
    w.detailsToggle->click();
    detailsShown = w.resultList->headerWidth(4) == 1500.0;
    w.runButton->click();
    captionAfterCancel = w.runButton->text();
  });
  w.runButton->click();

  QVERIFY(gate.held);
  QCOMPARE(rowsWhileHeld, 1);
  QVERIFY(detailsShown);
  QCOMPARE(captionAfterCancel, QStringLiteral("実行"));
  QCOMPARE(columnTexts(*w.resultList, 1), QStringList({QStringLiteral("a.") + extension}));
  QCOMPARE(columnTexts(*w.resultList, 5), QStringList({QStringLiteral("Sheet2の値 X-b")}));
  QVERIFY(fileBytes(a) != original);  // the file before the cancel was written back
  QCOMPARE(fileBytes(b), original);
  QCOMPARE(fileBytes(c), original);
  QCOMPARE(form->passes, 3);  // the walk saw the cancel before the third file
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  QCOMPARE(menuState(*form), kIdleMenu);
  QVERIFY(setup.prompts.shown.empty());
  // No temporary file of a save is left beside the workbooks.
  QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void MainWindowBackgroundReadTest::statusNamesTheFirstFileAtOnceNotTheLastRunsEnd() {
  Setup setup;
  setup.writeJob(QStringLiteral("読む"), {"B2"});
  const QString folder = setup.dir.filePath(QStringLiteral("r"));
  writeBytes(folder + QStringLiteral("/only.csv"), csvBook("v"));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.extensionCombo->setEditText(QStringLiteral("csv"));
  w.folderEdit->setText(folder);
  w.runButton->click();
  QCOMPARE(w.statusLabel->text(), QStringLiteral("完了"));

  QString shownWhileHeld;
  ReadGate gate(*form, QStringLiteral("only.csv"), [&] { shownWhileHeld = w.statusLabel->text(); });
  w.runButton->click();
  QVERIFY(gate.held);
  QCOMPARE(shownWhileHeld, QStringLiteral("読込中：") + folder + QStringLiteral("/only.csv"));
  QCOMPARE(w.statusLabel->text(), QStringLiteral("完了"));
  QCOMPARE(columnTexts(*w.resultList, 5), QStringList({"v"}));
}

void MainWindowBackgroundReadTest::rowsAndCountAppearInOrderAsEachFileFinishes() {
  Setup setup;
  setup.writeJob(QStringLiteral("読む"), {"A1", "B2"});
  const QString folder = setup.dir.filePath(QStringLiteral("r"));
  QStringList expectedNames;
  for (int i = 1; i <= 6; ++i) {
    const QString name = QStringLiteral("%1.csv").arg(i, 2, 10, QLatin1Char('0'));
    writeBytes(folder + QLatin1Char('/') + name, csvBook(QByteArray::number(i * 11)));
    expectedNames << name;
  }
  copyThreeSheets(QStringLiteral("xls"), folder + QStringLiteral("/07.xls"));
  copyThreeSheets(QStringLiteral("xlsx"), folder + QStringLiteral("/08.xlsx"));
  writeBytes(folder + QStringLiteral("/09.csv"), csvBook("99"));
  expectedNames << "07.xls"
                << "07.xls"
                << "07.xls"
                << "08.xlsx"
                << "08.xlsx"
                << "08.xlsx"
                << "09.csv";

  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.extensionCombo->setEditText(QString());  // every file
  w.allSheetsOption->click();                // every sheet
  w.folderEdit->setText(folder);
  QList<int> rowsAtPass;
  QStringList statusAtPass;
  form->onPass = [&](int) {
    rowsAtPass << w.resultList->itemCount();
    statusAtPass << form->statusText();
  };
  w.runButton->click();

  // Before each file, the rows and the count of every file before it are there.
  QCOMPARE(rowsAtPass, QList<int>({0, 1, 2, 3, 4, 5, 6, 9, 12}));
  QCOMPARE(statusAtPass.mid(1), QStringList({"リスト数：1", "リスト数：2", "リスト数：3", "リスト数：4", "リスト数：5",
                                             "リスト数：6", "リスト数：9", "リスト数：12"}));
  QCOMPARE(columnTexts(*w.resultList, 1), expectedNames);
  QStringList sheets;
  for (int i = 0; i < 6; ++i) sheets << QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
  sheets << "一覧"
         << "Sheet2"
         << "集計"
         << "一覧"
         << "Sheet2"
         << "集計"
         << "09";
  QCOMPARE(columnTexts(*w.resultList, 4), sheets);
  QCOMPARE(columnTexts(*w.resultList, 5),
           QStringList({"h1", "h1", "h1", "h1", "h1", "h1", "1", "2", "3", "1", "2", "3", "h1"}));
  QCOMPARE(columnTexts(*w.resultList, 6),
           QStringList({"11", "22", "33", "44", "55", "66", "一覧の値 a-b", "Sheet2の値 a-b", "集計の値 a-b",
                        "一覧の値 a-b", "Sheet2の値 a-b", "集計の値 a-b", "99"}));
  QStringList numbers;
  for (int i = 1; i <= 13; ++i) numbers << QStringLiteral("%1").arg(i, 6);
  QCOMPARE(columnTexts(*w.resultList, 0), numbers);
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
}

void MainWindowBackgroundReadTest::dropWhileAFileIsReadReplacesTheList() {
  Setup setup;
  setup.writeJob(QStringLiteral("読む"), {"B2"});
  const QString running = setup.dir.filePath(QStringLiteral("r"));
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) writeBytes(running + QLatin1Char('/') + name, csvBook(name));
  const QString dropped = setup.dir.filePath(QStringLiteral("d"));
  for (const char* name : {"d1.csv", "d2.csv"}) writeBytes(dropped + QLatin1Char('/') + name, csvBook(name));
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.extensionCombo->setEditText(QStringLiteral("csv"));
  w.folderEdit->setText(running);
  ReadGate gate(*form, QStringLiteral("b.csv"), [&] { dropFolders(*w.resultList, {dropped}); });
  w.runButton->click();

  QVERIFY(gate.held);
  // The dropped folder's run cleared the list; the file held meanwhile and the rest of the
  // interrupted run are not listed.
  QCOMPARE(columnTexts(*w.resultList, 1), QStringList({"d1.csv", "d2.csv"}));
  QCOMPARE(columnTexts(*w.resultList, 0), QStringList({"     1", "     2"}));
  QCOMPARE(w.folderEdit->text(), dropped);
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  QCOMPARE(form->runStateNow().runFlag, 0);
  QCOMPARE(menuState(*form), kIdleMenu);
}

void MainWindowBackgroundReadTest::writeFailureIsShownOnTheWindowsThread() {
  Setup setup;
  // C1 lies inside an array formula: the write-back is refused and the file stays as it was.
  setup.writeJob(QStringLiteral("置換"), {"C1,1,9,データ置換"});
  const QString folder = setup.dir.filePath(QStringLiteral("r"));
  const QString book = folder + QStringLiteral("/locked.xls");
  writeBytes(book, fileBytes(fixturePath(QStringLiteral("xls/locked_formulas.xls"))));
  const QByteArray original = fileBytes(book);
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.namedSheetOption->click();
  w.sheetNameEdit->setText(QStringLiteral("S"));
  w.folderEdit->setText(folder);
  QList<bool> onWindowThread;
  setup.prompts.whileShown = [&](const FakePrompts::Shown&) {
    onWindowThread << (QThread::currentThread() == QCoreApplication::instance()->thread());
  };
  w.runButton->click();
  QCOMPARE(setup.prompts.kinds(), QStringList({"critical"}));
  QVERIFY(setup.prompts.shown[0].text.startsWith(
      QStringLiteral("ブックへの書き込みに失敗しました。ファイルは元のままです。") + QStringLiteral("\r\n") + book));
  QCOMPARE(onWindowThread, QList<bool>({true}));
  QCOMPARE(fileBytes(book), original);
  QCOMPARE(w.resultList->itemCount(), 1);
}

void MainWindowBackgroundReadTest::cancelDuringAWriteBackAbandonsItUntilItsReplaceBegins_data() {
  QTest::addColumn<QString>("extension");
  QTest::addColumn<bool>("afterTheReplace");  // ｷｬﾝｾﾙ when the new file takes the old one's place
  QTest::newRow("csv, its temporary made") << QStringLiteral("csv") << false;
  QTest::newRow("xlsx, its temporary made") << QStringLiteral("xlsx") << false;
  QTest::newRow("csv, replaced") << QStringLiteral("csv") << true;
  QTest::newRow("xlsx, replaced") << QStringLiteral("xlsx") << true;
}

void MainWindowBackgroundReadTest::cancelDuringAWriteBackAbandonsItUntilItsReplaceBegins() {
  QFETCH(QString, extension);
  QFETCH(bool, afterTheReplace);
  Setup setup;
  setup.writeJob(QStringLiteral("置換"), {"B2,a,X,データ置換"});
  const QString folder = setup.dir.filePath(QStringLiteral("r"));
  const QString book = folder + QStringLiteral("/big.") + extension;
  writeLargeBook(book, extension);
  const QByteArray original = fileBytes(book);
  auto form = setup.form();
  form->startUp(QString());
  form->show();
  auto& w = form->controls();
  w.offerSaveCheck->setChecked(false);
  w.extensionCombo->setEditText(extension);
  w.folderEdit->setText(folder);

  const std::string temporaryPrefix = ".big." + extension.toStdString() + ".tablinor-";
  const std::string bookName = "big." + extension.toStdString();
  FolderWatch watch(
      *form, folder,
      [&](const std::string& name) { return afterTheReplace ? name == bookName : name.rfind(temporaryPrefix, 0) == 0; },
      [&] { w.runButton->click(); });
  w.runButton->click();

  QVERIFY(watch.seen);
  QCOMPARE(w.runButton->text(), QStringLiteral("実行"));
  QCOMPARE(form->statusText(), QStringLiteral("完了"));
  const auto runs = history::listRuns(fsPath(setup.settings));
  if (afterTheReplace) {
    // Begun, the replace ran to its end: the file is written, journalled and listed.
    QVERIFY(fileBytes(book) != original);
    QCOMPARE(runs.size(), std::size_t{1});
    QCOMPARE(runs[0].files, std::size_t{1});
    QCOMPARE(columnTexts(*w.resultList, 5), QStringList({QStringLiteral("Sheet2の値 X-b")}));
  } else {
    // Abandoned: the workbook as it was, no temporary or lock file beside it, nothing in the
    // undo journal, no row.
    QCOMPARE(fileBytes(book), original);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"big." + extension}));
    QCOMPARE(runs.size(), std::size_t{0});
    QCOMPARE(w.resultList->itemCount(), 0);
  }
  QVERIFY(setup.prompts.shown.empty());
}

QTEST_MAIN(MainWindowBackgroundReadTest)
#include "main_window_background_read_test.moc"
