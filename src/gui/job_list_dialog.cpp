/*
 * Shows the job catalogue as a list and lets the user add, change, delete, reorder and select
 * jobs. Opening fills the list from the settings folder; from then on the rows are the working
 * copy, and saveCatalogue writes them back in their current order. Adding and changing go through
 * one modal editor, which shares state_ and the list with this dialog and does its own writing on
 * OK. loaded_ tells whether the rows stand for a catalogue that was read, and so whether unload()
 * may save them.
 */
#include "gui/job_list_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "gui/job_dialog_host.h"
#include "gui/job_editor_dialog.h"
#include "gui/job_list.h"
#include "gui/platform_prompts.h"
#include "gui/twips.h"
#include "jobs/catalogue.h"
#include "jobs/job_loading.h"

namespace tablinor::gui {
namespace {

// Shown when no row is selected, a job file cannot be read or a deletion fails.
const QString kFailure = QStringLiteral("ERROR!");

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent, double left, double top,
                        double width, double height) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  placeTwips(*button, left, top, width, height);
  return button;
}

}  // namespace

JobListDialog::JobListDialog(JobDialogHost& host, PlatformPrompts& prompts, const std::filesystem::path& settingsFolder,
                             QWidget* owner, ModalRunner& runner)
    : QDialog(owner), host_(host), prompts_(prompts), settingsFolder_(settingsFolder), runner_(runner) {
  setObjectName(QStringLiteral("jobListDialog"));
  setWindowTitle(QStringLiteral("抽出セル設定..."));

  jobList_ = new JobList(this);
  placeTwips(*jobList_, 120, 120, 3975, 3135);
  // A double-click anywhere in the list is 変更.
  jobList_->viewport()->installEventFilter(this);

  buttonPanel_ = new QWidget(this);
  buttonPanel_->setObjectName(QStringLiteral("buttonPanel"));
  placeTwips(*buttonPanel_, 4080, 120, 1815, 3135);

  // Created in the order of the panel, top to bottom, which is also the tab order.
  addButton_ = makeButton(QStringLiteral("追加(&A)"), QStringLiteral("addButton"), buttonPanel_, 120, 0, 1335, 375);
  changeButton_ =
      makeButton(QStringLiteral("変更(&M)"), QStringLiteral("changeButton"), buttonPanel_, 120, 360, 1335, 375);
  deleteButton_ =
      makeButton(QStringLiteral("削除(&D)"), QStringLiteral("deleteButton"), buttonPanel_, 120, 720, 1335, 375);
  upButton_ = makeButton(QStringLiteral("↑"), QStringLiteral("upButton"), buttonPanel_, 240, 1200, 495, 495);
  downButton_ = makeButton(QStringLiteral("↓"), QStringLiteral("downButton"), buttonPanel_, 840, 1200, 495, 495);
  closeButton_ =
      makeButton(QStringLiteral("閉じる(&C)"), QStringLiteral("closeButton"), buttonPanel_, 120, 1800, 1335, 375);
  makeCurrentButton_ =
      makeButton(QStringLiteral("設定(&O)"), QStringLiteral("makeCurrentButton"), buttonPanel_, 120, 2640, 1335, 495);
  upButton_->setAccessibleDescription(QStringLiteral("選択したジョブを1行上へ移動"));
  downButton_->setAccessibleDescription(QStringLiteral("選択したジョブを1行下へ移動"));
  // Enter triggers 設定 unless another button takes it.
  makeCurrentButton_->setDefault(true);

  connect(addButton_, &QPushButton::clicked, this, &JobListDialog::addJob);
  connect(changeButton_, &QPushButton::clicked, this, &JobListDialog::changeJob);
  connect(deleteButton_, &QPushButton::clicked, this, &JobListDialog::deleteJob);
  // hide() sends no close event, so unload() does not run here: the rows and loaded_ stay as they
  // are.
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::hide);
  connect(upButton_, &QPushButton::clicked, this, [this] { moveJob(-1); });
  connect(downButton_, &QPushButton::clicked, this, [this] { moveJob(1); });
  connect(makeCurrentButton_, &QPushButton::clicked, this, &JobListDialog::makeCurrent);

  resize(twipsToPx(*this, 5985), twipsToPxY(*this, 3345));

  // The editor takes references to state_ and the list, so the list has to exist by now.
  jobEditor_ = new JobEditorDialog(state_, *jobList_, prompts_, settingsFolder_, this);
}

