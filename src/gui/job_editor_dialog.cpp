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

Form4::Form4(JobEditState& state, JobList& jobList, Prompts& prompts,
             const std::filesystem::path& settingsFolder, QWidget* owner)
    : QDialog(owner), state_(state), jobList_(jobList), prompts_(prompts), settingsFolder_(settingsFolder) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("抽出セル情報作成"));

  Frame1_ = new QGroupBox(QStringLiteral("抽出ジョブ名"), this);
  Frame1_->setObjectName(QStringLiteral("Frame1"));
  Text1_ = new QLineEdit(Frame1_);
  Text1_->setObjectName(QStringLiteral("Text1"));
  Text1_->setAccessibleName(QStringLiteral("抽出ジョブ名"));

  Frame2_ = new QGroupBox(QStringLiteral("抽出セルデータ"), this);
  Frame2_->setObjectName(QStringLiteral("Frame2"));
  Text2_ = new QPlainTextEdit(Frame2_);
  Text2_->setObjectName(QStringLiteral("Text2"));
  Text2_->setAccessibleName(QStringLiteral("抽出セルデータ"));
  Text2_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Text2_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the buttons, as in every other box; Enter starts a new line.
  Text2_->setTabChangesFocus(true);

  Picture1_ = new QWidget(this);
  Picture1_->setObjectName(QStringLiteral("Picture1"));
  Command4_ = new QPushButton(QStringLiteral("OK"), Picture1_);
  Command4_->setObjectName(QStringLiteral("Command4"));
  Command3_ = new QPushButton(QStringLiteral("キャンセル"), Picture1_);
  Command3_->setObjectName(QStringLiteral("Command3"));
  // No default button: Enter in the name box confirms nothing.
  for (QPushButton* button : {Command4_, Command3_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  placeTwips(*Frame1_, 120, 120, 3015, 615);
  placeTwips(*Text1_, 240, 240, 2535, 270);
  placeTwips(*Frame2_, 120, 840, 3015, 4335);
  placeTwips(*Text2_, 240, 240, 2535, 3855);
  placeTwips(*Picture1_, -240, 5280, 3615, 615);
  placeTwips(*Command4_, 720, 120, 1095, 375);
  placeTwips(*Command3_, 1920, 120, 1095, 375);
  resize(twipsToPx(*this, 3315), twipsToPxY(*this, 5970));

  connect(Command4_, &QPushButton::clicked, this, [this] { Command4_Click(); });
  connect(Command3_, &QPushButton::clicked, this, [this] { Command3_Click(); });
}

void Form4::setJobNameText(const QString& name) { Text1_->setText(name); }

void Form4::setSpecificationText(const QString& text) { Text2_->setPlainText(text); }

std::string Form4::specificationText() const {
  // The raw text keeps what the user typed (no-break spaces included); its paragraph and line
  // separators are the box's line breaks.
  QString text = Text2_->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return toUtf8(text);
}

void Form4::Command4_Click() {
  const QString typedName = Text1_->text();
  if (typedName.isEmpty()) {
    prompts_.information(this, QStringLiteral("抽出ジョブ名が設定されていません"));
    return;
  }
  const std::string jobName = jobs::storedJobName(toUtf8(typedName));
  int rememberedRow = -1;
  if (state_.EditMode == kAddJob) {
    if (prompts_.question(this, QStringLiteral("設定を新規追加しますか？"))) {
      const std::string jobFile = jobs::lowestFreeJobFile(settingsFolder_);
      rememberedRow = jobList_.appendRow({jobFile, jobName});
      state_.IniName = jobFile;
      jobs::writeJobFile(settingsFolder_, state_.IniName, specificationText());
    }
  } else if (prompts_.question(this, QStringLiteral("設定を更新しますか？"))) {
    rememberedRow = jobList_.findRow(state_.IniName);
    if (rememberedRow >= 0) jobList_.setJobName(rememberedRow, jobName);
    jobs::writeJobFile(settingsFolder_, state_.IniName, specificationText());
  }
  // Also after No: the catalogue is written from the list as it stands, reordering included.
  const auto entries = jobList_.entries();
  if (entries.size() == 1) jobs::writeCurrentJob(settingsFolder_, entries.front());
  jobs::writeCatalogue(settingsFolder_, entries);
  if (rememberedRow >= 0) jobList_.selectRow(rememberedRow);
  hide();
}

void Form4::Command3_Click() { hide(); }

void Form4::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Text1_->setFocus(Qt::OtherFocusReason);
}

void Form4::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange();
}

void Form4::keyPressEvent(QKeyEvent* event) {
  // Esc does not cancel and Enter does not confirm; Enter on a focused button presses it, as
  // everywhere on the desktop.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
      event->accept();
      return;
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void Form4::arrange() {
  const double outerWidth = pxToTwips(*this, width()) + kFrameWidth;
  const double outerHeight = pxToTwipsY(*this, height()) + kFrameHeight;
  if (outerHeight > 4000) {
    Picture1_->move(Picture1_->x(), height() - Picture1_->height());
    Frame2_->resize(Frame2_->width(), height() - twipsToPxY(*this, 1500));
    Text2_->resize(Text2_->width(), Frame2_->height() - twipsToPxY(*this, 500));
  }
  if (outerWidth > 3000) {
    Picture1_->move((width() - Picture1_->width()) / 2, Picture1_->y());
    Frame1_->resize(twipsToPx(*this, outerWidth - 350), Frame1_->height());
    Text1_->resize(Frame1_->width() - twipsToPx(*this, 450), Text1_->height());
    Frame2_->resize(Frame1_->width(), Frame2_->height());
    Text2_->resize(Text1_->width(), Text2_->height());
  }
}

}  // namespace tablinor::gui
