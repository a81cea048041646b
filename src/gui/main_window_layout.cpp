#include "gui/main_window_layout.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "gui/report_list.h"
#include "gui/twips.h"

namespace tablinor::gui {
namespace {

// Design places that the resize rule reads.
constexpr double kFrame1Left = 240;
constexpr double kFrame1Top = 120;
constexpr double kFrame1Height = 1335;
constexpr double kFrame2Left = 240;
constexpr double kFrame2Top = 1560;
constexpr double kText1Left = 1200;
constexpr double kText1Top = 240;
constexpr double kText1Height = 270;
constexpr double kSheetNameLeft = 5040;
constexpr double kSheetNameTop = 840;
constexpr double kSheetNameHeight = 270;
constexpr double kCommand1Top = 240;
constexpr double kCommand2Top = 840;
constexpr double kButtonWidth = 855;
constexpr double kButtonHeight = 300;
constexpr double kListLeft = 240;
constexpr double kListTop = 600;

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QAction* namedAction(QMenu* menu, const char* name, const QString& caption) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

QAction* namedSeparator(QMenu* menu, const char* name) {
  QAction* separator = menu->addSeparator();
  separator->setObjectName(QString::fromLatin1(name));
  return separator;
}

QMenu* namedMenu(QMainWindow& window, const char* name, const QString& caption) {
  QMenu* menu = window.menuBar()->addMenu(caption);
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setObjectName(QString::fromLatin1(name));
  return menu;
}

QLabel* sizedLabel(QWidget* parent, const char* name, const QString& caption, double left, double top) {
  QLabel* label = named(new QLabel(caption, parent), name);
  placeTwips(*label, left, top, 0, 0);
  label->resize(label->sizeHint());  // sized to its text
  return label;
}

// An option button drawn as a push button.
QPushButton* optionButton(QWidget* parent, const char* name, const QString& caption, double left) {
  QPushButton* button = named(new QPushButton(caption, parent), name);
  button->setCheckable(true);
  button->setAutoExclusive(true);
  placeTwips(*button, left, 840, 615, 255);
  return button;
}

}  // namespace

// Frames drawn as the layout assumes: the caption sits on the top border line, so controls placed
// just below the caption stay inside the frame.
const char* const kFrameStyle =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 0; margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }";

