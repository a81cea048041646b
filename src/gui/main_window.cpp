#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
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
#include "gui/about_box.h"
#include "gui/app_icon.h"
#include "gui/column_sort.h"
#include "gui/drops.h"
#include "gui/job_list_dialog.h"
#include "gui/open_listed_file.h"
#include "gui/report_list.h"
#include "gui/twips.h"
#include "gui/write_preview_dialog.h"
#include "jobs/job_loading.h"
#include "listout/saved_list.h"

namespace tablinor::gui {
namespace {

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
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of(" \t");
  const std::string text = line.substr(first, last - first + 1);
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  if (value < 0 || value > kLargestOuterSize) return std::nullopt;
  return value;
}

// The decimal text of a single-precision number: a whole number without a fraction.
QString singleText(double value) { return QString::number(static_cast<float>(value), 'g', 7); }

// Triggering a checkable menu item flips its tick; the tick is the commands' to set.
void connectCommand(QAction* action, QObject* context, std::function<void()> command) {
  QObject::connect(action, &QAction::triggered, context, [action, command](bool checked) {
    if (action->isCheckable()) action->setChecked(!checked);
    command();
  });
}

}  // namespace

QString commandLineFolder(const QStringList& arguments) {
  QString text = arguments.join(QLatin1Char(' '));
  text.remove(QLatin1Char('"'));
  return text;
}

Form1::Form1(Prompts& prompts, std::filesystem::path settingsFolder, ModalRunner& runner)
    : prompts_(prompts), runner_(runner), settingsFolder_(std::move(settingsFolder)), shbf_(prompts) {
  setObjectName(QStringLiteral("Form1"));
  setWindowIcon(applicationIcon());
  c_ = buildForm1(*this);
  statusTimer_.setSingleShot(true);
  statusTimer_.setInterval(kStatusRepaintMilliseconds);
  connect(&statusTimer_, &QTimer::timeout, this, &Form1::showStatusNow);
  readingStatusTimer_.setSingleShot(true);
  readingStatusTimer_.setInterval(kStatusRepaintMilliseconds);
  connect(&readingStatusTimer_, &QTimer::timeout, this, &Form1::showReadingStatus);
  connectControls();
  form2_ = new Form2(*this, prompts_, settingsFolder_, this, runner);
  resize(twipsToPx(*this, kForm1ClientWidth),
         twipsToPxY(*this, kForm1ClientHeight) + menuBar()->sizeHint().height());
}

Form1::~Form1() {
  // The job list writes the catalogue as it goes; it goes while this window is still whole.
  delete form2_;
  delete form3_.data();
}

