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

const QString kFailure = QStringLiteral("ERROR!");

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent, double left, double top,
                        double width, double height) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  placeTwips(*button, left, top, width, height);
  return button;
}

}  // namespace

Form2::Form2(JobDialogHost& host, Prompts& prompts, const std::filesystem::path& settingsFolder,
             QWidget* owner, ModalRunner& runner)
    : QDialog(owner), host_(host), prompts_(prompts), settingsFolder_(settingsFolder), runner_(runner) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("抽出セル設定..."));

  List1_ = new JobList(this);
  placeTwips(*List1_, 120, 120, 3975, 3135);
  // A double-click anywhere in the list is 変更, as the click of Command1(1).
  List1_->viewport()->installEventFilter(this);

  Picture1_ = new QWidget(this);
  Picture1_->setObjectName(QStringLiteral("Picture1"));
  placeTwips(*Picture1_, 4080, 120, 1815, 3135);

  // Created in the order of the panel, top to bottom, which is also the tab order.
  Command1_[0] = makeButton(QStringLiteral("追加(&A)"), QStringLiteral("Command1(0)"), Picture1_, 120, 0, 1335, 375);
  Command1_[1] = makeButton(QStringLiteral("変更(&M)"), QStringLiteral("Command1(1)"), Picture1_, 120, 360, 1335, 375);
  Command1_[2] = makeButton(QStringLiteral("削除(&D)"), QStringLiteral("Command1(2)"), Picture1_, 120, 720, 1335, 375);
  Command2_[0] = makeButton(QStringLiteral("↑"), QStringLiteral("Command2(0)"), Picture1_, 240, 1200, 495, 495);
  Command2_[1] = makeButton(QStringLiteral("↓"), QStringLiteral("Command2(1)"), Picture1_, 840, 1200, 495, 495);
  Command1_[3] = makeButton(QStringLiteral("閉じる(&C)"), QStringLiteral("Command1(3)"), Picture1_, 120, 1800, 1335, 375);
  Command3_[0] = makeButton(QStringLiteral("設定(&O)"), QStringLiteral("Command3(0)"), Picture1_, 120, 2640, 1335, 495);
  Command2_[0]->setAccessibleDescription(QStringLiteral("選択したジョブを1行上へ移動"));
  Command2_[1]->setAccessibleDescription(QStringLiteral("選択したジョブを1行下へ移動"));
  Command3_[0]->setDefault(true);

  for (int index = 0; index < 4; ++index)
    connect(Command1_[index], &QPushButton::clicked, this, [this, index] { Command1_Click(index); });
  for (int index = 0; index < 2; ++index)
    connect(Command2_[index], &QPushButton::clicked, this, [this, index] { Command2_Click(index); });
  connect(Command3_[0], &QPushButton::clicked, this, [this] { Command3_Click(0); });

  resize(twipsToPx(*this, 5985), twipsToPxY(*this, 3345));

  form4_ = new Form4(state_, *List1_, prompts_, settingsFolder_, this);
}

Form2::~Form2() {
  List1_->viewport()->removeEventFilter(this);
  unload();
}

void Form2::mnConfig_Click() {
  loaded_ = true;
  refill();
  List1_->setFocus(Qt::OtherFocusReason);
  if (!isVisible()) runner_.runModal(*this);
}

void Form2::unload() {
  if (!loaded_) return;
  ConfigSave();
  List1_->removeAllRows();
  loaded_ = false;
  if (form4_->isVisible()) form4_->hide();
  if (isVisible()) hide();
}

void Form2::refill() {
  List1_->removeAllRows();
  // A missing or unreadable "default.ini" only leaves every row unmarked: the catalogue is read
  // all the same, so the next write does not empty it.
  const auto current = jobs::readCurrentJob(settingsFolder_);
  const std::string currentFile = current ? current->jobFile : std::string();
  std::vector<std::size_t> undecodableLines;
  for (const auto& entry : jobs::readCatalogue(settingsFolder_, &undecodableLines)) {
    const int row = List1_->appendRow(entry);
    if (!currentFile.empty() && entry.jobFile == currentFile) {
      List1_->setMarked(row, true);
      List1_->selectRow(row);
    }
  }
  if (!undecodableLines.empty()) prompts_.critical(this, fromUtf8(jobs::undecodableCatalogueLinesMessage(undecodableLines)));
}

