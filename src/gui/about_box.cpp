#include "gui/about_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "gui/app_icon.h"
#include "gui/folder_picker.h"
#include "gui/twips.h"

namespace tablinor::gui {
namespace {

// A label that keeps its left and top edge and takes the size of its text.
void sizeToText(QLabel& label) { label.resize(label.sizeHint()); }

}  // namespace

// A plain window, not a dialog: on X11 Qt gives a dialog without a parent the program as its
// transient owner (WM_TRANSIENT_FOR), and the window manager would keep it above the main window.
AboutBox::AboutBox()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("aboutBox"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  setWindowIcon(applicationIcon());
  setFixedSize(twipsToPx(*this, 4200), twipsToPxY(*this, 1065));

  iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("iconLabel"));
  iconLabel->setAccessibleName(QStringLiteral("Tablinor"));
  placeTwips(*iconLabel, 240, 240, 480, 480);
  iconLabel->setPixmap(windowIcon().pixmap(iconLabel->size()));
  iconLabel->resize(iconLabel->pixmap().size());

  titleLabel = new QLabel(this);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  QFont titleFont = font();
  titleFont.setPointSizeF(11.25);
  titleFont.setBold(true);
  titleLabel->setFont(titleFont);
  titleLabel->setAlignment(Qt::AlignCenter);
  placeTwips(*titleLabel, 840, 240, 3180, 225);
  titleLabel->setText(kProgramTitle);
  sizeToText(*titleLabel);

  // The licence in the one line the box has room for; the whole of it on hovering.
  makerLabel = new QLabel(QStringLiteral("Tablinor 開発チーム・MIT"), this);
  makerLabel->setObjectName(QStringLiteral("makerLabel"));
  makerLabel->setToolTip(
      QStringLiteral("MIT ライセンスで配布しています。Qt 6 (LGPL v3) を共有ライブラリとして使っています。"));
  makerLabel->setAlignment(Qt::AlignCenter);
  placeTwips(*makerLabel, 960, 720, 2280, 180);
  sizeToText(*makerLabel);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  placeTwips(*okButton, 3360, 600, 615, 300);
  okButton->setDefault(true);
  okButton->setAutoDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QWidget::hide);
}

void AboutBox::keyPressEvent(QKeyEvent* event) {
  // Enter answers the default button, as in a dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    okButton->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AboutBox::closeEvent(QCloseEvent* event) {
  closeAllWindows();
  event->accept();
}

}  // namespace tablinor::gui
