/*
 * Runs the main window from start-up to closing and acts as the host that the folder walk and the
 * extraction pipeline call back. A run goes from reset, which empties the list and rebuilds its
 * columns from the current job, through scan and readListedFile to addRow, and ends in
 * cancelActionTriggered, whether it finished or was stopped. Files are read through a background
 * reader while events still arrive, so a new run can begin inside an older one; the list
 * generation, the current stop token and the current run's writes keep the two apart. Writes held
 * back for a preview are collected by scan and offered after the run. The spreadsheet instance
 * made in startUp is shared by these steps and goes only after the reader is idle.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <utility>

#include "common/text_file.h"
#include "extract/file_extraction.h"
#include "extract/folder_search.h"
#include "extract/held_writes.h"
#include "extract/run_pipeline.h"
#include "gui/about_box.h"
#include "gui/app_icon.h"
#include "gui/cell_search_dialog.h"
#include "gui/column_sort.h"
#include "gui/drops.h"
#include "gui/failure_texts.h"
#include "gui/job_list_dialog.h"
#include "gui/open_listed_file.h"
#include "gui/report_list.h"
#include "gui/twips.h"
#include "gui/write_preview_dialog.h"
#include "jobs/job_loading.h"
#include "listout/list_workbook.h"
#include "listout/saved_list.h"

namespace tablinor::gui {
namespace {

// Serves two timers: the shortest gap between status repaints in a run, and the time a later file
// must take before its name is shown.
constexpr int kStatusRepaintMilliseconds = 100;
// Added to the status text after a list save that CP932 could not hold.
const QString kUtf8FallbackNote =
    QStringLiteral("（CP932 で表せない文字があるため、UTF-8 (BOM 付き) で保存しました。）");
// Larger sizes in "path.ini" are not taken (about 70,000 pixels).
constexpr double kLargestOuterSize = 1.0e6;

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }
std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(utf8(text)); }

// A line of "path.ini" as a single-precision number; nullopt when it is not one or is no size.
std::optional<float> sizeOf(const std::string& line) {
  // Only spaces and tabs are trimmed: " 9000 " gives 9000, while an empty or blank line gives
  // nullopt.
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of(" \t");
  const std::string text = line.substr(first, last - first + 1);
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it cannot use, so "9000x" leaves end short of the text and
  // is refused. It also accepts "inf" and "nan", and returns infinity on overflow, which isfinite
  // turns away.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  if (value < 0 || value > kLargestOuterSize) return std::nullopt;
  return value;
}

// The decimal text of a single-precision number: a whole number without a fraction.
QString singleText(double value) { return QString::number(static_cast<float>(value), 'g', 7); }

// Triggering a checkable menu item flips its tick; the tick is the commands' to set.
void connectCommand(QAction* action, QObject* context, std::function<void()> command) {
  // Qt has already flipped the tick when triggered arrives, and checked is the new state, so its
  // opposite restores the old one. This comes before the command, because the command may set the
  // tick itself through applyMenuState.
  QObject::connect(action, &QAction::triggered, context, [action, command](bool checked) {
    if (action->isCheckable()) action->setChecked(!checked);
    command();
  });
}

}  // namespace

// A path with spaces that was not quoted arrives as several arguments, so they are joined again:
// "D:/My" and "Data" become "D:/My Data". Without arguments the result is empty, which startUp
// takes as no folder given.
QString commandLineFolder(const QStringList& arguments) {
  QString text = arguments.join(QLatin1Char(' '));
  text.remove(QLatin1Char('"'));
  return text;
}

// The order matters: buildMainWindow fills c_, which connectControls and later handlers
// dereference, and the timers are set up before anything can start them.
MainWindow::MainWindow(PlatformPrompts& prompts, std::filesystem::path settingsFolder, ModalRunner& runner)
    : prompts_(prompts), runner_(runner), settingsFolder_(std::move(settingsFolder)), folderPicker_(prompts) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowIcon(applicationIcon());
  c_ = buildMainWindow(*this);
  statusTimer_.setSingleShot(true);
  statusTimer_.setInterval(kStatusRepaintMilliseconds);
  connect(&statusTimer_, &QTimer::timeout, this, &MainWindow::showStatusNow);
  readingStatusTimer_.setSingleShot(true);
  readingStatusTimer_.setInterval(kStatusRepaintMilliseconds);
  connect(&readingStatusTimer_, &QTimer::timeout, this, &MainWindow::showReadingStatus);
  connectControls();
  // Takes the member settingsFolder_, since the parameter of the similar name has been moved from
  // by now.
  jobListDialog_ = new JobListDialog(*this, prompts_, settingsFolder_, this, runner);
  resize(twipsToPx(*this, kMainWindowClientWidth),
         twipsToPxY(*this, kMainWindowClientHeight) + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() {
  // The job list writes the catalogue as it goes; it goes while this window is still whole.
  delete jobListDialog_;
  // The about box is created without a parent, so Qt does not delete it along with this window.
  // Deleting null does nothing when it was never opened.
  delete aboutBox_.data();
}

// The clicked signals come from the user's clicks and not from setChecked, so code that needs a
// handler's effect calls it directly, as startUp and buildColumns do.
void MainWindow::connectControls() {
  connect(c_.browseButton, &QPushButton::clicked, this, &MainWindow::browseButtonClicked);
  connect(c_.runButton, &QPushButton::clicked, this, &MainWindow::runButtonClicked);
  connect(c_.activeSheetOption, &QPushButton::clicked, this, &MainWindow::activeSheetOptionClicked);
  connect(c_.allSheetsOption, &QPushButton::clicked, this, &MainWindow::allSheetsOptionClicked);
  connect(c_.namedSheetOption, &QPushButton::clicked, this, &MainWindow::namedSheetOptionClicked);
  connect(c_.detailsToggle, &QPushButton::clicked, this, &MainWindow::detailsToggleClicked);
  connect(c_.resultList, &ReportListView::columnClicked, this, &MainWindow::resultListColumnClicked);
  connect(c_.resultList, &ReportListView::listDoubleClicked, this, &MainWindow::resultListDoubleClicked);
  connect(c_.resultList, &ReportListView::dropReceived, this, &MainWindow::resultListDropped);
  // The row is -1 when the list has no current row, for example after it is emptied;
  // resultListRowSelected ignores that.
  connect(c_.resultList->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { resultListRowSelected(current.row()); });
  // Commands whose ticks belong to applyMenuState go through connectCommand; a plain connection
  // would leave the tick that Qt flipped.
  connectCommand(c_.runAction, this, [this] { runActionTriggered(); });
  connectCommand(c_.cancelAction, this, [this] { cancelActionTriggered(); });
  connectCommand(c_.clearAction, this, [this] { clearActionTriggered(); });
  connectCommand(c_.openFolderAction, this, [this] { browseButtonClicked(); });
  connectCommand(c_.saveListAction, this, [this] { saveListActionTriggered(); });
  connectCommand(c_.exitAction, this, [this] { exitActionTriggered(); });
  connectCommand(c_.jobsAction, this, [this] { showJobList(); });
  connectCommand(c_.aboutAction, this, [this] { aboutActionTriggered(); });
  connect(c_.aboutQtAction, &QAction::triggered, this, [] { QApplication::aboutQt(); });
  connectCommand(c_.undoAction, this, [this] { undoActionTriggered(); });
  connectCommand(c_.cellSearchAction, this, [this] { cellSearchActionTriggered(); });
  c_.folderLabel->installEventFilter(this);
  c_.folderEdit->installEventFilter(this);
}

// ---- Start-up and shut-down ----

void MainWindow::startUp(const QString& commandLine) {
  // Made before any scan, because readListedFile hands this instance to the background reader.
  spreadsheetApp_ = std::make_unique<spreadsheet::Application>();
  std::error_code ignored;
  // A failure to create the job folder does not stop the start-up; the error code form also keeps
  // it from throwing.
  std::filesystem::create_directories(settingsFolder_ / jobs::kJobFolder, ignored);
  setWindowTitle(kCaption);
  activeSheetOptionClicked();
  updateUndoCommand(true);
  if (commandLine.isEmpty()) {
    reset();
    restoreWindowState();
  } else {
    // A folder given at start-up is scanned at once, and the saved window state is not read.
    // cancelActionTriggered then closes the run as it does elsewhere: it commits pending rows and
    // sets the cancel flag that opening a file by double click requires.
    reset();
    QString folder = commandLine;
    folder.remove(QLatin1Char('"'));
    c_.folderEdit->setText(folder);
    scan(folder);
    cancelActionTriggered();
  }
  showJobList();
}

// Reads what saveWindowState wrote: the folder, then the outer width, then the outer height, both
// in twips. Further lines are ignored, and without the file the size from the constructor stays.
void MainWindow::restoreWindowState() {
  auto lines = readTextLines(settingsFolder_ / kWindowStateFile);
  if (!lines) return;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string& line = (*lines)[i];
    if (i == 0) {
      c_.folderEdit->setText(fromUtf8(line));
    } else if (i == 1 || i == 2) {
      const auto size = sizeOf(line);
      // The first unusable size ends the reading, so a bad width also leaves the height untouched.
      if (!size) return;
      // Each line changes one direction and passes the present value for the other, so a record
      // cut off after the width still takes effect.
      if (i == 1) setOuterSize(*size, outerHeight());
      else setOuterSize(outerWidth(), *size);
    }
  }
}

// The sizes are stored in twips rather than pixels, so the record does not depend on the screen's
// resolution. A width of 9000 is written as "9000", which sizeOf reads back.
void MainWindow::saveWindowState() {
  const QString record = c_.folderEdit->text() + QStringLiteral("\r\n") + singleText(outerWidth()) +
                         QStringLiteral("\r\n") + singleText(outerHeight());
  iniSave(settingsFolder_ / kWindowStateFile, utf8(record));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // While a run is going the window refuses to close, since scan is still on the stack below this
  // event and uses its members.
  if (runState_.runFlag == 1) {
    prompts_.critical(this, kCloseRefusalMessage);
    event->ignore();
    return;
  }
  // A file abandoned by the last cancel may still be stopping; the instance outlives it.
  if (readStop_) readStop_->request();
  // The order is fixed: the stop is requested above, then the reader must become idle, and only
  // then may the instance it works with be destroyed.
  reader_.waitUntilIdle();
  spreadsheetApp_.reset();
  // Commits pending rows and puts the menus in the idle state before the size and the folder are
  // recorded.
  cancelActionTriggered();
  saveWindowState();
  closeAllWindows();
  event->accept();
}

void MainWindow::exitActionTriggered() { close(); }

void MainWindow::showJobList() { jobListDialog_->showJobList(); }

int MainWindow::resultRowCount() { return c_.resultList->itemCount(); }

// The box is made at its first use and reused later; it is not modal, so an open one is just
// brought to the front.
void MainWindow::aboutActionTriggered() {
  if (!aboutBox_) aboutBox_ = new AboutBox();
  aboutBox_->show();
  aboutBox_->raise();
  aboutBox_->activateWindow();
}

AboutBox* MainWindow::aboutBox() const { return aboutBox_.data(); }

// ---- Size ----

double MainWindow::outerWidth() const { return pxToTwips(*this, width()) + kMainWindowFrameWidth; }

// The menu bar is taken off because the frame constant is added to the area below it. setOuterSize
// puts the same height back, so the two must stay inverse to each other.
double MainWindow::outerHeight() const {
  return pxToTwipsY(*this, height() - menuBar()->sizeHint().height()) + kMainWindowFrameHeight;
}

// Takes twips including the frame and resizes the client area in pixels. The small tolerance in
// the rounding keeps a result such as 600.0000001 at 600 instead of raising it to 601.
void MainWindow::setOuterSize(double width, double height) {
  // Rounded up, so the window is never smaller than asked (the minimum test would fire again).
  auto pixels = [](double px) { return static_cast<int>(std::ceil(px - 1e-6)); };
  // Despite the names these are pixels per twip: at 96 dpi with 1440 twips to the inch the factor
  // is 1/15, so a client width of 9000 twips becomes 600 pixels.
  const double dpiX = logicalDpiX() / kTwipsPerInch;
  const double dpiY = logicalDpiY() / kTwipsPerInch;
  resize(pixels((width - kMainWindowFrameWidth) * dpiX),
         pixels((height - kMainWindowFrameHeight) * dpiY) + menuBar()->sizeHint().height());
  // A hidden window gets its resize event only when shown; the layout follows the size now.
  if (!isVisible()) arrangeControls();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  arrangeControls();
}

void MainWindow::arrangeControls() {
  // setOuterSize below can come back here, through the resize event or directly while the window
  // is hidden; arranging_ stops that recursion. A minimised window has no useful size to lay out
  // for.
  if (arranging_ || isMinimized()) return;
  arranging_ = true;
  if (!arrangeMainWindow(c_, outerWidth(), outerHeight())) {
    // Both directions go back to the minimum; the window system may confirm the new size only
    // later, so the controls follow it at once.
    setOuterSize(kMainWindowMinimumOuter, kMainWindowMinimumOuter);
    arrangeMainWindow(c_, kMainWindowMinimumOuter, kMainWindowMinimumOuter);
  }
  arranging_ = false;
}

// ---- Run control ----

void MainWindow::reset() {
  // Locks the folder box; its text can still be set from code, and a right click on the label
  // unlocks it.
  c_.folderEdit->setEnabled(false);
  runState_ = {};
  // A file still being read belongs to the list cleared here: it is abandoned.
  ++listGeneration_;
  // The read may be waiting further down the same call stack, so it can only be asked to stop
  // here. It ends once control returns to readListedFile, which sees the changed generation.
  if (readStop_) readStop_->request();
  // Lets the first file of the new list show its name at once instead of after the timer.
  fileDoneInList_ = false;
  c_.resultList->clearItems();
  std::string jobFile;
  loadedJobName_.clear();
  // Without a current job the job file name stays empty and the frame keeps its earlier title, but
  // the columns are still rebuilt.
  if (const auto job = jobs::readCurrentJob(settingsFolder_)) {
    jobFile = job->jobFile;
    loadedJobName_ = job->jobName;
    c_.listFrame->setTitle(kJobCaptionPrefix + fromUtf8(job->jobName));
  }
  buildColumns(jobs::jobFilePath(settingsFolder_, jobFile));
}

// Lays out the fixed columns and then one column for each job line. cellList_ gets the lines in
// the same order, so its first entry belongs to header 6; saving and addRow rely on its size as
// the number of job columns.
void MainWindow::buildColumns(const std::filesystem::path& jobFile) {
  cellList_.clear();
  ReportListView& list = *c_.resultList;
  list.clearHeaders();
  list.addHeader(QStringLiteral("No"), 600);
  list.addHeader(QStringLiteral("ファイル名"), 1500);
  list.addHeader(QStringLiteral("拡張子"), 1000);
  list.addHeader(QStringLiteral("更新日時"), 1000);
  list.addHeader(QStringLiteral("シート名"), 1500);
  // The widths must be recorded before detailsToggleClicked, which restores them when details are
  // shown. In that case the date column, added at 1000, is widened to 1500.
  extColumnWidth_ = static_cast<float>(list.headerWidth(3));
  dateColumnWidth_ = static_cast<float>(list.headerWidth(4));
  detailsToggleClicked();
  const jobs::JobLines job = jobs::readJobLines(jobFile);
  for (const std::string& line : job.lines) {
    list.addHeader(fromUtf8(line), 1500);
    cellList_.push_back(line);
  }
  // Told only after the columns are complete, so the list is already consistent while the message
  // is open.
  if (job.undecodableLine)
    prompts_.critical(this, fromUtf8(jobs::undecodableJobLineMessage(loadedJobName_, *job.undecodableLine)));
}

// The extension and date columns are hidden by a width of 0 and not removed, so header and cell
// numbers stay the same in both states. Their last widths are kept in two fields for showing them
// again.
void MainWindow::detailsToggleClicked() {
  ReportListView& list = *c_.resultList;
  if (c_.detailsToggle->isChecked()) {
    list.setHeaderWidth(3, extColumnWidth_);
    list.setHeaderWidth(4, dateColumnWidth_);
    // Lower limits bring a column back even if its recorded width is 0 or very small: a recorded 0
    // becomes 1000 for the extension and 1500 for the date.
    if (list.headerWidth(3) < 1000) list.setHeaderWidth(3, 1000);
    if (list.headerWidth(4) < 1500) list.setHeaderWidth(4, 1500);
  } else {
    extColumnWidth_ = static_cast<float>(list.headerWidth(3));
    dateColumnWidth_ = static_cast<float>(list.headerWidth(4));
    list.setHeaderWidth(3, 0);
    list.setHeaderWidth(4, 0);
  }
}

void MainWindow::applyMenuState(const MenuState& state) {
  c_.clearAction->setChecked(state.clearChecked);
  c_.clearAction->setEnabled(state.clearEnabled);
  c_.runAction->setChecked(state.runChecked);
  c_.runAction->setEnabled(state.runEnabled);
  c_.cancelAction->setChecked(state.cancelChecked);
  c_.cancelAction->setEnabled(state.cancelEnabled);
  const bool idle = state.idle;
  c_.extensionCombo->setEnabled(idle);
  c_.jobsAction->setEnabled(idle);
  c_.activeSheetOption->setEnabled(idle);
  c_.allSheetsOption->setEnabled(idle);
  c_.namedSheetOption->setEnabled(idle);
  c_.exitAction->setEnabled(idle);
  // The sheet name box follows the idle state only when its option is chosen; otherwise the end of
  // a run would open it for the other two options.
  if (c_.namedSheetOption->isChecked()) c_.sheetNameEdit->setEnabled(idle);
  c_.openFolderAction->setEnabled(idle);
  c_.browseButton->setEnabled(idle);
  c_.saveListAction->setEnabled(idle);
  c_.cellSearchAction->setEnabled(idle);
  c_.subfoldersCheck->setEnabled(idle);
  updateUndoCommand(idle);
}

namespace {

void setBackground(QLineEdit& box, const QColor& colour) {
  QPalette palette = box.palette();
  // The colour is set for the disabled group too, because the box is disabled in just the case
  // where it must look grey.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, colour);
  box.setPalette(palette);
}

}  // namespace

void MainWindow::activeSheetOptionClicked() {
  // startUp calls this without knowing which option is chosen, so it changes nothing unless this
  // one is.
  if (!c_.activeSheetOption->isChecked()) return;
  c_.sheetNameEdit->setEnabled(false);
  setBackground(*c_.sheetNameEdit, QApplication::palette().color(QPalette::Active, QPalette::Button));
}

void MainWindow::allSheetsOptionClicked() {
  if (!c_.allSheetsOption->isChecked()) return;
  c_.sheetNameEdit->setEnabled(false);
  setBackground(*c_.sheetNameEdit, QApplication::palette().color(QPalette::Active, QPalette::Button));
}

void MainWindow::namedSheetOptionClicked() {
  if (!c_.namedSheetOption->isChecked()) return;
  c_.sheetNameEdit->setEnabled(true);
  setBackground(*c_.sheetNameEdit, QApplication::palette().color(QPalette::Active, QPalette::Base));
}

// Taking the focus from the folder box also locks it again, through the FocusOut case in
// eventFilter. A hidden window or a disabled button is left alone.
void MainWindow::focusRunButton() {
  if (isVisible() && c_.runButton->isEnabled()) c_.runButton->setFocus(Qt::OtherFocusReason);
}

// The caption doubles as the state: any text other than kRunCaption means a run is going and the
// click cancels it. With an empty folder box the picker opens, and the run needs another click.
void MainWindow::runButtonClicked() {
  if (c_.folderEdit->text().isEmpty()) {
    prompts_.critical(this, kEmptyFolderMessage);
    browseButtonClicked();
    return;
  }
  if (c_.runButton->text() != kRunCaption) cancelActionTriggered();
  else runActionTriggered();
}

// Each line ends in a line feed, so the lines "A1" and "B2" give "A1\nB2\n". scan passes this text
// to the journal and keeps it with held writes, so they are later applied under the job they came
// from.
std::string MainWindow::jobText() const {
  std::string text;
  for (const std::string& line : cellList_) text += line + "\n";
  return text;
}

// Walks one folder with the current job. The caller must have called reset, because the job is
// taken from cellList_, and must call cancelActionTriggered afterwards to return to idle.
void MainWindow::scan(const QString& folder) {
  const std::string job = jobText();
  // The preview matters only to a job that writes back; any other run is the same either way.
  bool writesBack = false;
  for (const std::string& line : cellList_) writesBack = writesBack || extract::parseCellSpec(line).writeBack;
  const bool preview = writesBack && c_.previewAction->isChecked();
  history::RunJournal journal(settingsFolder_, utf8(folder), job);
  // This record lives on the stack and currentRun_ points at it, so the pointer has to be put back
  // before scan returns.
  const RunWrites run{&journal, preview};
  // A run started by a drop during this one's read has writes of its own; this one's come back after.
  const RunWrites* const outerRun = std::exchange(currentRun_, &run);
  extract::RunPipeline pipeline(*this, extract::RunPipeline::HeldWrites::Kept);
  extract::walkFolder(*this, utf8(folder + QLatin1Char('/')),
                      [this, &pipeline](const std::string& path) { readListedFile(pipeline, path); });
  currentRun_ = outerRun;
  // Held writes leave with their own folder and job, since several scans may add to heldBack_
  // before the user is asked.
  HeldBackWrites held{utf8(folder), job, pipeline.takeHeldWrites()};
  if (!held.writes.empty()) heldBack_.push_back(std::move(held));
}

// Outside a run this is true; within a run it is false exactly when a preview was asked for.
bool MainWindow::saveWriteBacks() { return !currentRun_ || !currentRun_->preview; }

// Gives no journal in a preview run, because its writes are journalled only if they are applied
// later. The pointer belongs to scan and is valid until that scan ends.
history::RunJournal* MainWindow::writeBackJournal() {
  return currentRun_ && !currentRun_->preview ? currentRun_->journal : nullptr;
}

// Takes one path through plan, read and deliver. Events are handled during the read, so the list,
// the job columns and the stop token may have changed when it returns; the checks after the read
// deal with that.
void MainWindow::readListedFile(extract::RunPipeline& pipeline, const std::string& path) {
  std::optional<extract::FileTask> task = pipeline.plan(path);
  if (!task) return;
  // Each file has its own token, so cancelling one read cannot stop a later one. It is shared
  // because the task's callback keeps using it after this call may have given the file up.
  auto stop = std::make_shared<CancellationToken>();
  // A workbook another run is writing is waited for only until ｷｬﾝｾﾙ.
  task->keepWaiting = [stop] { return !stop->requested(); };

  // Remembered before the wait: if it is 4 now and a nested drop calls reset, it is 5 afterwards
  // and this file's result no longer belongs to the list.
  const std::uint64_t generation = listGeneration_;
  // A drop run nested in this wait reads files of its own; this file's stop comes back after.
  const std::shared_ptr<CancellationToken> outerStop = std::exchange(readStop_, stop);
  readingStatus_ = kReadingStatusPrefix + fromUtf8(path);
  // The first file of a list replaces the last run's status at once; a later one shows only when
  // it takes a while, so that the count after each file stays readable.
  if (fileDoneInList_) readingStatusTimer_.start();
  else showReadingStatus();
  BackgroundReader::Outcome outcome = reader_.read(spreadsheetApp_.get(), std::move(*task), stop);
  // A file finished before the timer fires never puts its name in the status bar.
  readingStatusTimer_.stop();
  readStop_ = outerStop;
  // Cut short by ｷｬﾝｾﾙ or by a new list: nothing of the file was written, nothing to show.
  if (outcome.abandoned) return;
  // Read whole for a list that is gone: only a failed write-back still needs saying.
  if (generation != listGeneration_) {
    pipeline.discard(outcome.extraction);
    return;
  }
  // Set only after a file of the present list was read whole, so abandoned and outdated files do
  // not count as the first.
  fileDoneInList_ = true;
  pipeline.deliver(std::move(outcome.extraction));
}

namespace {

// One line per file (its name decoded as the list shows it, and why it failed), at most
// kSummaryFilesNamed of them, then how many more.
QString fileLines(const std::vector<std::pair<std::string, std::optional<Error>>>& files) {
  QString out;
  const int named = std::min<int>(static_cast<int>(files.size()), kSummaryFilesNamed);
  for (int i = 0; i < named; ++i) {
    const auto& [path, failure] = files[static_cast<std::size_t>(i)];
    out += QStringLiteral("\r\n") + shownPath(path);
    if (failure) out += QStringLiteral("：") + failureText(*failure);
  }
  // With two files more than kSummaryFilesNamed, the text names the first ones and then says 2
  // more.
  if (static_cast<int>(files.size()) > named) out += QStringLiteral("\r\n") + kSummaryMore.arg(files.size() - named);
  return out;
}

// Paths without a failure are given an empty one, so both kinds of list are cut and formatted by
// the same code.
QString fileLines(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::optional<Error>>> files;
  for (const auto& path : paths) files.emplace_back(path, std::nullopt);
  return fileLines(files);
}

QString fileLines(const std::vector<std::pair<std::string, Error>>& failures) {
  std::vector<std::pair<std::string, std::optional<Error>>> files;
  for (const auto& [path, failure] : failures) files.emplace_back(path, failure);
  return fileLines(files);
}

// Information when everything succeeded, a warning when some did, critical when none did.
void showOutcome(PlatformPrompts& prompts, QWidget* owner, const QString& text, std::size_t succeeded,
                 std::size_t failed) {
  // Nothing failed also covers zero files in total. Three done and one failed gives a warning,
  // none done and two failed the critical message.
  if (failed == 0) prompts.information(owner, text);
  else if (succeeded > 0) prompts.warning(owner, text);
  else prompts.critical(owner, text);
}

}  // namespace

// Shows the writes collected by preview runs in one dialog and applies them if the user agrees. It
// runs after cancelActionTriggered, so the window is idle by then.
void MainWindow::offerHeldBackWrites() {
  if (heldBack_.empty()) return;
  // The member is emptied first: declined writes are not offered again, and a run started while
  // the dialog is open collects into a fresh list.
  const std::vector<HeldBackWrites> held = std::exchange(heldBack_, {});
  // The dialog gets one flat list, while held keeps the runs separate because each is applied with
  // its own folder and job.
  std::vector<extract::PendingWrite> all;
  for (const HeldBackWrites& run : held) all.insert(all.end(), run.writes.begin(), run.writes.end());
  std::vector<std::string> written;
  std::vector<std::pair<std::string, Error>> refused;
  // Captures local variables by reference, which holds because the dialog is local too and does
  // not outlive this call.
  auto writeNow = [&] {
    reader_.runOnWorker([&] {
      spreadsheet::Application own;
      // The shared instance is gone once closeEvent has reset it; a local one then serves for this
      // batch.
      spreadsheet::Application& app = spreadsheetApp_ ? *spreadsheetApp_ : own;
      for (const HeldBackWrites& run : held) {
        extract::ApplyReport report =
            extract::applyPendingWrites(app, run.writes, settingsFolder_, run.folder, run.job);
        written.insert(written.end(), report.written.begin(), report.written.end());
        refused.insert(refused.end(), report.refused.begin(), report.refused.end());
      }
    });
  };
  WritePreviewDialog dialog(std::move(all), writeNow, this);
  runner_.runModal(dialog);
  if (!dialog.writeChosen()) return;
  QString summary = kWritten.arg(written.size()) + fileLines(written);
  if (!refused.empty()) summary += QStringLiteral("\r\n") + kWriteRefused.arg(refused.size()) + fileLines(refused);
  showOutcome(prompts_, this, summary, written.size(), refused.size());
  // Applied writes can add a run that may be undone, so the command is evaluated again.
  updateUndoCommand(runState_.runFlag == 0);
}

// Takes the first run, in the order history::listRuns gives, that is not undone yet. It is looked
// up at each call and not cached, so it reflects runs added or undone since.
std::optional<history::RunRecord> MainWindow::undoableRun() const {
  for (history::RunRecord& run : history::listRuns(settingsFolder_))
    if (!run.undone) return std::move(run);
  return std::nullopt;
}

// During a run the history is not even read, because idle is tested first.
void MainWindow::updateUndoCommand(bool idle) { c_.undoAction->setEnabled(idle && undoableRun().has_value()); }

void MainWindow::undoActionTriggered() {
  const std::optional<history::RunRecord> run = undoableRun();
  // The run is looked up again on the click, since the enabled state may be older than the
  // history.
  if (!run) {
    updateUndoCommand(false);
    return;
  }
  const QString question = kUndoQuestion.arg(fromUtf8(run->time), fromUtf8(run->folder), QString::number(run->files));
  if (!prompts_.question(this, question)) return;
  // The optional is only a place for the worker to put its result, and it is filled when
  // runOnWorker returns. The test below therefore looks at the Result inside it and not at the
  // optional.
  std::optional<Result<history::UndoReport>> undone;
  reader_.runOnWorker([&] { undone.emplace(history::undoRun(settingsFolder_, run->id)); });
  if (!*undone) {
    prompts_.critical(this, kUndoFailureMessage + QStringLiteral("\r\n") + failureText(undone->error()));
  } else {
    // The counts and the files say what the journal's own summary says, in the window's language.
    const history::UndoReport& report = undone->value();
    QString summary = kUndoRestored.arg(report.restored.size()) + fileLines(report.restored);
    if (!report.refused.empty())
      summary += QStringLiteral("\r\n") + kUndoRefused.arg(report.refused.size()) + fileLines(report.refused);
    showOutcome(prompts_, this, summary, report.restored.size(), report.refused.size());
  }
  updateUndoCommand(runState_.runFlag == 0);
}

// The dialog is built once and reused. Its scope consists of functions, so each search reads the
// folder, target and sheet options as they stand then and not as they were at creation.
void MainWindow::cellSearchActionTriggered() {
  if (!cellSearchDialog_) {
    CellSearchScope scope{[this] { return c_.folderEdit->text(); }, [this] { return targetText(); },
                          [this] { return includeSubfolders(); }, [this] { return sheetMode(); },
                          [this] { return sheetName(); }};
    cellSearchDialog_ = new CellSearchDialog(
        std::move(scope), spreadsheetApp_.get(), reader_, prompts_, runner_, settingsFolder_,
        [this] { updateUndoCommand(runState_.runFlag == 0); }, this);
  }
  runner_.runModal(*cellSearchDialog_);
}

// Skips the throttling in setStatus, since the reading timer has already done the waiting, and
// replaces any text still due to be shown.
void MainWindow::showReadingStatus() {
  statusText_ = readingStatus_;
  showStatusNow();
}

// Ordered so that each step finds what it needs: reset before the running menu state, then the
// scan, then cancelActionTriggered to return to idle. The done text follows it because setStatus
// shows text at once only when no run is going.
void MainWindow::runActionTriggered() {
  focusRunButton();
  if (c_.folderEdit->text().isEmpty()) return;
  reset();
  applyMenuState(kRunningState);
  c_.runButton->setText(kCancelCaption);
  scan(c_.folderEdit->text());
  cancelActionTriggered();
  setStatus(kDoneStatus);
  offerHeldBackWrites();
  offerAfterRun();
}

// Serves both as the cancel command and as the normal end of a run, so it may be called when
// nothing is running. A cancel during a scan only raises flags and restores the controls; the scan
// itself returns later.
void MainWindow::cancelActionTriggered() {
  focusRunButton();
  if (readStop_) readStop_->request();
  // The flag stays set after the run and is what lets a double click open a file; reset clears it
  // with the rest of the run state.
  runState_.cancelFlag = 1;
  runState_.runFlag = 0;
  applyMenuState(kIdleState);
  c_.runButton->setText(kRunCaption);
  // Puts rows that the list still holds back into view, so the row count tested by offerAfterRun
  // is complete.
  c_.resultList->commitPending();
  showStatusNow();
}

// reset also reads the current job again, so clearing picks up a changed job and rebuilds the
// columns.
void MainWindow::clearActionTriggered() {
  if (!prompts_.question(this, kClearQuestion)) return;
  reset();
  applyMenuState(kClearedState);
  setStatus(kClearedStatus);
}

void MainWindow::resultListDropped(const QMimeData* data) {
  // The drop's data lives only during the drop; the run starts once the file manager is free.
  const std::optional<QStringList> paths = droppedPaths(data);
  // Queued, so the drop event returns before the run begins. The paths are captured by value
  // because the drop data is gone by then.
  QMetaObject::invokeMethod(
      this, [this, paths] { dropRun(paths); }, Qt::QueuedConnection);
}

// Runs each dropped path in turn. Because reset precedes every scan, two dropped folders leave
// only the second one's rows in the list, whereas held writes of both are kept.
void MainWindow::dropRun(const std::optional<QStringList>& paths) {
  QCoreApplication::processEvents();
  applyMenuState(kRunningState);
  if (!paths) {
    prompts_.critical(this, kDropFailureMessage);
    cancelActionTriggered();
    return;
  }
  for (const QString& path : *paths) {
    reset();
    c_.runButton->setText(kCancelCaption);
    c_.folderEdit->setText(path);
    scan(path);
  }
  cancelActionTriggered();
  setStatus(kDoneStatus);
  // Called once after the loop, so the held writes of all dropped paths appear in a single
  // preview.
  offerHeldBackWrites();
  offerAfterRun();
}

void MainWindow::offerAfterRun() {
  if (c_.resultList->itemCount() >= 1 && c_.offerSaveCheck->isChecked()) saveListActionTriggered();
}

// ---- Folder picker and the folder box lock ----

void MainWindow::browseButtonClicked() {
  folderPicker_.setTitle(kBrowseTitle);
  folderPicker_.setOwner(this);
  folderPicker_.setInitialFolder(c_.folderEdit->text());
  folderPicker_.setFlags(0);
  folderPicker_.setShowStatus(true);
  const Result<QString> chosen = folderPicker_.browse();
  if (!chosen) {
    prompts_.critical(this, kBrowseFailureMessage);
    return;
  }
  // An empty path means nothing was chosen and leaves the folder box as it was.
  if (!chosen.value().isEmpty()) c_.folderEdit->setText(chosen.value());
}

// The folder box is normally locked: a right click on its label toggles it, and losing the focus
// locks it again. The label's event is passed on, so its usual handling still takes place.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == c_.folderLabel && event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
      c_.folderEdit->setEnabled(!c_.folderEdit->isEnabled());
    return false;
  }
  if (watched == c_.folderEdit && event->type() == QEvent::FocusOut) c_.folderEdit->setEnabled(false);
  return QMainWindow::eventFilter(watched, event);
}

// ---- Saving, sorting, opening ----

void MainWindow::saveListActionTriggered() {
  const SaveFileRequest request{kSaveFilter, saveFileName_, kSaveOptions};
  const std::optional<QString> chosen = prompts_.saveFile(this, request);
  if (!chosen) return;
  // Remembered before saving, so the next save proposes this name even if this one fails.
  saveFileName_ = *chosen;
  saveList(*chosen);
}

// The ending decides the format: "list.XLSX" becomes a workbook, and any other name gets the text
// form. Headers are counted from 1 and rows from 0.
void MainWindow::saveList(const QString& path) {
  ReportListView& list = *c_.resultList;
  std::vector<std::string> headers;
  for (int i = 1; i <= list.headerCount(); ++i) headers.push_back(utf8(list.headerText(i)));
  const bool details = c_.detailsToggle->isChecked();
  const int rows = list.itemCount();
  if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
    std::vector<listout::ListRow> cells;
    cells.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) cells.push_back(list.item(i).cells);
    // addRow cuts trailing empty cells, so a row may be shorter than the header; the number of job
    // columns is therefore passed separately, here and for the text form.
    const auto written = listout::writeListWorkbook(pathOf(path), headers, cells, cellList_.size(), details);
    if (!written) {
      prompts_.critical(this, kSaveFailureMessage + QStringLiteral("\r\n") + fromUtf8(written.error().reason));
      return;
    }
    setStatus(QStringLiteral("リスト一覧データを ") + path + QStringLiteral(" に保存しました。"));
    return;
  }
  std::string text = listout::savedListHeader(headers, details);
  for (int i = 0; i < rows; ++i) text += listout::savedListRow(list.item(i).cells, cellList_.size(), details);
  const auto written = listout::writeSavedList(pathOf(path), text, listout::Encoding::Cp932);
  if (!written) {
    prompts_.critical(this, kSaveFailureMessage);
    return;
  }
  QString status = QStringLiteral("リスト一覧データを ") + path + QStringLiteral(" に保存しました。");
  // Said, not done silently: the file is not in the encoding a Windows program expects.
  if (listout::needsUtf8Fallback(text)) status += kUtf8FallbackNote;
  setStatus(status);
}

void MainWindow::resultListColumnClicked(int header) { sortByColumnClick(*c_.resultList, header); }

void MainWindow::resultListRowSelected(int row) {
  // Covers -1 for no current row and a row number that no longer exists while the list is
  // changing.
  if (row < 0 || row >= c_.resultList->itemCount()) return;
  const std::string& note = c_.resultList->item(row).note;
  // Rows without a note leave the status text alone, so the last message stays visible while
  // moving through them.
  if (!note.empty()) setStatus(c_.resultList->subItemText(row, 1) + QStringLiteral("：") + fromUtf8(note));
}

void MainWindow::resultListDoubleClicked() {
  ReportListView& list = *c_.resultList;
  // The cancel flag is 1 only after cancelActionTriggered, so a double click in the middle of a
  // run does nothing.
  if (list.itemCount() < 1 || runState_.cancelFlag != 1) return;
  const int row = list.selectedItem();
  if (row < 0) return;
  // Sub-items count from 0 and headers from 1, so sub-item 1 stands under header 2, the file name,
  // and sub-item 4 under header 5, the sheet name.
  const auto file = listedFile(c_.folderEdit->text(), list.subItemText(row, 1), list.subItemText(row, 4));
  openListedFile(prompts_, this, file);
}

// ---- ScanHost ----

bool MainWindow::includeSubfolders() { return c_.subfoldersCheck->isChecked(); }

std::string MainWindow::targetText() { return utf8(c_.extensionCombo->currentText()); }

// Active is the fallback, so a mode is returned even if no option is chosen.
extract::SheetMode MainWindow::sheetMode() {
  if (c_.allSheetsOption->isChecked()) return extract::SheetMode::All;
  if (c_.namedSheetOption->isChecked()) return extract::SheetMode::Named;
  return extract::SheetMode::Active;
}

std::string MainWindow::sheetName() { return utf8(c_.sheetNameEdit->text()); }

void MainWindow::addRow(extract::ResultRow row) {
  ReportRow shown;
  // Must come before the error text is moved out of row below. Only trailing empty cells are then
  // cut: "1", "a", "", "x", "" keeps its first four, so the positions still match the columns.
  shown.cells = listout::listRowOf(row, cellList_.size());
  while (!shown.cells.empty() && shown.cells.back().empty()) shown.cells.pop_back();
  shown.cells.shrink_to_fit();
  // Why the workbook could not be read, or its write-back failed (its values were then not written).
  if (!row.error.empty()) shown.note = utf8(failureText(Error{row.errorKind, std::move(row.error)}));
  c_.resultList->addItem(std::move(shown));
}

void MainWindow::setStatusText(const std::string& text) { setStatus(fromUtf8(text)); }

void MainWindow::setStatus(const QString& text) {
  statusText_ = text;
  // During a run the bar is repainted at most every 100 ms; otherwise at once.
  if (runState_.runFlag == 1) {
    // A timer already running is not restarted; otherwise a steady stream of texts would keep
    // postponing the repaint. When it fires, it shows the newest text.
    if (!statusTimer_.isActive()) statusTimer_.start();
  } else {
    showStatusNow();
  }
}

void MainWindow::showStatusNow() {
  // Whatever the timer was waiting to show is shown here, so a later repaint would be needless.
  statusTimer_.stop();
  if (c_.statusLabel->text() != statusText_) {
    c_.statusLabel->setText(statusText_);
    c_.statusLabel->setToolTip(statusText_);
  }
}

// Lets clicks and drops through in the middle of a walk. Their handlers may cancel the run or
// replace the list, so callers must not assume that either is unchanged afterwards.
void MainWindow::processPendingEvents() { QCoreApplication::processEvents(); }

void MainWindow::showListingFailure(const std::string& message) { prompts_.critical(this, fromUtf8(message)); }

void MainWindow::reportWriteFailure(const std::filesystem::path& file, const Error& failure) {
  prompts_.critical(this, kWriteBackFailureMessage + QStringLiteral("\r\n") + shownPath(file.string()) +
                              QStringLiteral("\r\n") + failureText(failure));
}

}  // namespace tablinor::gui