void Form1::connectControls() {
  connect(c_.Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(c_.Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
  connect(c_.Option1, &QPushButton::clicked, this, &Form1::Option1_Click);
  connect(c_.Option2, &QPushButton::clicked, this, &Form1::Option2_Click);
  connect(c_.Option3, &QPushButton::clicked, this, &Form1::Option3_Click);
  connect(c_.FileInfoFlag, &QPushButton::clicked, this, &Form1::FileInfoFlag_Click);
  connect(c_.ListView1, &ReportListView::columnClicked, this, &Form1::ListView1_ColumnClick);
  connect(c_.ListView1, &ReportListView::listDoubleClicked, this, &Form1::ListView1_DblClick);
  connect(c_.ListView1, &ReportListView::dropReceived, this, &Form1::ListView1_OLEDragDrop);
  connectCommand(c_.mnExe, this, [this] { mnExe_Click(); });
  connectCommand(c_.mnCancel, this, [this] { mnCancel_Click(); });
  connectCommand(c_.mnClear, this, [this] { mnClear_Click(); });
  connectCommand(c_.mnFolder, this, [this] { Command1_Click(); });
  connectCommand(c_.mnList, this, [this] { mnList_Click(); });
  connectCommand(c_.mnEnd, this, [this] { mnEnd_Click(); });
  connectCommand(c_.mnConfig, this, [this] { mnConfig_Click(); });
  connectCommand(c_.mnVer, this, [this] { mnVer_Click(); });
  connectCommand(c_.mnUndo, this, [this] { mnUndo_Click(); });
  c_.Label1->installEventFilter(this);
  c_.Text1->installEventFilter(this);
}

// ---- Start-up and shut-down ----

void Form1::Form_Load(const QString& commandLine) {
  xlApp_ = std::make_unique<spreadsheet::Application>();
  std::error_code ignored;
  std::filesystem::create_directories(settingsFolder_ / jobs::kJobFolder, ignored);
  setWindowTitle(kCaption);
  Option1_Click();
  updateUndoCommand(true);
  if (commandLine.isEmpty()) {
    init();
    GetPathFolderRead();
  } else {
    init();
    QString folder = commandLine;
    folder.remove(QLatin1Char('"'));
    c_.Text1->setText(folder);
    scan(folder);
    mnCancel_Click();
  }
  mnConfig_Click();
}

void Form1::GetPathFolderRead() {
  auto lines = readTextLines(settingsFolder_ / kWindowStateFile);
  if (!lines) return;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string& line = (*lines)[i];
    if (i == 0) {
      c_.Text1->setText(fromUtf8(line));
    } else if (i == 1 || i == 2) {
      const auto size = sizeOf(line);
      if (!size) return;
      if (i == 1) setOuterSize(*size, outerHeight());
      else setOuterSize(outerWidth(), *size);
    }
  }
}

void Form1::PutPathFolderRead() {
  const QString record = c_.Text1->text() + QStringLiteral("\r\n") + singleText(outerWidth()) +
                         QStringLiteral("\r\n") + singleText(outerHeight());
  iniSave(settingsFolder_ / kWindowStateFile, utf8(record));
}

void Form1::closeEvent(QCloseEvent* event) {
  if (runState_.runFlag == 1) {
    prompts_.critical(this, kCloseRefusalMessage);
    event->ignore();
    return;
  }
  // A file abandoned by the last cancel may still be stopping; the instance outlives it.
  if (readStop_) readStop_->request();
  reader_.waitUntilIdle();
  xlApp_.reset();
  mnCancel_Click();
  PutPathFolderRead();
  UnloadAllForms();
  event->accept();
}

void Form1::mnEnd_Click() { close(); }

void Form1::mnConfig_Click() { form2_->mnConfig_Click(); }

int Form1::resultRowCount() { return c_.ListView1->itemCount(); }

void Form1::mnVer_Click() {
  if (!form3_) form3_ = new Form3();
  form3_->show();
  form3_->raise();
  form3_->activateWindow();
}

Form3* Form1::aboutBox() const { return form3_.data(); }

// ---- Size ----

double Form1::outerWidth() const { return pxToTwips(*this, width()) + kForm1FrameWidth; }

double Form1::outerHeight() const {
  return pxToTwipsY(*this, height() - menuBar()->sizeHint().height()) + kForm1FrameHeight;
}

void Form1::setOuterSize(double width, double height) {
  // Rounded up, so the window is never smaller than asked (the minimum test would fire again).
  auto pixels = [](double px) { return static_cast<int>(std::ceil(px - 1e-6)); };
  const double dpiX = logicalDpiX() / kTwipsPerInch;
  const double dpiY = logicalDpiY() / kTwipsPerInch;
  resize(pixels((width - kForm1FrameWidth) * dpiX),
         pixels((height - kForm1FrameHeight) * dpiY) + menuBar()->sizeHint().height());
  // A hidden window gets its resize event only when shown; the layout follows the size now.
  if (!isVisible()) Form_Resize();
}

void Form1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Form_Resize();
}

void Form1::Form_Resize() {
  if (arranging_ || isMinimized()) return;
  arranging_ = true;
  if (!arrangeForm1(c_, outerWidth(), outerHeight())) {
    // Both directions go back to the minimum; the window system may confirm the new size only
    // later, so the controls follow it at once.
    setOuterSize(kForm1MinimumOuter, kForm1MinimumOuter);
    arrangeForm1(c_, kForm1MinimumOuter, kForm1MinimumOuter);
  }
  arranging_ = false;
}

// ---- Run control ----

void Form1::init() {
  c_.Text1->setEnabled(false);
  runState_ = {};
  // A file still being read belongs to the list cleared here: it is abandoned.
  ++listGeneration_;
  if (readStop_) readStop_->request();
  fileDoneInList_ = false;
  c_.ListView1->clearItems();
  std::string jobFile;
  loadedJobName_.clear();
  if (const auto job = jobs::readCurrentJob(settingsFolder_)) {
    jobFile = job->jobFile;
    loadedJobName_ = job->jobName;
    c_.Frame2->setTitle(kJobCaptionPrefix + fromUtf8(job->jobName));
  }
  ColumnSet(jobs::jobFilePath(settingsFolder_, jobFile));
}

