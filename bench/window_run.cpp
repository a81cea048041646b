// How the main window answers during a real run, now that each file is read on a worker thread:
// a run of the shown window over a folder (by default a generated one: FILES small csv
// workbooks and one large one of BIG_ROWS rows), with a 10 ms timer ticking on the window's
// thread. Prints the run's time, the same walk and reads done inline as the window once did
// them (FolderSearch on one thread, no worker), the time to read the large file alone (how long
// the window used to freeze on it), and the longest stretch between two timer ticks during the
// window's run (how long it froze now), and what handing one file to the worker and back costs.
//
// Usage: window_run [FILES [BIG_ROWS]] or window_run --folder FOLDER (its xls, xlsx, csv files,
// cells A1, B2 and D1 of the active sheet); offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/text_file.h"
#include "extract/folder_search.h"
#include "gui/application_setup.h"
#include "gui/main_window.h"
#include "gui/modal_runner.h"
#include "gui/report_list.h"

using namespace tablinor;
namespace fs = std::filesystem;

namespace {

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

// The walk and the reads on the calling thread, rows counted only.
class InlineHost : public extract::ScanHost {
 public:
  explicit InlineHost(std::vector<std::string> cells) : cells_(std::move(cells)) {}
  bool includeSubfolders() override { return false; }
  std::string targetText() override { return "xls,xlsx,csv"; }
  extract::SheetMode sheetMode() override { return extract::SheetMode::Active; }
  std::string sheetName() override { return {}; }
  const std::vector<std::string>& cellList() override { return cells_; }
  extract::RunState& runState() override { return state_; }
  void addRow(extract::ResultRow) override { ++rows; }
  void setStatusText(const std::string&) override {}
  void processPendingEvents() override {}
  void finish() override { state_.cancelFlag = 1; }
  void showListingFailure(const std::string&) override {}
  void reportWriteFailure(const fs::path&, const tablinor::Error&) override {}
  int rows = 0;

 private:
  std::vector<std::string> cells_;
  extract::RunState state_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::setUpApplication(application);

  const fs::path base = fs::temp_directory_path() / "tablinor-window-run-bench";
  fs::path folder = base / "files";
  fs::path big;
  int files = 0;
  long bigRowsAsked = 1;
  if (argc > 2 && std::string(argv[1]) == "--folder") {
    folder = argv[2];
  } else {
    files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const long bigRows = argc > 2 ? std::atol(argv[2]) : 2000000;
    bigRowsAsked = bigRows;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream out(folder / ("small_" + std::to_string(100000 + i) + ".csv"), std::ios::binary);
      out << "h1,h2\r\nk," << i << "\r\n";
    }
    big = folder / "big.csv";
    std::ofstream out(big, std::ios::binary);
    for (long r = 0; r < bigRows; ++r) out << r << ",some text," << r * 7 << ",more text\r\n";
  }

  // The last cell of the large file makes its read go through the whole file.
  const std::vector<std::string> cells = {"A1", "B2", "D" + std::to_string(bigRowsAsked)};
  const fs::path settings = base / "settings";
  fs::create_directories(settings / "config");
  iniSave(settings / "default.ini", "1.ini,bench");
  iniSave(settings / "config" / "1.ini", cells[0] + "\r\n" + cells[1] + "\r\n" + cells[2]);

  // As the window once ran: the walk and every read on one thread.
  auto start = std::chrono::steady_clock::now();
  spreadsheet::Application inlineApp;
  InlineHost host(cells);
  extract::FolderSearch(host, &inlineApp, folder.string() + "/");
  const double inlineRun = secondsSince(start);

  double bigAlone = 0;
  if (!big.empty()) {
    start = std::chrono::steady_clock::now();
    spreadsheet::Application app;
    auto book = app.open(big);
    if (book) (void)(*book)->activeSheet()->values(cells);
    bigAlone = secondsSince(start);
  }

  SilentPrompts prompts;
  NoModal noModal;
  gui::MainWindow form(prompts, settings, noModal);
  form.startUp(QString());
  form.show();
  auto& c = form.controls();
  c.offerSaveCheck->setChecked(false);
  c.extensionCombo->setEditText(QStringLiteral("xls,xlsx,csv"));
  c.folderEdit->setText(QString::fromStdString(folder.string()));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  QTimer ticker;
  ticker.setInterval(10);
  auto lastTick = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longestGap{};
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  ticker.start();
  lastTick = std::chrono::steady_clock::now();
  start = std::chrono::steady_clock::now();
  form.runActionTriggered();
  const double windowRun = secondsSince(start);
  ticker.stop();

  // The hand-off alone: an empty piece of work sent to the worker and waited for.
  constexpr int kHandOffs = 2000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kHandOffs; ++i) form.fileReader().runOnWorker([] {});
  const double handOff = secondsSince(start) / kHandOffs;

  const int rows = c.resultList->itemCount();
  std::printf("platform                    %s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("folder                      %s (%d rows listed)\n", folder.c_str(), rows);
  std::printf("inline run (one thread)     %.3f s, %d rows\n", inlineRun, host.rows);
  std::printf("window run (worker thread)  %.3f s (%.2f x inline, %.1f us more per row)\n", windowRun,
              windowRun / inlineRun, rows ? (windowRun - inlineRun) * 1e6 / rows : 0.0);
  std::printf("hand-off to the worker      %.1f us per file\n", handOff * 1e6);
  if (!big.empty()) std::printf("large file read alone       %.3f s (the old freeze)\n", bigAlone);
  std::printf("longest gap between ticks   %.1f ms (timer every 10 ms)\n",
              std::chrono::duration<double, std::milli>(longestGap).count());
  return rows > 0 ? 0 : 1;
}
