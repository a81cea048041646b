// How the main window keeps up with a long run: N listed files (default 100,000), each costing
// a fixed amount of work (default 200 µs, a busy wait), fed to the window the way a scan feeds
// it (one event pass per file, then the row and the status text), with the window shown.
//
// Prints the time of the work alone, the time of the whole fill and their ratio, the longest
// stretch between two event passes (how long the window was frozen at worst), the memory the
// rows took, and the time of a column sort over all rows including its repaint.
//
// Usage: list_fill [FILES [WORK_MICROSECONDS]]; offscreen unless QT_QPA_PLATFORM says otherwise
// (under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb list_fill).
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text_file.h"
#include "extract/row_text.h"
#include "gui/application_setup.h"
#include "gui/main_window.h"
#include "gui/modal_runner.h"
#include "gui/report_list.h"

using namespace tablinor;

namespace {

// Nobody answers: the run makes no offer (offerSaveCheck is off) and the job list is not shown.
class SilentPrompts : public gui::PlatformPrompts {
 public:
  void critical(QWidget*, const QString&) override {}
  void information(QWidget*, const QString&) override {}
  void warning(QWidget*, const QString&) override {}
  bool question(QWidget*, const QString&) override { return false; }
  std::optional<QString> saveFile(QWidget*, const gui::SaveFileRequest&) override { return std::nullopt; }
  gui::BrowseResult browseForFolder(const gui::BrowseRequest&) override { return {}; }
  bool openInSpreadsheet(QWidget*, const QString&, const QString&) override { return false; }
  void openWithAssociatedApplication(QWidget*, const QString&) override {}
};

class NoModal : public gui::ModalRunner {
 public:
  void runModal(QDialog&) override {}
};

// The window with the time of every event pass recorded.
class TimedForm1 : public gui::MainWindow {
 public:
  using gui::MainWindow::MainWindow;
  std::chrono::steady_clock::time_point lastPass{};
  std::chrono::nanoseconds longestGap{0};

  void processPendingEvents() override {
    gui::MainWindow::processPendingEvents();
    const auto now = std::chrono::steady_clock::now();
    if (lastPass.time_since_epoch().count() != 0) longestGap = std::max(longestGap, now - lastPass);
    lastPass = now;
  }
};

void work(std::chrono::microseconds amount) {
  const auto until = std::chrono::steady_clock::now() + amount;
  while (std::chrono::steady_clock::now() < until) {
  }
}

extract::ResultRow rowFor(int n) {
  extract::ResultRow row;
  row.fileName = "見積書_" + std::to_string(100000 + n) + ".xls";
  row.extension = "xls";
  row.modified = "2024/05/01 12:34:56";
  row.sheet = "見積";
  row.values = {"株式会社山田商店", std::to_string(n * 37 % 100000), "2024/05/" + std::to_string(n % 28 + 1),
                "東京都千代田区"};
  return row;
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::setUpApplication(application);
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::chrono::microseconds perFile(argc > 2 ? std::atoi(argv[2]) : 200);

  // The work alone, with the rows built as the scan builds them.
  auto start = std::chrono::steady_clock::now();
  std::size_t sink = 0;
  for (int n = 1; n <= files; ++n) {
    work(perFile);
    extract::ResultRow row = rowFor(n);
    row.number = extract::runningNumberText(n);
    sink += row.fileName.size();
  }
  const double workAlone = seconds(std::chrono::steady_clock::now() - start);

  // A job of four cells, so each row carries four values as in a real run.
  const auto settings = std::filesystem::temp_directory_path() / "tablinor-list-fill-bench";
  std::filesystem::create_directories(settings / "config");
  iniSave(settings / "default.ini", "1.ini,bench");
  iniSave(settings / "config" / "1.ini", "B2\r\nC3\r\nD4,-,/\r\nE5");

  SilentPrompts prompts;
  NoModal noModal;
  TimedForm1 form(prompts, settings, noModal);
  form.show();
  form.reset();
  form.controls().offerSaveCheck->setChecked(false);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  const long before = peakKilobytes();

  // The fill, as FolderSearch and FileDataGet drive the window.
  start = std::chrono::steady_clock::now();
  extract::RunState& state = form.runState();
  state.runFlag = 1;
  for (int n = 1; n <= files; ++n) {
    form.processPendingEvents();
    if (state.cancelFlag == 1) break;
    work(perFile);
    extract::ResultRow row = rowFor(n);
    ++state.listCount;
    row.number = extract::runningNumberText(state.listCount);
    form.addRow(std::move(row));
    form.setStatusText("リスト数：" + std::to_string(state.listCount));
  }
  form.cancelActionTriggered();
  QCoreApplication::processEvents();
  const double fill = seconds(std::chrono::steady_clock::now() - start);
  const long after = peakKilobytes();
  const int rows = form.controls().resultList->itemCount();

  // A column click over every row, until the list has been repainted.
  QElapsedTimer sortTimer;
  sortTimer.start();
  form.resultListColumnClicked(2);
  QCoreApplication::processEvents();
  const double sortByName = sortTimer.nsecsElapsed() / 1e9;
  sortTimer.restart();
  form.resultListColumnClicked(7);
  QCoreApplication::processEvents();
  const double sortByValue = sortTimer.nsecsElapsed() / 1e9;

  std::printf("platform             %s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("files                %d (%lld us of work each), rows listed %d\n", files,
              static_cast<long long>(perFile.count()), rows);
  std::printf("work alone           %.2f s\n", workAlone);
  std::printf("fill in the window   %.2f s (%.3f x the work alone)\n", fill, fill / workAlone);
  std::printf("longest event gap    %.1f ms\n", seconds(form.longestGap) * 1000);
  std::printf("peak memory growth   %.1f MB (%.0f bytes per row)\n", (after - before) / 1024.0,
              rows ? (after - before) * 1024.0 / rows : 0.0);
  std::printf("sort by file name    %.3f s\n", sortByName);
  std::printf("sort by a value      %.3f s\n", sortByValue);
  return sink == 0 ? 1 : 0;
}