void Form1::ColumnSet(const std::filesystem::path& jobFile) {
  cellList_.clear();
  ReportListView& list = *c_.ListView1;
  list.clearHeaders();
  list.addHeader(QStringLiteral("No"), 600);
  list.addHeader(QStringLiteral("ファイル名"), 1500);
  list.addHeader(QStringLiteral("拡張子"), 1000);
  list.addHeader(QStringLiteral("更新日時"), 1000);
  list.addHeader(QStringLiteral("シート名"), 1500);
  extColumnWidth_ = static_cast<float>(list.headerWidth(3));
  dateColumnWidth_ = static_cast<float>(list.headerWidth(4));
  FileInfoFlag_Click();
  const jobs::JobLines job = jobs::readJobLines(jobFile);
  for (const std::string& line : job.lines) {
    list.addHeader(fromUtf8(line), 1500);
    cellList_.push_back(line);
  }
  if (job.undecodableLine)
    prompts_.critical(this, fromUtf8(jobs::undecodableJobLineMessage(loadedJobName_, *job.undecodableLine)));
}

void Form1::FileInfoFlag_Click() {
  ReportListView& list = *c_.ListView1;
  if (c_.FileInfoFlag->isChecked()) {
    list.setHeaderWidth(3, extColumnWidth_);
    list.setHeaderWidth(4, dateColumnWidth_);
    if (list.headerWidth(3) < 1000) list.setHeaderWidth(3, 1000);
    if (list.headerWidth(4) < 1500) list.setHeaderWidth(4, 1500);
  } else {
    extColumnWidth_ = static_cast<float>(list.headerWidth(3));
    dateColumnWidth_ = static_cast<float>(list.headerWidth(4));
    list.setHeaderWidth(3, 0);
    list.setHeaderWidth(4, 0);
  }
}

void Form1::MenuSet(const MenuFlags& f) {
  c_.mnClear->setChecked(f[0] == 1);
  c_.mnClear->setEnabled(f[1] == 1);
  c_.mnExe->setChecked(f[2] == 1);
  c_.mnExe->setEnabled(f[3] == 1);
  c_.mnCancel->setChecked(f[4] == 1);
  c_.mnCancel->setEnabled(f[5] == 1);
  const bool idle = f[6] == 1;
  c_.Combo1->setEnabled(idle);
  c_.mnConfig->setEnabled(idle);
  c_.Option1->setEnabled(idle);
  c_.Option2->setEnabled(idle);
  c_.Option3->setEnabled(idle);
  c_.mnEnd->setEnabled(idle);
  if (c_.Option3->isChecked()) c_.SheetName->setEnabled(idle);
  c_.mnFolder->setEnabled(idle);
  c_.Command1->setEnabled(idle);
  c_.mnList->setEnabled(idle);
  c_.SubDirectoryCheck->setEnabled(idle);
  updateUndoCommand(idle);
}

namespace {

void setBackground(QLineEdit& box, const QColor& colour) {
  QPalette palette = box.palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, colour);
  box.setPalette(palette);
}

}  // namespace

void Form1::Option1_Click() {
  if (!c_.Option1->isChecked()) return;
  c_.SheetName->setEnabled(false);
  setBackground(*c_.SheetName, QApplication::palette().color(QPalette::Active, QPalette::Button));
}

void Form1::Option2_Click() {
  if (!c_.Option2->isChecked()) return;
  c_.SheetName->setEnabled(false);
  setBackground(*c_.SheetName, QApplication::palette().color(QPalette::Active, QPalette::Button));
}

void Form1::Option3_Click() {
  if (!c_.Option3->isChecked()) return;
  c_.SheetName->setEnabled(true);
  setBackground(*c_.SheetName, QApplication::palette().color(QPalette::Active, QPalette::Base));
}

void Form1::focusRunButton() {
  if (isVisible() && c_.Command2->isEnabled()) c_.Command2->setFocus(Qt::OtherFocusReason);
}

void Form1::Command2_Click() {
  if (c_.Text1->text().isEmpty()) {
    prompts_.critical(this, kEmptyFolderMessage);
    Command1_Click();
    return;
  }
  if (c_.Command2->text() != kRunCaption) mnCancel_Click();
  else mnExe_Click();
}

std::string Form1::jobText() const {
  std::string text;
  for (const std::string& line : cellList_) text += line + "\n";
  return text;
}