Form1Controls buildForm1(QMainWindow& window) {
  Form1Controls c{};
  window.setStyleSheet(QString::fromLatin1(kFrameStyle));
  auto* client = new QWidget(&window);
  client->setObjectName(QStringLiteral("Form1Client"));
  window.setCentralWidget(client);

  c.Frame1 = named(new QGroupBox(QStringLiteral("フォルダパス指定"), client), "Frame1");
  placeTwips(*c.Frame1, kFrame1Left, kFrame1Top, 7935, kFrame1Height);
  c.Label1 = sizedLabel(c.Frame1, "Label1", QStringLiteral("フォルダ"), 240, 270);
  c.Text1 = named(new QLineEdit(c.Frame1), "Text1");
  c.Text1->setAccessibleName(QStringLiteral("フォルダ"));
  c.Label1->setBuddy(c.Text1);
  placeTwips(*c.Text1, kText1Left, kText1Top, 5535, kText1Height);
  c.Text1->setEnabled(false);
  c.Command1 = named(new QPushButton(QStringLiteral("参照..."), c.Frame1), "Command1");
  placeTwips(*c.Command1, 6840, kCommand1Top, kButtonWidth, kButtonHeight);
  c.SubDirectoryCheck = named(new QCheckBox(QStringLiteral("ｻﾌﾞﾌｫﾙﾀﾞ以下も含む"), c.Frame1), "SubDirectoryCheck");
  placeTwips(*c.SubDirectoryCheck, 1200, 550, 2175, 255);
  c.Label3 = sizedLabel(c.Frame1, "Label3", QStringLiteral("対象拡張子"), 240, 900);
  c.Combo1 = named(new QComboBox(c.Frame1), "Combo1");
  c.Combo1->setEditable(true);
  c.Combo1->setInsertPolicy(QComboBox::NoInsert);
  c.Combo1->addItems({QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("csv"),
                      QStringLiteral("txt"), QStringLiteral("ods")});
  c.Combo1->setCurrentIndex(0);
  c.Combo1->setEditText(QStringLiteral("xls"));
  c.Combo1->setAccessibleName(QStringLiteral("対象拡張子"));
  c.Label3->setBuddy(c.Combo1);
  placeTwips(*c.Combo1, 1200, 840, 1095, 300);
  c.Label2 = sizedLabel(c.Frame1, "Label2", QStringLiteral("シート名"), 2520, 900);
  c.Option1 = optionButton(c.Frame1, "Option1", QStringLiteral("Active"), 3240);
  c.Option2 = optionButton(c.Frame1, "Option2", QStringLiteral("All"), 3840);
  c.Option3 = optionButton(c.Frame1, "Option3", QStringLiteral("指定"), 4440);
  c.Option1->setChecked(true);
  c.SheetName = named(new QLineEdit(c.Frame1), "SheetName");
  c.SheetName->setAccessibleName(QStringLiteral("シート名"));
  c.Label2->setBuddy(c.SheetName);
  placeTwips(*c.SheetName, kSheetNameLeft, kSheetNameTop, 1695, kSheetNameHeight);
  c.Command2 = named(new QPushButton(QStringLiteral("実行"), c.Frame1), "Command2");
  QFont bold = c.Command2->font();
  bold.setPointSizeF(9);
  bold.setBold(true);
  c.Command2->setFont(bold);
  placeTwips(*c.Command2, 6840, kCommand2Top, kButtonWidth, kButtonHeight);

  c.Frame2 = named(new QGroupBox(QStringLiteral("リスト一覧"), client), "Frame2");
  placeTwips(*c.Frame2, kFrame2Left, kFrame2Top, 7935, 4935);
  c.FileInfoFlag = named(new QPushButton(QStringLiteral("詳細"), c.Frame2), "FileInfoFlag");
  c.FileInfoFlag->setCheckable(true);
  placeTwips(*c.FileInfoFlag, 240, 240, 735, 300);
  c.ListCheckFlag = named(new QCheckBox(QStringLiteral("リスト一覧取得後にリスト保存ダイアログを表示する"), c.Frame2),
                          "ListCheckFlag");
  c.ListCheckFlag->setChecked(true);
  placeTwips(*c.ListCheckFlag, 1080, 240, 4335, 255);
  // The caption is longer than the designed width in the fonts at hand; nothing stands to its
  // right, so the box takes the width of its caption.
  c.ListCheckFlag->resize(qMax(c.ListCheckFlag->width(), c.ListCheckFlag->sizeHint().width()), c.ListCheckFlag->height());
  c.ListView1 = named(new ReportListView(c.Frame2), "ListView1");
  c.ListView1->setAccessibleName(QStringLiteral("リスト一覧"));
  placeTwips(*c.ListView1, kListLeft, kListTop, 7455, 4095);

  c.StatusBar1 = named(new QStatusBar(&window), "StatusBar1");
  c.StatusBar1->setAccessibleName(QStringLiteral("ステータスバー"));
  c.StatusBar1->setFixedHeight(twipsToPxY(window, 255));
  c.StatusText = named(new QLabel(c.StatusBar1), "StatusText");
  c.StatusBar1->addWidget(c.StatusText, 1);
  window.setStatusBar(c.StatusBar1);

  c.mnFile = namedMenu(window, "mnFile", QStringLiteral("ファイル(&F)"));
  c.mnFolder = namedAction(c.mnFile, "mnFolder", QStringLiteral("フォルダを開く(&F)"));
  c.mnbd2 = namedSeparator(c.mnFile, "mnbd2");
  c.mnList = namedAction(c.mnFile, "mnList", QStringLiteral("リスト保存(&S)"));
  c.mnUndo = namedAction(c.mnFile, "mnUndo", QStringLiteral("書き戻しを元に戻す(&U)"));
  c.mnbd3 = namedSeparator(c.mnFile, "mnbd3");
  c.mnEnd = namedAction(c.mnFile, "mnEnd", QStringLiteral("終了(&X)"));
  c.mnTExe = namedMenu(window, "mnTExe", QStringLiteral("オプション(&O)"));
  c.mnCancel = namedAction(c.mnTExe, "mnCancel", QStringLiteral("ｷｬﾝｾﾙ(&C)"));
  c.mnCancel->setCheckable(true);
  c.mnCancel->setChecked(true);
  c.mnExe = namedAction(c.mnTExe, "mnExe", QStringLiteral("実行(&E)"));
  c.mnExe->setCheckable(true);
  c.mnbd4 = namedSeparator(c.mnTExe, "mnbd4");
  c.mnClear = namedAction(c.mnTExe, "mnClear", QStringLiteral("クリア(&R)"));
  c.mnClear->setCheckable(true);
  c.mnbd5 = namedSeparator(c.mnTExe, "mnbd5");
  c.mnConfig = namedAction(c.mnTExe, "mnConfig", QStringLiteral("抽出セル設定(&O).."));
  c.mnbd6 = namedSeparator(c.mnTExe, "mnbd6");
  c.mnPreview = namedAction(c.mnTExe, "mnPreview", QStringLiteral("書き戻しを確認(&P)"));
  c.mnPreview->setCheckable(true);
  c.mnHelp = namedMenu(window, "mnHelp", QStringLiteral("ヘルプ(&H)"));
  c.mnVer = namedAction(c.mnHelp, "mnVer", QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
  return c;
}

bool arrangeForm1(Form1Controls& c, double outerWidth, double outerHeight) {
  if (outerWidth < kForm1MinimumOuter || outerHeight < kForm1MinimumOuter) return false;
  const double frameWidth = outerWidth - 600;
  const double frame2Height = outerHeight - 2800;
  const double buttonLeft = kFrame1Left + frameWidth - 1300;
  placeTwips(*c.Frame1, kFrame1Left, kFrame1Top, frameWidth, kFrame1Height);
  placeTwips(*c.Frame2, kFrame2Left, kFrame2Top, frameWidth, frame2Height);
  placeTwips(*c.ListView1, kListLeft, kListTop, frameWidth - 500, frame2Height - 800);
  placeTwips(*c.Command1, buttonLeft, kCommand1Top, kButtonWidth, kButtonHeight);
  placeTwips(*c.Command2, buttonLeft, kCommand2Top, kButtonWidth, kButtonHeight);
  placeTwips(*c.Text1, kText1Left, kText1Top, buttonLeft - kText1Left - 100, kText1Height);
  // In a narrow window the sheet name box would get a negative width: that one step is skipped
  // and the box keeps its width.
  const double sheetNameWidth = buttonLeft - kSheetNameLeft - 100;
  if (sheetNameWidth >= 0) placeTwips(*c.SheetName, kSheetNameLeft, kSheetNameTop, sheetNameWidth, kSheetNameHeight);
  return true;
}

}  // namespace tablinor::gui
