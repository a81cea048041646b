/*
 * Builds the main window's frames, controls, status bar and menus at their design places, and
 * later moves the ones that follow the window's size. buildMainWindow runs first and fills a
 * MainWindowControls with pointers to what it made; arrangeMainWindow then works on that same
 * struct. Qt parents own the widgets and actions, so the struct owns nothing. Places are in twips
 * relative to a control's parent, and both functions share the constants below, so a changed
 * constant has to suit both.
 */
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
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>

#include "gui/report_list.h"
#include "gui/twips.h"

namespace tablinor::gui {
namespace {

// The status text in the width the window gives it, cut in the middle with "…" when longer (the
// whole text is its tool tip): a long text never widens the window.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A width of 0 lets the window shrink below the text's width; the height still follows the
  // label's font.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // With no width asked for here either, the label depends on the stretch it gets in the status
  // bar.
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Only the painted text is cut: text() still returns the whole string, and the cut is worked
    // out anew at each repaint, so it follows a resize.
    painter.drawText(area, static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }
};

// Design places that the resize rule reads.
constexpr double kFrame1Left = 240;
constexpr double kFrame1Top = 120;
constexpr double kFrame1Height = 1335;
constexpr double kFrame2Left = 240;
// Frame 1 ends at 120 + 1335 = 1455, which leaves a gap of 105. Its height never changes, so this
// top holds at every window size.
constexpr double kFrame2Top = 1560;
// From here to the button sizes, the places are relative to the folder frame, not to the client
// area.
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
// Relative to the list frame.
constexpr double kListLeft = 240;
constexpr double kListTop = 600;

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The menu owns the action; the returned pointer is for the controls struct.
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

// A menu and the action that shows it in the menu bar are two objects; both get the name, so
// either can be found by it.
QMenu* namedMenu(QMainWindow& window, const char* name, const QString& caption) {
  QMenu* menu = window.menuBar()->addMenu(caption);
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setObjectName(QString::fromLatin1(name));
  return menu;
}

// Sized to its text. A text wider than the design's `width` (a font wider than the one the
// layout was drawn with) grows to the left, so it never runs into the control on its right.
QLabel* sizedLabel(QWidget* parent, const char* name, const QString& caption, double left, double top,
                   double width = 0) {
  QLabel* label = named(new QLabel(caption, parent), name);
  placeTwips(*label, left, top, width, 0);
  // The design width in pixels, read before the next line replaces it with the text's width.
  const int designWidth = label->width();
  label->resize(label->sizeHint());
  // Keeps the right edge where the design put it: a label designed 43 pixels wide whose text needs
  // 50 moves 7 pixels left. A `width` of 0 means no limit, and the label then grows to the right.
  if (width > 0 && label->width() > designWidth) label->move(label->x() - (label->width() - designWidth), label->y());
  return label;
}

// An option button drawn as a push button.
QPushButton* optionButton(QWidget* parent, const char* name, const QString& caption, double left) {
  QPushButton* button = named(new QPushButton(caption, parent), name);
  button->setCheckable(true);
  // Exclusive among the auto-exclusive buttons of the same parent, so the options must all be made
  // in one frame.
  button->setAutoExclusive(true);
  // The callers place the buttons 600 apart while each is 615 wide, so neighbours overlap by 15
  // and stand as one joined row.
  placeTwips(*button, left, 840, 615, 255);
  return button;
}

}  // namespace

// Frames drawn as the layout assumes: the caption sits on the top border line, so controls placed
// just below the caption stay inside the frame.
const char* const kFrameStyle =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 0; margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }";