void Form1::scan(const QString& folder) {
  const std::string job = jobText();
  // The preview matters only to a job that writes back; any other run is the same either way.
  bool writesBack = false;
  for (const std::string& line : cellList_) writesBack = writesBack || extract::parseCellSpec(line).writeBack;
  const bool preview = writesBack && c_.mnPreview->isChecked();
  history::RunJournal journal(settingsFolder_, utf8(folder), job);
  HeldBackWrites held{utf8(folder), job, {}};
  const RunWrites run{preview ? nullptr : &journal, preview ? &held.writes : nullptr};
  extract::walkFolder(*this, utf8(folder + QLatin1Char('/')),
                      [this, &run](const std::string& path) { readListedFile(path, run); });
  if (!held.writes.empty()) heldBack_.push_back(std::move(held));
}

void Form1::readListedFile(const std::string& path, const RunWrites& run) {
  const extract::FileKind kind = extract::fileKind(extract::extensionOf(path), targetText());
  if (kind == extract::FileKind::Skipped) return;
  auto stop = std::make_shared<CancellationToken>();
  BackgroundReader::Request request{xlApp_.get(), path, kind, {}};
  if (kind == extract::FileKind::Workbook) {
    request.settings = extract::extractionSettings(sheetMode(), sheetName(), cellList_, run.heldBack == nullptr);
    request.settings.journal = run.journal;
    // A workbook another run is writing is waited for only until ｷｬﾝｾﾙ.
    request.settings.keepWaiting = [stop] { return !stop->requested(); };
  }

  const std::uint64_t generation = listGeneration_;
  // A drop run nested in this wait reads files of its own; this file's stop comes back after.
  const std::shared_ptr<CancellationToken> outerStop = std::exchange(readStop_, stop);
  readingStatus_ = kReadingStatusPrefix + fromUtf8(path);
  // The first file of a list replaces the last run's status at once; a later one shows only when
  // it takes a while, so that the count after each file stays readable.
  if (fileDoneInList_) readingStatusTimer_.start();
  else showReadingStatus();
  BackgroundReader::Outcome outcome = reader_.read(std::move(request), stop);
  readingStatusTimer_.stop();
  readStop_ = outerStop;
  // Cut short by ｷｬﾝｾﾙ or by a new list: nothing of the file was written, nothing to show.
  if (outcome.abandoned) return;
  if (generation != listGeneration_) {
    // Read whole for a list that is gone: only a failed write-back still needs saying.
    if (!outcome.extraction.writeFailure.empty()) reportWriteFailure(path, outcome.extraction.writeFailure);
    return;
  }

  for (extract::ResultRow& row : outcome.extraction.rows) {
    ++runState_.listCount;
    row.number = extract::runningNumberText(runState_.listCount);
    addRow(std::move(row));
  }
  if (run.heldBack)
    run.heldBack->insert(run.heldBack->end(), std::make_move_iterator(outcome.extraction.writes.begin()),
                         std::make_move_iterator(outcome.extraction.writes.end()));
  if (!outcome.extraction.writeFailure.empty()) reportWriteFailure(path, outcome.extraction.writeFailure);
  fileDoneInList_ = true;
  setStatusText(std::string(extract::kListCountStatus) + std::to_string(runState_.listCount));
}

namespace {

// One line per file, at most kSummaryFilesNamed of them, then how many more.
QString fileLines(const std::vector<std::pair<std::string, std::string>>& files) {
  QString out;
  const int named = std::min<int>(static_cast<int>(files.size()), kSummaryFilesNamed);
  for (int i = 0; i < named; ++i) {
    const auto& [path, reason] = files[static_cast<std::size_t>(i)];
    out += QStringLiteral("\r\n") + QString::fromStdString(path);
    if (!reason.empty()) out += QStringLiteral("：") + QString::fromStdString(reason);
  }
  if (static_cast<int>(files.size()) > named) out += QStringLiteral("\r\n") + kSummaryMore.arg(files.size() - named);
  return out;
}

std::vector<std::pair<std::string, std::string>> unexplained(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& path : paths) out.emplace_back(path, std::string());
  return out;
}

}  // namespace

