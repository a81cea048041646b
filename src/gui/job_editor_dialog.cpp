#include "gui/job_editor_dialog.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "gui/job_list.h"
#include "gui/platform_prompts.h"
#include "gui/twips.h"
#include "jobs/catalogue.h"

namespace tablinor::gui {
namespace {

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// What the window's frame and caption add to the client size (twips), as on the desktop the
// layout was drawn for; the resize rules are stated on the outer size. Taken as fixed rather
// than asked of the window manager, so the arrangement is the same on every desktop.
constexpr double kFrameWidth = 210;
constexpr double kFrameHeight = 460;

}  // namespace

JobEditorDialog::JobEditorDialog(JobEditState& state, JobList& jobList, PlatformPrompts& prompts,
                                 const std::filesystem::path& settingsFolder, QWidget* owner)
    : QDialog(owner), state_(state), jobList_(jobList), prompts_(prompts), settingsFolder_(settingsFolder) {
  setObjectName(QStringLiteral("jobEditorDialog"));
  setWindowTitle(QStringLiteral("抽出セル情報作成"));

  jobNameFrame_ = new QGroupBox(QStringLiteral("抽出ジョブ名"), this);
  jobNameFrame_->setObjectName(QStringLiteral("jobNameFrame"));
  jobNameEdit_ = new QLineEdit(jobNameFrame_);
  jobNameEdit_->setObjectName(QStringLiteral("jobNameEdit"));
  jobNameEdit_->setAccessibleName(QStringLiteral("抽出ジョブ名"));

  specificationFrame_ = new QGroupBox(QStringLiteral("抽出セルデータ"), this);
  specificationFrame_->setObjectName(QStringLiteral("specificationFrame"));
  specificationEdit_ = new QPlainTextEdit(specificationFrame_);
  specificationEdit_->setObjectName(QStringLiteral("specificationEdit"));
  specificationEdit_->setAccessibleName(QStringLiteral("抽出セルデータ"));
  // The line syntax where it is typed; the dialog has no room of its own for it.
  specificationEdit_->setToolTip(
      QStringLiteral("1 行に 1 つ：セル[,検索文字列,置換文字列[,データ置換]]\n"
                     "例：B3　　B3,-,/　　B3,株式会社,(株),データ置換\n"
                     "「,」を検索・置換するときは <kanma> と書きます。空行から後は読みません。"));
  specificationEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  specificationEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  specificationEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the buttons, as in every other box; Enter starts a new line.
  specificationEdit_->setTabChangesFocus(true);

  buttonPanel_ = new QWidget(this);
  buttonPanel_->setObjectName(QStringLiteral("buttonPanel"));
  okButton_ = new QPushButton(QStringLiteral("OK"), buttonPanel_);
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_ = new QPushButton(QStringLiteral("キャンセル"), buttonPanel_);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  // No default button: Enter in the name box confirms nothing.
  for (QPushButton* button : {okButton_, cancelButton_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  placeTwips(*jobNameFrame_, 120, 120, 3015, 615);
  placeTwips(*jobNameEdit_, 240, 240, 2535, 270);
  placeTwips(*specificationFrame_, 120, 840, 3015, 4335);
  placeTwips(*specificationEdit_, 240, 240, 2535, 3855);
  placeTwips(*buttonPanel_, -240, 5280, 3615, 615);
  placeTwips(*okButton_, 720, 120, 1095, 375);
  placeTwips(*cancelButton_, 1920, 120, 1095, 375);
  resize(twipsToPx(*this, 3315), twipsToPxY(*this, 5970));

  connect(okButton_, &QPushButton::clicked, this, [this] { okButtonClicked(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
}

void JobEditorDialog::setJobNameText(const QString& name) { jobNameEdit_->setText(name); }

void JobEditorDialog::setSpecificationText(const QString& text) { specificationEdit_->setPlainText(text); }

std::string JobEditorDialog::specificationText() const {
  // The raw text keeps what the user typed (no-break spaces included); its paragraph and line
  // separators are the box's line breaks.
  QString text = specificationEdit_->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return toUtf8(text);
}

void JobEditorDialog::okButtonClicked() {
  const QString typedName = jobNameEdit_->text();
  if (typedName.isEmpty()) {
    prompts_.information(this, QStringLiteral("抽出ジョブ名が設定されていません"));
    return;
  }
  const std::string jobName = jobs::storedJobName(toUtf8(typedName));
  int rememberedRow = -1;
  if (state_.editMode == kAddJob) {
    if (prompts_.question(this, QStringLiteral("設定を新規追加しますか？"))) {
      const std::string jobFile = jobs::lowestFreeJobFile(settingsFolder_);
      rememberedRow = jobList_.appendRow({jobFile, jobName});
      state_.jobFile = jobFile;
      jobs::writeJobFile(settingsFolder_, state_.jobFile, specificationText());
    }
  } else if (prompts_.question(this, QStringLiteral("設定を更新しますか？"))) {
    rememberedRow = jobList_.findRow(state_.jobFile);
    if (rememberedRow >= 0) jobList_.setJobName(rememberedRow, jobName);
    jobs::writeJobFile(settingsFolder_, state_.jobFile, specificationText());
  }
  // Also after No: the catalogue is written from the list as it stands, reordering included.
  const auto entries = jobList_.entries();
  if (entries.size() == 1) jobs::writeCurrentJob(settingsFolder_, entries.front());
  jobs::writeCatalogue(settingsFolder_, entries);
  if (rememberedRow >= 0) jobList_.selectRow(rememberedRow);
  hide();
}

void JobEditorDialog::cancelButtonClicked() { hide(); }

void JobEditorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  jobNameEdit_->setFocus(Qt::OtherFocusReason);
}

void JobEditorDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange();
}

void JobEditorDialog::keyPressEvent(QKeyEvent* event) {
  // Esc does not cancel and Enter does not confirm; Enter on a focused button presses it, as
  // everywhere on the desktop.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
      event->accept();
      return;
    case Qt::Key_Escape: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void JobEditorDialog::arrange() {
  const double outerWidth = pxToTwips(*this, width()) + kFrameWidth;
  const double outerHeight = pxToTwipsY(*this, height()) + kFrameHeight;
  if (outerHeight > 4000) {
    buttonPanel_->move(buttonPanel_->x(), height() - buttonPanel_->height());
    specificationFrame_->resize(specificationFrame_->width(), height() - twipsToPxY(*this, 1500));
    specificationEdit_->resize(specificationEdit_->width(), specificationFrame_->height() - twipsToPxY(*this, 500));
  }
  if (outerWidth > 3000) {
    buttonPanel_->move((width() - buttonPanel_->width()) / 2, buttonPanel_->y());
    jobNameFrame_->resize(twipsToPx(*this, outerWidth - 350), jobNameFrame_->height());
    jobNameEdit_->resize(jobNameFrame_->width() - twipsToPx(*this, 450), jobNameEdit_->height());
    specificationFrame_->resize(jobNameFrame_->width(), specificationFrame_->height());
    specificationEdit_->resize(jobNameEdit_->width(), specificationEdit_->height());
  }
}

}  // namespace tablinor::gui