MainWindowControls buildMainWindow(QMainWindow& window) {
  MainWindowControls c{};
  window.setStyleSheet(QString::fromLatin1(kFrameStyle));
  auto* client = new QWidget(&window);
  client->setObjectName(QStringLiteral("mainWindowClient"));
  // The client widget has no layout, so its children stay where placeTwips puts them until
  // arrangeMainWindow moves them.
  window.setCentralWidget(client);

  c.folderFrame = named(new QGroupBox(QStringLiteral("フォルダパス指定"), client), "folderFrame");
  placeTwips(*c.folderFrame, kFrame1Left, kFrame1Top, 7935, kFrame1Height);
  c.folderLabel = sizedLabel(c.folderFrame, "folderLabel", QStringLiteral("フォルダ"), 240, 270);
  c.folderEdit = named(new QLineEdit(c.folderFrame), "folderEdit");
  c.folderEdit->setAccessibleName(QStringLiteral("フォルダ"));
  c.folderLabel->setBuddy(c.folderEdit);
  placeTwips(*c.folderEdit, kText1Left, kText1Top, 5535, kText1Height);
  // This blocks typing only: code can still set the text, and the browse button stays enabled.
  c.folderEdit->setEnabled(false);
  c.browseButton = named(new QPushButton(QStringLiteral("参照..."), c.folderFrame), "browseButton");
  placeTwips(*c.browseButton, 6840, kCommand1Top, kButtonWidth, kButtonHeight);
  c.subfoldersCheck = named(new QCheckBox(QStringLiteral("ｻﾌﾞﾌｫﾙﾀﾞ以下も含む"), c.folderFrame), "subfoldersCheck");
  placeTwips(*c.subfoldersCheck, 1200, 550, 2175, 255);
  c.extensionLabel = sizedLabel(c.folderFrame, "extensionLabel", QStringLiteral("対象拡張子"), 240, 900);
  c.extensionCombo = named(new QComboBox(c.folderFrame), "extensionCombo");
  c.extensionCombo->setEditable(true);
  // A typed extension stays in the edit field and is not added to the list.
  c.extensionCombo->setInsertPolicy(QComboBox::NoInsert);
  c.extensionCombo->addItems({QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("xlsm"),
                              QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("ods")});
  // Entry 0 is "xls", the same as the edit text set next; keep the two equal if the items are
  // reordered.
  c.extensionCombo->setCurrentIndex(0);
  c.extensionCombo->setEditText(QStringLiteral("xls"));
  c.extensionCombo->setAccessibleName(QStringLiteral("対象拡張子"));
  c.extensionLabel->setBuddy(c.extensionCombo);
  placeTwips(*c.extensionCombo, 1200, 840, 1095, 300);
  // The design width 645 ends the label at 3165, just before the first option button at 3240; a
  // wider text therefore grows to the left.
  c.sheetLabel = sizedLabel(c.folderFrame, "sheetLabel", QStringLiteral("シート名"), 2520, 900, 645);
  c.activeSheetOption = optionButton(c.folderFrame, "activeSheetOption", QStringLiteral("Active"), 3240);
  c.allSheetsOption = optionButton(c.folderFrame, "allSheetsOption", QStringLiteral("All"), 3840);
  c.namedSheetOption = optionButton(c.folderFrame, "namedSheetOption", QStringLiteral("指定"), 4440);
  // Once one button of the group is checked, it can only be unchecked by checking another, so a
  // sheet mode is always chosen.
  c.activeSheetOption->setChecked(true);
  c.sheetNameEdit = named(new QLineEdit(c.folderFrame), "sheetNameEdit");
  c.sheetNameEdit->setAccessibleName(QStringLiteral("シート名"));
  c.sheetLabel->setBuddy(c.sheetNameEdit);
  placeTwips(*c.sheetNameEdit, kSheetNameLeft, kSheetNameTop, 1695, kSheetNameHeight);
  c.runButton = named(new QPushButton(QStringLiteral("実行"), c.folderFrame), "runButton");
  QFont bold = c.runButton->font();
  bold.setPointSizeF(9);
  bold.setBold(true);
  c.runButton->setFont(bold);
  placeTwips(*c.runButton, 6840, kCommand2Top, kButtonWidth, kButtonHeight);

  c.listFrame = named(new QGroupBox(QStringLiteral("リスト一覧"), client), "listFrame");
  placeTwips(*c.listFrame, kFrame2Left, kFrame2Top, 7935, 4935);
  c.detailsToggle = named(new QPushButton(QStringLiteral("詳細"), c.listFrame), "detailsToggle");
  c.detailsToggle->setCheckable(true);
  placeTwips(*c.detailsToggle, 240, 240, 735, 300);
  c.offerSaveCheck = named(
      new QCheckBox(QStringLiteral("リスト一覧取得後にリスト保存ダイアログを表示する"), c.listFrame), "offerSaveCheck");
  c.offerSaveCheck->setChecked(true);
  placeTwips(*c.offerSaveCheck, 1080, 240, 4335, 255);
  // The caption is longer than the designed width in the fonts at hand; nothing stands to its
  // right, so the box takes the width of its caption.
  c.offerSaveCheck->resize(qMax(c.offerSaveCheck->width(), c.offerSaveCheck->sizeHint().width()),
                           c.offerSaveCheck->height());
  c.resultList = named(new ReportListView(c.listFrame), "resultList");
  c.resultList->setAccessibleName(QStringLiteral("リスト一覧"));
  placeTwips(*c.resultList, kListLeft, kListTop, 7455, 4095);

  c.statusBar = named(new QStatusBar(&window), "statusBar");
  c.statusBar->setAccessibleName(QStringLiteral("ステータスバー"));
  c.statusBar->setFixedHeight(twipsToPxY(window, 255));
  c.statusLabel = named(new ElidingLabel(c.statusBar), "statusLabel");
  // Stretch 1 gives the label the bar's free width; its own size hint asks for none.
  c.statusBar->addWidget(c.statusLabel, 1);
  window.setStatusBar(c.statusBar);

  c.fileMenu = namedMenu(window, "fileMenu", QStringLiteral("ファイル(&F)"));
  c.openFolderAction = namedAction(c.fileMenu, "openFolderAction", QStringLiteral("フォルダを開く(&F)"));
  c.afterOpenFolderSeparator = namedSeparator(c.fileMenu, "afterOpenFolderSeparator");
  c.saveListAction = namedAction(c.fileMenu, "saveListAction", QStringLiteral("リスト保存(&S)"));
  c.cellSearchAction = namedAction(c.fileMenu, "cellSearchAction", QStringLiteral("セル検索と置換(&R)..."));
  c.cellSearchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  c.undoAction = namedAction(c.fileMenu, "undoAction", QStringLiteral("書き戻しを元に戻す(&U)"));
  c.beforeExitSeparator = namedSeparator(c.fileMenu, "beforeExitSeparator");
  c.exitAction = namedAction(c.fileMenu, "exitAction", QStringLiteral("終了(&X)"));
  c.optionsMenu = namedMenu(window, "optionsMenu", QStringLiteral("オプション(&O)"));
  c.cancelAction = namedAction(c.optionsMenu, "cancelAction", QStringLiteral("ｷｬﾝｾﾙ(&C)"));
  // The cancel, run and clear ticks are in no action group, so setting one does not clear the
  // others; a state change has to set all three.
  c.cancelAction->setCheckable(true);
  c.cancelAction->setChecked(true);
  c.runAction = namedAction(c.optionsMenu, "runAction", QStringLiteral("実行(&E)"));
  c.runAction->setCheckable(true);
  c.afterRunSeparator = namedSeparator(c.optionsMenu, "afterRunSeparator");
  c.clearAction = namedAction(c.optionsMenu, "clearAction", QStringLiteral("クリア(&R)"));
  c.clearAction->setCheckable(true);
  c.afterClearSeparator = namedSeparator(c.optionsMenu, "afterClearSeparator");
  c.jobsAction = namedAction(c.optionsMenu, "jobsAction", QStringLiteral("抽出セル設定(&O).."));
  c.beforePreviewSeparator = namedSeparator(c.optionsMenu, "beforePreviewSeparator");
  c.previewAction = namedAction(c.optionsMenu, "previewAction", QStringLiteral("書き戻しを確認(&P)"));
  // Starts unticked. MenuState holds no tick for this action, unlike the three above.
  c.previewAction->setCheckable(true);
  c.helpMenu = namedMenu(window, "helpMenu", QStringLiteral("ヘルプ(&H)"));
  c.aboutAction = namedAction(c.helpMenu, "aboutAction", QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
  // As Qt programs do: the toolkit's version and licence (the LGPL the package relies on).
  c.aboutQtAction = namedAction(c.helpMenu, "aboutQtAction", QStringLiteral("Qt について(&Q)"));
  return c;
}

bool arrangeMainWindow(MainWindowControls& c, double outerWidth, double outerHeight) {
  // Tested before anything moves, so a refused size leaves the layout whole. At 4000 by 4000 the
  // folder box is still 1040 wide and the list 400 high.
  if (outerWidth < kMainWindowMinimumOuter || outerHeight < kMainWindowMinimumOuter) return false;
  // At the design size of 8535 × 7735 this and the next line give 7935 and 4935, the sizes the
  // list frame was built with.
  const double frameWidth = outerWidth - 600;
  // The 2800 is 760 for the window's frame and menu bar, 1560 above the list frame and 480 below
  // it, where the status bar stands.
  const double frame2Height = outerHeight - 2800;
  // Keeps both buttons' right edges 205 inside the folder frame: at design, 6875 + 855 = 7730 of
  // 7935.
  const double buttonLeft = kFrame1Left + frameWidth - 1300;
  placeTwips(*c.folderFrame, kFrame1Left, kFrame1Top, frameWidth, kFrame1Height);
  placeTwips(*c.listFrame, kFrame2Left, kFrame2Top, frameWidth, frame2Height);
  placeTwips(*c.resultList, kListLeft, kListTop, frameWidth - 500, frame2Height - 800);
  placeTwips(*c.browseButton, buttonLeft, kCommand1Top, kButtonWidth, kButtonHeight);
  placeTwips(*c.runButton, buttonLeft, kCommand2Top, kButtonWidth, kButtonHeight);
  placeTwips(*c.folderEdit, kText1Left, kText1Top, buttonLeft - kText1Left - 100, kText1Height);
  // In a narrow window the sheet name box would get a negative width: that one step is skipped
  // and the box keeps its width.
  const double sheetNameWidth = buttonLeft - kSheetNameLeft - 100;
  // Holds from an outer width of 6800: the frame is then 6200, the buttons start at 5140 and the
  // box gets width 0.
  if (sheetNameWidth >= 0)
    placeTwips(*c.sheetNameEdit, kSheetNameLeft, kSheetNameTop, sheetNameWidth, kSheetNameHeight);
  return true;
}

}  // namespace tablinor::gui