void Form1::offerHeldBackWrites() {
  if (heldBack_.empty()) return;
  const std::vector<HeldBackWrites> held = std::exchange(heldBack_, {});
  std::vector<extract::PendingWrite> all;
  for (const HeldBackWrites& run : held) all.insert(all.end(), run.writes.begin(), run.writes.end());
  std::vector<std::string> written;
  std::vector<std::pair<std::string, std::string>> refused;
  auto writeNow = [&] {
    reader_.runOnWorker([&] {
      spreadsheet::Application own;
      spreadsheet::Application& app = xlApp_ ? *xlApp_ : own;
      for (const HeldBackWrites& run : held) {
        history::ApplyReport report =
            history::applyPendingWrites(app, run.writes, settingsFolder_, run.folder, run.job);
        written.insert(written.end(), report.written.begin(), report.written.end());
        refused.insert(refused.end(), report.refused.begin(), report.refused.end());
      }
    });
  };
  WritePreviewDialog dialog(std::move(all), writeNow, this);
  runner_.runModal(dialog);
  if (!dialog.writeChosen()) return;
  const QString summary = kWritten.arg(written.size()) + fileLines(unexplained(written));
  if (refused.empty()) {
    prompts_.information(this, summary);
  } else {
    prompts_.critical(this, summary + QStringLiteral("\r\n") + kWriteRefused.arg(refused.size()) + fileLines(refused));
  }
  updateUndoCommand(runState_.runFlag == 0);
}

std::optional<history::RunRecord> Form1::undoableRun() const {
  for (history::RunRecord& run : history::listRuns(settingsFolder_))
    if (!run.undone) return std::move(run);
  return std::nullopt;
}

void Form1::updateUndoCommand(bool idle) { c_.mnUndo->setEnabled(idle && undoableRun().has_value()); }

void Form1::mnUndo_Click() {
  const std::optional<history::RunRecord> run = undoableRun();
  if (!run) {
    updateUndoCommand(false);
    return;
  }
  const QString question =
      kUndoQuestion.arg(fromUtf8(run->time), fromUtf8(run->folder), QString::number(run->files));
  if (!prompts_.question(this, question)) return;
  std::optional<Result<history::UndoReport>> undone;
  reader_.runOnWorker([&] { undone.emplace(history::undoRun(settingsFolder_, run->id)); });
  if (!*undone) {
    prompts_.critical(this, kUndoFailureMessage + QStringLiteral("\r\n") + fromUtf8(undone->error().reason));
  } else {
    const history::UndoReport& report = undone->value();
    QString summary;
    if (!report.message.empty()) summary = fromUtf8(report.message) + QStringLiteral("\r\n");
    summary += kUndoRestored.arg(report.restored.size()) + fileLines(unexplained(report.restored));
    if (report.refused.empty()) {
      prompts_.information(this, summary);
    } else {
      prompts_.critical(this, summary + QStringLiteral("\r\n") + kUndoRefused.arg(report.refused.size()) +
                                  fileLines(report.refused));
    }
  }
  updateUndoCommand(runState_.runFlag == 0);
}

void Form1::showReadingStatus() {
  statusText_ = readingStatus_;
  showStatusNow();
}

void Form1::mnExe_Click() {
  focusRunButton();
  if (c_.Text1->text().isEmpty()) return;
  init();
  MenuSet(kRunningState);
  c_.Command2->setText(kCancelCaption);
  scan(c_.Text1->text());
  mnCancel_Click();
  setStatus(kDoneStatus);
  offerHeldBackWrites();
  offerAfterRun();
}

void Form1::mnCancel_Click() {
  focusRunButton();
  if (readStop_) readStop_->request();
  runState_.cancelFlag = 1;
  runState_.runFlag = 0;
  MenuSet(kIdleState);
  c_.Command2->setText(kRunCaption);
  c_.ListView1->commitPending();
  showStatusNow();
}

void Form1::mnClear_Click() {
  if (!prompts_.question(this, kClearQuestion)) return;
  init();
  MenuSet(kClearedState);
  setStatus(kClearedStatus);
}

void Form1::ListView1_OLEDragDrop(const QMimeData* data) {
  // The drop's data lives only during the drop; the run starts once the file manager is free.
  const std::optional<QStringList> paths = droppedPaths(data);
  QMetaObject::invokeMethod(this, [this, paths] { dropRun(paths); }, Qt::QueuedConnection);
}

void Form1::dropRun(const std::optional<QStringList>& paths) {
  QCoreApplication::processEvents();
  MenuSet(kRunningState);
  if (!paths) {
    prompts_.critical(this, kDropFailureMessage);
    mnCancel_Click();
    return;
  }
  for (const QString& path : *paths) {
    init();
    c_.Command2->setText(kCancelCaption);
    c_.Text1->setText(path);
    scan(path);
  }
  mnCancel_Click();
  setStatus(kDoneStatus);
  offerHeldBackWrites();
  offerAfterRun();
}

