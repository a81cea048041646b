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
Form3::Form3() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form3"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  setWindowIcon(applicationIcon());
  setFixedSize(twipsToPx(*this, 4200), twipsToPxY(*this, 1065));

  Picture1 = new QLabel(this);
  Picture1->setObjectName(QStringLiteral("Picture1"));
  Picture1->setAccessibleName(QStringLiteral("Tablinor"));
  placeTwips(*Picture1, 240, 240, 480, 480);
  Picture1->setPixmap(windowIcon().pixmap(Picture1->size()));
  Picture1->resize(Picture1->pixmap().size());

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont titleFont = font();
  titleFont.setPointSizeF(11.25);
  titleFont.setBold(true);
  Label1->setFont(titleFont);
  Label1->setAlignment(Qt::AlignCenter);
  placeTwips(*Label1, 840, 240, 3180, 225);
  Label1->setText(kProgramTitle);
  sizeToText(*Label1);

  Label2 = new QLabel(QStringLiteral("Tablinor 開発チーム"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignCenter);
  placeTwips(*Label2, 960, 720, 2280, 180);
  sizeToText(*Label2);

  Command1 = new QPushButton(QStringLiteral("OK"), this);
  Command1->setObjectName(QStringLiteral("Command1"));
  placeTwips(*Command1, 3360, 600, 615, 300);
  Command1->setDefault(true);
  Command1->setAutoDefault(true);
  connect(Command1, &QPushButton::clicked, this, &QWidget::hide);
}

void Form3::keyPressEvent(QKeyEvent* event) {
  // Enter answers the default button, as in a dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Command1->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Form3::closeEvent(QCloseEvent* event) {
  UnloadAllForms();
  event->accept();
}

}  // namespace tablinor::gui