// The child widgets are still alive here, as QWidget's destructor deletes them later; unload() can
// therefore still read the rows. The filter goes first so that no event reaches eventFilter during
// the teardown.
JobListDialog::~JobListDialog() {
  jobList_->viewport()->removeEventFilter(this);
  unload();
}

// When the dialog is already on screen, this just reloads the list and does not start a second
// modal run.
void JobListDialog::showJobList() {
  loaded_ = true;
  refill();
  jobList_->setFocus(Qt::OtherFocusReason);
  if (!isVisible()) runner_.runModal(*this);
}

// Saving has to come before the rows are removed, or an empty catalogue would be written. For the
// same reason loaded_ is cleared: after the close box, the destructor's call returns at once
// instead of saving the emptied list.
void JobListDialog::unload() {
  if (!loaded_) return;
  saveCatalogue();
  jobList_->removeAllRows();
  loaded_ = false;
  if (jobEditor_->isVisible()) jobEditor_->hide();
  if (isVisible()) hide();
}

// Replaces the rows with what is on disk, so an order changed by moveJob and not yet saved is
// dropped.
void JobListDialog::refill() {
  jobList_->removeAllRows();
  // A missing or unreadable "default.ini" only leaves every row unmarked: the catalogue is read
  // all the same, so the next write does not empty it.
  const auto current = jobs::readCurrentJob(settingsFolder_);
  const std::string currentFile = current ? current->jobFile : std::string();
  std::vector<std::size_t> undecodableLines;
  for (const auto& entry : jobs::readCatalogue(settingsFolder_, &undecodableLines)) {
    const int row = jobList_->appendRow(entry);
    // The empty check keeps an entry without a file name from being marked when there is no
    // current job. If several rows name the current file, each gets the mark and the last one ends
    // up selected.
    if (!currentFile.empty() && entry.jobFile == currentFile) {
      jobList_->setMarked(row, true);
      jobList_->selectRow(row);
    }
  }
  if (!undecodableLines.empty())
    prompts_.critical(this, fromUtf8(jobs::undecodableCatalogueLinesMessage(undecodableLines)));
}

void JobListDialog::saveCatalogue() { jobs::writeCatalogue(settingsFolder_, jobList_->entries()); }

// state_.jobFile is not set here, since the editor picks a free file name on OK. It also appends
// the row and writes the catalogue, which leaves nothing to do after it returns.
void JobListDialog::addJob() {
  state_.editMode = kAddJob;
  jobEditor_->setJobNameText(QString());
  jobEditor_->setSpecificationText(QString());
  runner_.runModal(*jobEditor_);
}

// An empty list is ignored silently, while a list without a selection reports an error.
void JobListDialog::changeJob() {
  if (jobList_->rowCount() == 0) return;
  state_.editMode = kChangeJob;
  const int row = jobList_->selectedRow();
  if (row < 0) {
    prompts_.critical(this, kFailure);
    return;
  }
  const jobs::CatalogueEntry selected = jobList_->entry(row);
  // The editor's OK uses this name to find the row again and to choose the file it writes.
  state_.jobFile = selected.jobFile;
  jobEditor_->setJobNameText(fromUtf8(selected.jobName));
  // Tells the two failures apart: with a value, the message names the job and the line that cannot
  // be decoded; without one, the general failure text appears.
  std::optional<std::size_t> undecodableLine;
  auto text = jobs::readJobText(settingsFolder_, state_.jobFile, &undecodableLine);
  if (!text) {
    // Editing only the lines before it would lose the rest of the file with the next save.
    prompts_.critical(this, undecodableLine
                                ? fromUtf8(jobs::undecodableJobLineMessage(selected.jobName, *undecodableLine))
                                : kFailure);
    return;
  }
  state_.jobText = std::move(*text);
  jobEditor_->setSpecificationText(fromUtf8(state_.jobText));
  runner_.runModal(*jobEditor_);
}