void Form1::offerAfterRun() {
  if (c_.ListView1->itemCount() >= 1 && c_.ListCheckFlag->isChecked()) mnList_Click();
}

// ---- Folder picker and the folder box lock ----

void Form1::Command1_Click() {
  shbf_.setBrowseTitle(kBrowseTitle);
  shbf_.setBrowseOwner(this);
  shbf_.setBrowseInitDir(c_.Text1->text());
  shbf_.setBrowseFlags(0);
  shbf_.setBrowseStatus(true);
  const Result<QString> chosen = shbf_.BrowseForFolder();
  if (!chosen) {
    prompts_.critical(this, kBrowseFailureMessage);
    return;
  }
  if (!chosen.value().isEmpty()) c_.Text1->setText(chosen.value());
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == c_.Label1 && event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) c_.Text1->setEnabled(!c_.Text1->isEnabled());
    return false;
  }
  if (watched == c_.Text1 && event->type() == QEvent::FocusOut) c_.Text1->setEnabled(false);
  return QMainWindow::eventFilter(watched, event);
}

// ---- Saving, sorting, opening ----

void Form1::mnList_Click() {
  const SaveFileRequest request{kSaveFilter, saveFileName_, kSaveFlags};
  const std::optional<QString> chosen = prompts_.saveFile(this, request);
  if (!chosen) return;
  saveFileName_ = *chosen;
  FileSave(*chosen);
}

void Form1::FileSave(const QString& path) {
  ReportListView& list = *c_.ListView1;
  std::vector<std::string> headers;
  for (int i = 1; i <= list.headerCount(); ++i) headers.push_back(utf8(list.headerText(i)));
  const bool details = c_.FileInfoFlag->isChecked();
  std::string text = listout::savedListHeader(headers, details);
  const int rows = list.itemCount();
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

void Form1::ListView1_ColumnClick(int header) { sortByColumnClick(*c_.ListView1, header); }

void Form1::ListView1_DblClick() {
  ReportListView& list = *c_.ListView1;
  if (list.itemCount() < 1 || runState_.cancelFlag != 1) return;
  const int row = list.selectedItem();
  if (row < 0) return;
  const auto file = listedFile(c_.Text1->text(), list.subItemText(row, 1), list.subItemText(row, 4));
  openListedFile(prompts_, this, file);
}

// ---- ScanHost ----

bool Form1::includeSubfolders() { return c_.SubDirectoryCheck->isChecked(); }

std::string Form1::targetText() { return utf8(c_.Combo1->currentText()); }

extract::SheetMode Form1::sheetMode() {
  if (c_.Option2->isChecked()) return extract::SheetMode::All;
  if (c_.Option3->isChecked()) return extract::SheetMode::Named;
  return extract::SheetMode::Active;
}

std::string Form1::sheetName() { return utf8(c_.SheetName->text()); }

void Form1::addRow(extract::ResultRow row) {
  ReportRow shown;
  shown.cells = listout::listRowOf(row, cellList_.size());
  while (!shown.cells.empty() && shown.cells.back().empty()) shown.cells.pop_back();
  shown.cells.shrink_to_fit();
  shown.note = std::move(row.error);
  c_.ListView1->addItem(std::move(shown));
}

void Form1::setStatusText(const std::string& text) { setStatus(fromUtf8(text)); }

void Form1::setStatus(const QString& text) {
  statusText_ = text;
  // During a run the bar is repainted at most every 100 ms; otherwise at once.
  if (runState_.runFlag == 1) {
    if (!statusTimer_.isActive()) statusTimer_.start();
  } else {
    showStatusNow();
  }
}

void Form1::showStatusNow() {
  statusTimer_.stop();
  if (c_.StatusText->text() != statusText_) c_.StatusText->setText(statusText_);
}

void Form1::processPendingEvents() { QCoreApplication::processEvents(); }

void Form1::showListingFailure(const std::string& message) { prompts_.critical(this, fromUtf8(message)); }

void Form1::reportWriteFailure(const std::filesystem::path& file, const std::string& reason) {
  prompts_.critical(this, kWriteBackFailureMessage + QStringLiteral("\r\n") + fromUtf8(file.string()) +
                              QStringLiteral("\r\n") + fromUtf8(reason));
}

}  // namespace tablinor::gui