void Form2::ConfigSave() { jobs::writeCatalogue(settingsFolder_, List1_->entries()); }

void Form2::Command1_Click(int Index) {
  switch (Index) {
    case 0:
      addJob();
      break;
    case 1:
      changeJob();
      break;
    case 2:
      deleteJob();
      break;
    case 3:
      hide();
      break;
  }
}

void Form2::Command2_Click(int Index) { moveJob(Index == 0 ? -1 : 1); }

void Form2::Command3_Click(int) { makeCurrent(); }

void Form2::addJob() {
  state_.EditMode = kAddJob;
  form4_->setJobNameText(QString());
  form4_->setSpecificationText(QString());
  runner_.runModal(*form4_);
}

void Form2::changeJob() {
  if (List1_->rowCount() == 0) return;
  state_.EditMode = kChangeJob;
  const int row = List1_->selectedRow();
  if (row < 0) {
    prompts_.critical(this, kFailure);
    return;
  }
  const jobs::CatalogueEntry selected = List1_->entry(row);
  state_.IniName = selected.jobFile;
  form4_->setJobNameText(fromUtf8(selected.jobName));
  std::optional<std::size_t> undecodableLine;
  auto text = jobs::readJobText(settingsFolder_, state_.IniName, &undecodableLine);
  if (!text) {
    // Editing only the lines before it would lose the rest of the file with the next save.
    prompts_.critical(this, undecodableLine ? fromUtf8(jobs::undecodableJobLineMessage(selected.jobName, *undecodableLine))
                                            : kFailure);
    return;
  }
  state_.IniText = std::move(*text);
  form4_->setSpecificationText(fromUtf8(state_.IniText));
  runner_.runModal(*form4_);
}

void Form2::deleteJob() {
  if (List1_->rowCount() == 0) return;
  const int row = List1_->selectedRow();
  if (row < 0) {
    prompts_.critical(this, kFailure);
    return;
  }
  const jobs::CatalogueEntry selected = List1_->entry(row);
  if (!prompts_.question(this, fromUtf8(selected.jobName) + QStringLiteral("を削除しても宜しいですか？"))) return;
  if (!jobs::deleteJobFile(settingsFolder_, selected.jobFile).ok()) {
    prompts_.critical(this, kFailure);
    return;
  }
  // Every row of that file goes with it: its file is deleted once.
  std::vector<jobs::CatalogueEntry> remaining;
  for (auto& entry : List1_->entries())
    if (entry.jobFile != selected.jobFile) remaining.push_back(std::move(entry));
  jobs::writeCatalogue(settingsFolder_, remaining);
  // As an opening of the dialog, but it stays on screen instead of being hidden and shown again.
  refill();
  List1_->setFocus(Qt::OtherFocusReason);
}

void Form2::moveJob(int step) {
  const int row = List1_->selectedRow();
  const int target = row + step;
  if (row < 0 || target < 0 || target >= List1_->rowCount()) return;
  List1_->exchangeRows(row, target);
  List1_->selectRow(target);
}

void Form2::makeCurrent() {
  const int row = List1_->selectedRow();
  if (List1_->rowCount() > 0 && row >= 0) {
    if (host_.resultRowCount() > 0 &&
        !prompts_.question(this, QStringLiteral("取得されたリスト一覧情報をクリアしても宜しいですか？")))
      return;
    jobs::writeCurrentJob(settingsFolder_, List1_->entry(row));
    host_.init();
    hide();
  }
  ConfigSave();
}

void Form2::closeEvent(QCloseEvent* event) {
  unload();
  QDialog::closeEvent(event);
}

void Form2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void Form2::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange();
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == List1_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    Command1_Click(1);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void Form2::arrange() {
  const int panelWidth = Picture1_->width();
  const int listWidth = width() - panelWidth - twipsToPx(*this, 100);
  if (listWidth > 0) List1_->resize(listWidth, List1_->height());
  const int listHeight = height() - twipsToPxY(*this, 150);
  if (listHeight > 0) List1_->resize(List1_->width(), listHeight);
  const int panelLeft = width() - panelWidth + twipsToPx(*this, 80);
  if (panelLeft > 0) Picture1_->move(panelLeft, Picture1_->y());
}

}  // namespace tablinor::gui