// The job file is deleted before the catalogue is touched, so a failed deletion leaves the job
// listed. The remaining rows are then written, and refill() reads them back from disk.
void JobListDialog::deleteJob() {
  if (jobList_->rowCount() == 0) return;
  const int row = jobList_->selectedRow();
  if (row < 0) {
    prompts_.critical(this, kFailure);
    return;
  }
  const jobs::CatalogueEntry selected = jobList_->entry(row);
  if (!prompts_.question(this, fromUtf8(selected.jobName) + QStringLiteral("を削除しても宜しいですか？"))) return;
  if (!jobs::deleteJobFile(settingsFolder_, selected.jobFile).ok()) {
    prompts_.critical(this, kFailure);
    return;
  }
  // Every row of that file goes with it: its file is deleted once.
  std::vector<jobs::CatalogueEntry> remaining;
  // Taken from the list rather than from disk, so a changed order is kept.
  for (auto& entry : jobList_->entries())
    if (entry.jobFile != selected.jobFile) remaining.push_back(std::move(entry));
  jobs::writeCatalogue(settingsFolder_, remaining);
  // As an opening of the dialog, but it stays on screen instead of being hidden and shown again.
  refill();
  jobList_->setFocus(Qt::OtherFocusReason);
}

// Swaps the contents of two neighbouring rows and lets the selection follow; the disk is not
// touched. With three rows, moving row 2 up swaps rows 2 and 1 and selects 1, while moving it down
// gives target 3 and does nothing. The test for row < 0 is needed as well: without a selection, -1
// + 1 would give the valid target 0.
void JobListDialog::moveJob(int step) {
  const int row = jobList_->selectedRow();
  const int target = row + step;
  if (row < 0 || target < 0 || target >= jobList_->rowCount()) return;
  jobList_->exchangeRows(row, target);
  jobList_->selectRow(target);
}

void JobListDialog::makeCurrent() {
  const int row = jobList_->selectedRow();
  if (jobList_->rowCount() > 0 && row >= 0) {
    // Asks first because switching jobs clears the results. Answering No leaves the current job,
    // the catalogue and the dialog as they are.
    if (host_.resultRowCount() > 0 &&
        !prompts_.question(this, QStringLiteral("取得されたリスト一覧情報をクリアしても宜しいですか？")))
      return;
    // Must come before reset(), which reads the current job again.
    jobs::writeCurrentJob(settingsFolder_, jobList_->entry(row));
    host_.reset();
    hide();
  }
  // Also reached without a selection, in which case just the list is saved. After hide() the rows
  // are still there to be written.
  saveCatalogue();
}

void JobListDialog::closeEvent(QCloseEvent* event) {
  unload();
  QDialog::closeEvent(event);
}

void JobListDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject the dialog on Esc; accepting the key here keeps it open.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void JobListDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange();
}

// Mouse events of an item view arrive at its viewport, so the filter sits there. Returning true
// keeps the list from handling the double-click as well.
bool JobListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == jobList_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    changeJob();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Fits the list to the window and keeps the button panel, whose size is fixed, at the right edge.
// At the initial width of 5985 twips the list gets 5985 - 1815 - 100 = 4070 and ends at 4190, and
// the panel starts at 5985 - 1815 + 80 = 4250. In a window too small for a positive result, that
// measure keeps its last value.
void JobListDialog::arrange() {
  const int panelWidth = buttonPanel_->width();
  const int listWidth = width() - panelWidth - twipsToPx(*this, 100);
  if (listWidth > 0) jobList_->resize(listWidth, jobList_->height());
  const int listHeight = height() - twipsToPxY(*this, 150);
  if (listHeight > 0) jobList_->resize(jobList_->width(), listHeight);
  const int panelLeft = width() - panelWidth + twipsToPx(*this, 80);
  if (panelLeft > 0) buttonPanel_->move(panelLeft, buttonPanel_->y());
}

}  // namespace tablinor::gui
